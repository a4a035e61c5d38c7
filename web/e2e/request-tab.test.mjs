// The request tab against the real application core (tavrel-test-bridge) with
// nginx as the peer: compose a request in every sub-tab and find it in the
// saved file, send it and read the whole answer (body views, filter, headers,
// cookies, timing, info, examples), follow an event stream in the live pane;
// a visualisation draws but reaches no bridge; axe finds nothing serious or
// critical. Live connections, gRPC, MCP and GraphQL schemas against their
// servers are in request-live.test.mjs.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { artifacts, openPage } from "./browser.mjs";
import { files, startNginx } from "./nginx.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { findNode, until, axeCheck as checkAxe, shoot as shootBoth, openWorkspaceFolder } from "./support.mjs";

const here = new URL(".", import.meta.url).pathname;
let bridge, browser, page, nginx, sse, base;
let problems = [];

// A small SSE emitter: three events, then it keeps the stream open.
async function startSse() {
  const server = createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-store" });
    for (let i = 1; i <= 3; i++) res.write(`id: ${i}\nevent: tick\ndata: {"n":${i}}\n\n`);
    req.on("close", () => res.end());
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  return { server, url: `http://127.0.0.1:${server.address().port}/events` };
}

const nodePath = async (name) => findNode(await bridge.call("workspace.tree"), name)?.path ?? null;
const open = async (name) => {
  await page
    .getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) })
    .first()
    .click();
  // The URL box of the tab open before is already there: wait for this request's tab to be the
  // selected one, so what follows acts on it.
  await page
    .getByRole("tablist", { name: "Open tabs" })
    .getByRole("tab", { selected: true, name: new RegExp(`\\b${name}\\b`) })
    .waitFor();
  await page.getByRole("textbox", { name: "URL" }).waitFor();
};
const subTab = (name) => page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: new RegExp(`^${name}`) });
const resultTab = (name) => page.getByRole("tablist", { name: "Response" }).getByRole("tab", { name: new RegExp(`^${name}`) });
const sendNow = async () => {
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("status").or(page.locator(".response-error")).first().waitFor();
};

// The request tab is this suite's screen; the sidebar and the tabs bar are
// checked by their own suites.
const axeCheck = (what) => checkAxe(page, ".request-tab", what);
const shoot = (name) => shootBoth(page, `request-${name}`);

before(async () => {
  bridge = await startRealBridge();
  nginx = await startNginx({ iconPath: join(here, "..", "public", "icon.png") });
  sse = await startSse();
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-reqtab-"));
  const ws = join(base, "ws");
  mkdirSync(ws);
  await bridge.call("workspace.create", { path: ws, name: "Requests" });
  const make = (request) => bridge.call("request.create", { parent: "", request: { seq: 0, method: "GET", ...request } });
  await make({ name: "Compose", url: `${nginx.http}/echo-query` });
  await make({ name: "JSON", url: `${nginx.http}/data.json` });
  await make({ name: "Page", url: `${nginx.http}/page.html` });
  await make({ name: "Feed", url: `${nginx.http}/feed.xml` });
  await make({ name: "Broken", url: `${nginx.http}/broken.xml` });
  await make({ name: "Picture", url: `${nginx.http}/image.png` });
  await make({ name: "Blob", url: `${nginx.http}/blob.bin` });
  await make({ name: "Cookie", url: `${nginx.http}/cookie` });
  await make({ name: "Secure", url: `${nginx.https}/data.json` });
  await make({ name: "Refused", url: "http://127.0.0.1:9/x" });
  await make({
    name: "Chart",
    url: `${nginx.http}/data.json`,
    scripts: {
      postResponse:
        'pm.visualizer.set(\'<p id="chart">{{items.length}} items</p>' +
        '<script>document.getElementById("chart").dataset.ran = "yes"; parent.postMessage("ran", "*");</script>' +
        '<p id="after">end</p>\', pm.response.json());',
    },
  });
  await make({ name: "Ticks", kind: "sse", url: sse.url });
  await make({ name: "Socket chat", kind: "websocket", url: "ws://127.0.0.1:9/socket" });
  await make({ name: "TCP line", kind: "tcp", url: "tcp://127.0.0.1:9" });
  await make({ name: "Tools", kind: "mcp", method: "", url: "http://127.0.0.1:9/mcp", mcp: { call: "tool", arguments: "{}" } });
  await bridge.call("workspace.close");
  ({ browser, page, problems } = await openPage(bridge.url));
  await openWorkspaceFolder(page, ws);
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await nginx?.close();
  sse?.server.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

test("a params edit writes an empty value as the key alone, path variables appear, and every sub-tab's edit lands in the saved file", async () => {
  await open("Compose");
  const url = page.getByRole("textbox", { name: "URL" });
  await url.fill(`${nginx.http}/echo-query/:id?q=&flag`);
  await subTab("Params").click();
  await page.getByRole("heading", { name: "Path variables" }).waitFor();
  // A new row in the query table rewrites the URL; the empty q= is written as its key alone.
  const keys = page.getByPlaceholder("Parameter");
  await keys.last().fill("page");
  assert.equal(await url.inputValue(), `${nginx.http}/echo-query/:id?q&flag&page`);

  await subTab("Headers").click();
  await page.getByPlaceholder("Header").last().fill("X-Trace");

  await subTab("Auth").click();
  await page.getByLabel("Auth type").selectOption("basic");
  await page.getByRole("textbox", { name: "Username" }).fill("ada");
  await page.getByRole("textbox", { name: "Password" }).fill("s3cret-pw");

  await subTab("Body").click();
  await page.getByLabel("Body type").selectOption("formUrlencoded");
  await page.locator(".body-editor").getByPlaceholder("Key").last().fill("a");

  await subTab("Settings").click();
  await page.getByLabel("Timeout").fill("-5");
  await page.getByLabel("HTTP version").selectOption("http1");
  await page.getByRole("switch").click();

  await subTab("Scripts").click();
  await page.getByRole("button", { name: "Snippets" }).click();
  await page.getByRole("menuitem", { name: "Log the request" }).click();
  // The post-response editor completes the script API after "pm.".
  await page.getByRole("button", { name: /^Post-response/ }).click();
  await page.locator('.cm-content[aria-label="Post-response script"]').click();
  await page.keyboard.type("pm.");
  await page.locator(".cm-tooltip-autocomplete").getByText("expect", { exact: true }).waitFor();
  await page.keyboard.press("Escape");
  await shoot("compose");
  await axeCheck("the composed request");

  // The draft kept in web storage leaves the password out.
  await until(
    () => page.evaluate(() => Object.keys(localStorage).some((k) => k.startsWith("tv:tabs:") && localStorage.getItem(k).includes("ada"))),
    "the draft in web storage",
  );
  const stored = await page.evaluate(() =>
    Object.keys(localStorage)
      .filter((k) => k.startsWith("tv:tabs:"))
      .map((k) => localStorage.getItem(k))
      .join(""),
  );
  assert.ok(!stored.includes("s3cret-pw"), "the password stays out of web storage");

  await page.keyboard.press("Control+s");
  const path = await nodePath("Compose");
  const saved = await until(async () => {
    const r = await bridge.call("request.read", { path });
    return r.scripts ? r : null;
  }, "the saved request");
  assert.equal(saved.url, `${nginx.http}/echo-query/:id?q&flag&page`);
  assert.deepEqual(saved.pathParams, [{ key: "id", value: "" }]);
  assert.deepEqual(saved.auth, { type: "basic", username: "ada", password: "s3cret-pw" });
  assert.equal(saved.body.type, "formUrlencoded");
  assert.deepEqual(saved.body.form, [{ key: "a", value: "" }]);
  assert.deepEqual(saved.settings, { timeoutMs: 0, httpVersion: "http1", repeat: { condition: "", intervalMs: 1000, timeoutMs: 30000 } });
  assert.match(saved.scripts.preRequest, /console\.log\(pm\.request\.method/);
  assert.equal(saved.scripts.postResponse, "pm.");
  assert.deepEqual(saved.headers, [{ key: "X-Trace", value: "" }]);
});

test("a JSON answer from nginx: status, pretty body, headers, timing and info", async () => {
  await open("JSON");
  await sendNow();
  assert.equal(await page.getByTestId("status").textContent(), "200 OK");
  assert.match(await page.getByTestId("response-body").textContent(), /"name": "cheap"/);
  await resultTab("Headers").click();
  assert.match(await page.getByTestId("response-headers").textContent(), /content-type\s*application\/json/i);
  await resultTab("Timing").click();
  assert.match(await page.getByTestId("timing").textContent(), /TCP connect.*Waiting \(TTFB\).*Total/s);
  await resultTab("Info").click();
  await page.getByText("Not encrypted").waitFor();
  await resultTab("Body").click();
  await shoot("json");
  await axeCheck("a JSON answer");
});

test("XPath filters XML in the page, as xmllint does; broken XML is refused; HTML is read leniently", async () => {
  const expression = "//item[price > 10]/name";
  await open("Feed");
  await sendNow();
  await page.getByRole("button", { name: "Filter (JSONPath, jq, XPath)" }).click();
  await page.getByRole("textbox", { name: "XPath expression" }).fill(expression);
  await until(async () => /1 match$/.test((await page.getByTestId("filter-status").textContent()) ?? ""), "the XPath result");
  const oracle = execFileSync("xmllint", ["--xpath", expression, "-"], { input: files["feed.xml"] }).toString().trim();
  assert.equal((await page.locator('.cm-content[aria-label="Filter output"]').textContent()).trim(), oracle);
  await page.getByRole("textbox", { name: "XPath expression" }).press("Escape");

  await open("Broken");
  await sendNow();
  await page.getByRole("button", { name: "Filter (JSONPath, jq, XPath)" }).click();
  await page.getByRole("textbox", { name: "XPath expression" }).fill("//item");
  await page.getByTestId("filter-status").getByText("The response isn't valid XML, so it can't be filtered").waitFor();

  await open("Page");
  await sendNow();
  await page.getByRole("button", { name: "Filter (JSONPath, jq, XPath)" }).click();
  await page.getByRole("textbox", { name: "XPath expression" }).fill("//b");
  await until(async () => /1 match$/.test((await page.getByTestId("filter-status").textContent()) ?? ""), "the lenient HTML result");
  await page.getByRole("button", { name: "Close filter" }).click();
  // The HTML preview runs no script: the page's own script would rename it.
  await page.getByRole("button", { name: "Preview" }).click();
  const frame = page.locator('iframe[title="HTML preview"]');
  assert.equal(await frame.getAttribute("sandbox"), "");
  assert.equal(await frame.contentFrame().locator("h1").textContent(), "Hello");
  assert.notEqual(await frame.contentFrame().locator("title").textContent(), "ran");
});

test("an image shows as a picture, binary bytes as a hex dump, cookies in their tab", async () => {
  await open("Picture");
  await sendNow();
  await page.locator("img.body-image").waitFor();
  await open("Blob");
  await sendNow();
  await page.getByText("Binary · hex preview").waitFor();
  const dump = await page.getByTestId("response-body").textContent();
  assert.match(dump, /^00000000 {2}00 0d 1a 27/);
  assert.match(dump, /00000010 {2}d0 dd ea f7 {38}/);
  await open("Cookie");
  await sendNow();
  await resultTab("Cookies").click();
  await page.getByRole("cell", { name: "session", exact: true }).waitFor();
  await page.getByRole("cell", { name: "HttpOnly, Lax" }).waitFor();
});

test("TLS with a self-signed certificate fails plainly; with verification off it answers over HTTP/2", async () => {
  await open("Secure");
  await sendNow();
  await page.getByText("TLS / certificate error").waitFor();
  await subTab("Settings").click();
  await page.getByLabel("Verify TLS certificates").selectOption("off");
  await sendNow();
  await until(async () => (await page.getByTestId("status").count()) > 0, "the TLS answer");
  assert.equal(await page.getByTestId("status").textContent(), "200 OK");
  await page.locator(".result-version").getByText(/2/).waitFor();
  await resultTab("Info").click();
  assert.match(await page.locator(".info-tab").textContent(), /TLS\s*(TLS)?v?\s?1\.[23]/);
});

test("a refused connection shows its error panel; Save as example keeps the answer in the request", async () => {
  await open("Refused");
  await sendNow();
  await page.getByText("Could not connect", { exact: true }).waitFor();

  await open("JSON");
  await sendNow();
  await page.getByRole("button", { name: "Save as example" }).click();
  await page.locator(".toast").filter({ hasText: "Saved as an example" }).waitFor();
  await page.getByRole("button", { name: "Save as example" }).click();
  await subTab("Examples").click();
  await page.getByRole("list", { name: "Examples" }).getByText("200 OK (2)").waitFor();
  const saved = await bridge.call("request.read", { path: await nodePath("JSON") });
  assert.equal(saved.examples[0].name, "200 OK");
  assert.ok(!saved.examples[0].headers.some((h) => /^(date|set-cookie|content-length)$/i.test(h.key)));
  assert.match(saved.examples[0].body, /"cheap"/);
  await shoot("examples");
  await axeCheck("the examples editor");
});

test("an event stream connects, logs its events and disconnects", async () => {
  await open("Ticks");
  await page.getByRole("button", { name: "Connect", exact: true }).click();
  await until(async () => (await page.getByTestId("log-row").count()) >= 5, "the connection note and three events");
  assert.equal(await page.getByTestId("live-status").textContent(), "Connected");
  assert.match(await page.getByRole("log", { name: "Messages" }).textContent(), /tick.*\{"n":3\}/s);
  // Times since the first message; a row opens with its pretty and raw forms.
  await page.getByRole("button", { name: "View" }).click();
  await page.getByRole("menuitem", { name: "Time since the first message" }).click();
  assert.equal(await page.locator(".log-time").first().textContent(), "+0.00 ms");
  assert.equal(await page.evaluate(() => localStorage.getItem("tavrel.log.time")), "elapsed");
  await page.getByTestId("log-row").filter({ hasText: '{"n":3}' }).getByRole("button").first().click();
  await page.getByRole("group", { name: "View" }).getByRole("button", { name: "Raw" }).waitFor();

  // The log exported as JSON Lines through the core.
  const exported = join(base, "ticks.jsonl");
  await page.getByRole("button", { name: "View" }).click();
  await page.getByRole("menuitem", { name: "Export the log…" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("textbox").fill(exported);
  await dialog.getByRole("button", { name: "OK" }).click();
  await page
    .locator(".toast")
    .filter({ hasText: /Exported \d+ messages/ })
    .waitFor();
  const lines = readFileSync(exported, "utf8")
    .trimEnd()
    .split("\n")
    .map((l) => JSON.parse(l));
  assert.deepEqual(
    lines.filter((l) => l.direction === "received").map((l) => [l.kind, l.text, l.id]),
    [
      ["tick", '{"n":1}', "1"],
      ["tick", '{"n":2}', "2"],
      ["tick", '{"n":3}', "3"],
    ],
  );

  await page.getByRole("textbox", { name: "Filter messages" }).fill("$.n == 2");
  await until(async () => (await page.getByTestId("log-row").count()) === 1, "the filtered log");
  assert.match(await page.getByTestId("live-counts").textContent(), /3 events · 1 shown/);
  await shoot("live");
  await axeCheck("the live pane");
  await page.getByRole("button", { name: "Disconnect" }).click();
  await until(async () => (await page.getByTestId("live-status").textContent()) === "Disconnected", "the closed stream");
});

test("saved messages: the composer's text saved as a message goes alone into the saved request; steps follow a rename", async () => {
  await open("Socket chat");
  await page.getByRole("textbox", { name: "Message", exact: true }).fill("hello");
  await page.getByRole("button", { name: "Saved messages" }).click();
  await page.getByRole("menuitem", { name: "Save as message…" }).click();
  const dialog = page.getByRole("dialog");
  assert.equal(await dialog.getByRole("textbox").inputValue(), "Message");
  await dialog.getByRole("button", { name: "Save" }).click();
  await page.locator(".toast").filter({ hasText: "Saved “Message” with the request" }).waitFor();
  const path = await nodePath("Socket chat");
  let saved = await bridge.call("request.read", { path });
  assert.deepEqual(saved.websocket.messages, [{ name: "Message", text: "hello" }]);
  assert.equal(saved.body, undefined, "the composer's other edits stay unsaved");

  await subTab("On connect").click();
  await page.getByRole("button", { name: "Add step" }).click();
  await page.getByRole("menuitem", { name: "Send a saved message" }).click();
  await subTab("Messages").click();
  const name = page.getByRole("textbox", { name: "Message name" });
  await name.fill("");
  await page.getByText("Give the message a name").waitFor();
  await name.fill("login");
  await page.keyboard.press("Control+s");
  saved = await until(async () => {
    const r = await bridge.call("request.read", { path });
    return r.websocket?.onConnect ? r : null;
  }, "the saved steps");
  assert.deepEqual(saved.websocket.onConnect, [{ type: "send", message: "login" }]);
  assert.deepEqual(saved.websocket.messages, [{ name: "login", text: "hello" }]);
  await axeCheck("the saved messages");
});

test("connection options of TCP and WebSocket requests land in their records", async () => {
  await open("TCP line");
  await subTab("Options").click();
  await page.getByLabel("Message framing").selectOption("lengthPrefixed");
  await page.getByLabel("Prefix size").selectOption("1");
  await page.getByLabel("Add to each text message").selectOption("crLf");
  await axeCheck("the TCP options");
  await page.keyboard.press("Control+s");
  const tcp = await until(async () => (await bridge.call("request.read", { path: await nodePath("TCP line") })).socket, "the saved TCP options");
  assert.deepEqual(tcp, { framing: "lengthPrefixed", lengthBytes: 1, lineEnding: "crLf" });

  await open("Socket chat");
  await subTab("Settings").click();
  await page.getByRole("textbox", { name: "Subprotocols" }).fill("chat, ,graphql-ws ");
  assert.equal(await page.getByRole("textbox", { name: "Subprotocols" }).inputValue(), "chat, ,graphql-ws ");
  await page.keyboard.press("Control+s");
  const ws = await until(
    async () => (await bridge.call("request.read", { path: await nodePath("Socket chat") })).websocket?.subprotocols,
    "the saved subprotocols",
  );
  assert.deepEqual(ws, ["chat", "graphql-ws"]);
});

test("the MCP pane before a session: the Server and Messages tabs say how to start, the Call tab hints to connect", async () => {
  await open("Tools");
  const strip = page.locator(".mcp-pane").getByRole("tablist", { name: "MCP" });
  // The pane renders its strip after the tab opens: wait for it before reading every tab at once.
  await strip.getByRole("tab", { name: "Messages" }).waitFor();
  assert.deepEqual(
    (await strip.getByRole("tab").allTextContents()).map((t) => t.trim()),
    ["Result", "Server", "Messages"],
  );
  await strip.getByRole("tab", { name: "Server" }).click();
  await page.getByText("Connect to see what the server offers").waitFor();
  await page.locator(".mcp-pane .empty-state").getByRole("button", { name: "Connect" }).waitFor();
  await axeCheck("the MCP server tab before a session");
  await strip.getByRole("tab", { name: "Messages" }).click();
  await page.getByText("No messages yet").waitFor();
  await subTab("Call").click();
  await page.getByText("Connect (in the result pane) to see what the server offers, or type the name.").waitFor();
  assert.equal(await page.getByRole("button", { name: "Start from the schema" }).count(), 0, "no schema without a catalogue");
  await axeCheck("the MCP call tab");
  await shoot("mcp");
});

test("a visualisation draws under the page's policy: its inline script is refused, and what runs in its frame reaches no page, bridge or network", async () => {
  const heard = page.evaluate(() => {
    window.__heard = [];
    window.addEventListener("message", (event) => window.__heard.push(String(event.data)));
  });
  await heard;
  await open("Chart");
  await sendNow();
  await resultTab("Visualize").click();
  const shown = page.locator('.request-tab iframe[title="Visualization"]');
  assert.equal(await shown.getAttribute("sandbox"), "allow-scripts");
  const inside = page.frameLocator('.request-tab iframe[title="Visualization"]');
  assert.equal(await inside.locator("#chart").textContent(), "2 items");
  await inside.locator("#after").waitFor();
  assert.equal(await inside.locator("#chart").getAttribute("data-ran"), null, "the inline script never ran");
  await axeCheck("the visualisation");

  // Code that does run in the frame (here put there by the test itself) is at an opaque origin.
  const frame = await (await shown.elementHandle()).contentFrame();
  const report = await frame.evaluate(async (target) => {
    const out = { origin: String(self.origin), shell: typeof window.__TAVREL_SHELL__ };
    try {
      out.parent = typeof parent.document.body;
    } catch {
      out.parent = "blocked";
    }
    const ask = async (url, init) => {
      try {
        return `answered ${(await fetch(url, init)).status}`;
      } catch {
        return "refused";
      }
    };
    out.rpc = await ask("/bridge/rpc", {
      method: "POST",
      headers: { "x-tavrel-bridge": "1", "content-type": "application/json" },
      body: JSON.stringify({ method: "workspace.current", params: {} }),
    });
    out.network = await ask(target);
    return out;
  }, `${nginx.http}/data.json`);
  assert.equal(report.origin, "null");
  assert.equal(report.shell, "undefined");
  assert.equal(report.parent, "blocked");
  assert.ok(["refused", "answered 403"].includes(report.rpc), `the bridge refuses the frame (${report.rpc})`);
  assert.equal(report.network, "refused", "no connection of the frame's own");
  assert.deepEqual(await page.evaluate(() => window.__heard), [], "nothing reached the page");
});

test("jq filters nginx's JSON answer through the core as jq does", async () => {
  await open("JSON");
  await sendNow();
  await page.getByRole("button", { name: "Filter (JSONPath, jq, XPath)" }).click();
  await page.locator(".response-filter").getByRole("button", { name: "jq", exact: true }).click();
  const expression = page.getByRole("textbox", { name: "jq expression" });
  const output = async () => (await page.locator('.cm-content[aria-label="Filter output"] .cm-line').allTextContents()).join("\n");
  for (const [program, count] of [
    [".items[] | {name, price}", 2],
    ["[.items[].price] | add", 1],
  ]) {
    const oracle = execFileSync("jq", [program], { input: files["data.json"] }).toString().trimEnd();
    await expression.fill(program);
    await until(async () => (await page.getByTestId("filter-status").textContent()) === `${count} ${count === 1 ? "match" : "matches"}`, `${program}'s count`);
    await until(async () => (await output()) === oracle, `${program} gives jq's ${oracle}`);
  }
  await page.getByRole("button", { name: "Close filter" }).click();
});

test("a header typed into the blank row and erased before leaving it leaves no empty row; one left first stays", async () => {
  await open("Compose");
  await subTab("Headers").click();
  const keys = page.locator(".request-tab").getByPlaceholder("Header");
  const before = await keys.count();
  await keys.last().fill("X-Gone");
  await until(async () => (await keys.count()) === before + 1, "a new blank row");
  await keys.nth(before - 1).fill("");
  await until(async () => (await keys.count()) === before, "the emptied row gone");
  await keys.last().fill("X-Kept");
  await until(async () => (await keys.count()) === before + 1, "a new blank row");
  await keys.nth(before - 2).focus();
  await keys.nth(before - 1).fill("");
  assert.equal(await keys.count(), before + 1);
});

test("the pages ran without script errors", () => {
  // Expected refusals: the HTML preview's own script, the visualisation's
  // inline script and its frame's calls, and the failed sends' resources.
  const expected = [
    /^Blocked script execution in 'about:srcdoc'/,
    /inline script violates the following Content Security Policy directive 'script-src 'self''/,
    /\/data\.json.*(Refused to connect because it violates the document's Content Security Policy|violates the following Content Security Policy directive: "connect-src 'self'")/,
    /\/bridge\/rpc' from origin 'null' has been blocked by CORS policy/,
    /Failed to load resource/,
  ];
  assert.deepEqual(
    problems.filter((p) => !expected.some((e) => e.test(p))),
    [],
  );
});
