// The window's latest mends through the real core (tavrel-test-bridge) and real peers on
// 127.0.0.1: mosquitto (published to with mosquitto_pub), a WebSocket echo (npm ws), a node
// HTTP server that sets cookies, a node MCP server over Streamable HTTP whose one tool answers
// only when the test lets it, and a node TCP listener for the network tools. Chromium gets a
// fake microphone, so a recording runs for real. Checked: what lies on top of what, the
// dialogs' fields and notices, the approval dialog's title, the MQTT composer and log, the
// microphone panel while it records, an MCP call under way, and the names the tools and the
// load test editor give a screen reader.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, beforeEach, describe, test } from "node:test";
import { chromium } from "playwright-core";
import { chromiumPath } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { accepts, freePort, openWorkspaceFolder, until } from "./support.mjs";

const here = new URL(".", import.meta.url).pathname;
const peersDir = resolve(here, "../../engine/tests/peers");
const onPath = (program) => spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;
const mosquittoBin = onPath("mosquitto") ? "mosquitto" : "/usr/sbin/mosquitto";
const missing = {
  ws: !existsSync(join(peersDir, "node_modules", "ws", "package.json")) && "the ws test peer is not installed (engine/tests/peers, see scripts/bootstrap)",
  mosquitto:
    ((!onPath("mosquitto") && !existsSync("/usr/sbin/mosquitto")) || !onPath("mosquitto_pub")) &&
    "mosquitto and mosquitto_pub are not installed (see scripts/bootstrap)",
};

let bridge, browser, page, base, ws;
const problems = [];
const peers = [];
const ports = {};
const paths = {};
let wsEcho, cookieServer, mcpServer, tcpListener;
const wsFrames = [];
let releaseMcp = null;
const mcpSeen = [];

async function startPeer(what, port, program, args) {
  const child = spawn(program, args, { stdio: ["ignore", "ignore", "pipe"] });
  const stderr = [];
  child.stderr.on("data", (c) => stderr.push(String(c)));
  peers.push(child);
  for (let i = 0; i < 400 && child.exitCode === null; i++) {
    if (await accepts(port)) return child;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  assert.fail(`${what} did not start on port ${port}: ${stderr.join("")}`);
}

// Publishes each line as one message to `topic` on the test's mosquitto.
function publish(topic, lines) {
  const run = spawnSync("mosquitto_pub", ["-h", "127.0.0.1", "-p", String(ports.mqtt), "-t", topic, "-l"], { input: lines.join("\n") + "\n" });
  assert.equal(run.status, 0, String(run.stderr));
}

// A Streamable HTTP MCP server answering with JSON: "slow" answers when the test calls
// releaseMcp(), every other method at once.
function mcpHandler(req, res) {
  if (req.method !== "POST") {
    res.writeHead(405).end();
    return;
  }
  let body = "";
  req.on("data", (c) => (body += c));
  req.on("end", () => {
    const message = JSON.parse(body);
    mcpSeen.push(message.method);
    const reply = (result) => {
      res.writeHead(200, { "content-type": "application/json", "mcp-session-id": "s1" });
      res.end(JSON.stringify({ jsonrpc: "2.0", id: message.id, result }));
    };
    if (message.id === undefined) return void res.writeHead(202).end();
    switch (message.method) {
      case "initialize":
        return reply({ protocolVersion: message.params.protocolVersion, capabilities: { tools: {} }, serverInfo: { name: "late", version: "1.0.0" } });
      case "tools/list":
        return reply({ tools: [{ name: "slow", inputSchema: { type: "object" } }] });
      case "tools/call":
        releaseMcp = () => {
          if (!res.writableEnded) reply({ content: [{ type: "text", text: "late answer" }] });
        };
        return;
      default:
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ jsonrpc: "2.0", id: message.id, error: { code: -32601, message: "Method not found" } }));
    }
  });
}

before(async () => {
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-mends-b-"));
  ws = join(base, "ws");
  mkdirSync(ws);
  ports.mqtt = await freePort();
  if (!missing.mosquitto) {
    const conf = join(base, "mosquitto.conf");
    writeFileSync(conf, `listener ${ports.mqtt} 127.0.0.1\nallow_anonymous true\npersistence false\n`);
    await startPeer("mosquitto", ports.mqtt, mosquittoBin, ["-c", conf]);
  }
  if (!missing.ws) {
    const { WebSocketServer } = createRequire(join(peersDir, "package.json"))("ws");
    wsEcho = new WebSocketServer({ host: "127.0.0.1", port: 0 });
    await new Promise((ok) => wsEcho.once("listening", ok));
    wsEcho.on("connection", (socket) => socket.on("message", (data, isBinary) => isBinary && wsFrames.push(Buffer.from(data))));
  }
  cookieServer = createHttpServer((req, res) => {
    res.writeHead(200, {
      "content-type": "text/plain",
      "set-cookie": ["kept=1; Path=/; Expires=Wed, 01 Jan 2031 12:00:00 GMT", "session=abc; Path=/"],
    });
    res.end("ok");
  });
  await new Promise((ok) => cookieServer.listen(0, "127.0.0.1", ok));
  mcpServer = createHttpServer(mcpHandler);
  await new Promise((ok) => mcpServer.listen(0, "127.0.0.1", ok));
  tcpListener = createServer((s) => s.destroy());
  await new Promise((ok) => tcpListener.listen(0, "127.0.0.1", ok));

  bridge = await startRealBridge();
  await bridge.call("workspace.create", { path: ws, name: "Mends" });
  const make = async (key, request) => (paths[key] = await bridge.call("request.create", { parent: "", request: { seq: 0, method: "", ...request } }));
  await make("broker", {
    name: "Broker",
    kind: "mqtt",
    url: `mqtt://127.0.0.1:${ports.mqtt}`,
    mqtt: { keepAliveSecs: 30, qos: 0, topic: "tavrel/mends/out", subscriptions: [{ topic: "tavrel/mends/#", qos: 0 }] },
  });
  await make("echo", { name: "Echo socket", kind: "websocket", url: `ws://127.0.0.1:${wsEcho?.address().port ?? 9}/echo` });
  await make("mcp", {
    name: "Late tool",
    kind: "mcp",
    url: `http://127.0.0.1:${mcpServer.address().port}/mcp`,
    mcp: { call: "tool", name: "slow", arguments: "{}" },
  });
  await make("cookie", { name: "Cookie jar", method: "GET", url: `http://127.0.0.1:${cookieServer.address().port}/` });
  const spec = {
    openapi: "3.0.3",
    info: { title: "Pets", version: "1.0.0" },
    servers: [{ url: "http://127.0.0.1:9/v1" }],
    paths: { "/pets": { get: { operationId: "listPets", responses: { 200: { description: "ok" } } } } },
  };
  writeFileSync(join(ws, "pets.json"), JSON.stringify(spec));
  await bridge.call("import.file", { path: join(ws, "pets.json"), parent: "" });
  await bridge.call("workspace.close");

  browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: ["--no-sandbox", "--disable-gpu", "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"],
  });
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  await context.grantPermissions(["microphone"]);
  page = await context.newPage();
  page.setDefaultTimeout(90_000);
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(bridge.url);
  await openWorkspaceFolder(page, ws);
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  for (const child of peers) if (child.exitCode === null) child.kill("SIGTERM");
  releaseMcp?.();
  await Promise.all(
    [wsEcho, cookieServer, mcpServer, tcpListener].filter(Boolean).map((s) => new Promise((ok) => (s.closeAllConnections?.(), s.close(() => ok())))),
  );
  if (base) rmSync(base, { recursive: true, force: true });
});

const openTab = async (name) => {
  await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Collection", exact: true }).click();
  await page
    .getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) })
    .first()
    .click();
  await page
    .getByRole("tablist", { name: "Open tabs" })
    .getByRole("tab", { selected: true, name: new RegExp(`\\b${name}\\b`) })
    .waitFor();
};
const liveStatus = () => page.getByTestId("live-status");
const connectLive = async () => {
  await page.locator(".request-tab").getByRole("button", { name: "Connect", exact: true }).first().click();
  await liveStatus().getByText("Connected", { exact: true }).waitFor();
};
const disconnectLive = async () => {
  await page.locator(".request-tab").getByRole("button", { name: "Disconnect", exact: true }).first().click();
  await liveStatus().getByText("Disconnected", { exact: true }).waitFor();
};
const composer = () => page.locator(".composer");
const confirmEvent = (request) =>
  bridge.call("bridge.emit", {
    event: {
      type: "agent",
      event: {
        type: "confirm",
        request: {
          sessionId: "agent-1",
          client: "Claude Code",
          kind: "change",
          message: "Save the request “List users”.",
          items: ["List users"],
          confirmLabel: "Allow",
          sessionOption: true,
          danger: false,
          expiresAt: Date.now() + 120_000,
          ...request,
        },
      },
    },
  });

// What is drawn at the middle of `locator`'s box, as the closest element matching one of
// `selectors` (or null).
const topAt = (locator, selectors) =>
  locator.evaluate((el, sel) => {
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    for (const s of sel) if (hit?.closest(s)) return s;
    return null;
  }, selectors);

// Closes what an earlier failure may have left open: dialogs (Escape denies a question) and notices.
async function clearOverlays() {
  for (let left = 10; left > 0 && (await page.getByRole("dialog").count()) > 0; left--) {
    const title = await page.getByRole("dialog").first().locator(".dialog-title").textContent();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: title, exact: true }).waitFor({ state: "detached" });
  }
  for (let n = await page.locator(".toast").count(); n > 0; n = await page.locator(".toast").count()) {
    await page.locator(".toast").first().getByRole("button", { name: "Dismiss" }).click();
    await until(async () => (await page.locator(".toast").count()) < n, "a notice to go");
  }
}
beforeEach(() => page && clearOverlays());

describe("the overlays' order", () => {
  test("a notification lies over the agent approval dialog, and under a celebration and the update notice", async () => {
    await confirmEvent({ id: "gone-1", title: "Save a request?" });
    await confirmEvent({ id: "gone-2", title: "Save another request?" });
    const first = page.getByRole("dialog", { name: "Save a request?" });
    await first.waitFor();
    await first.getByText("1 more waiting", { exact: false }).waitFor();
    // The core knows neither question: its refusal comes back as a notice, over the next one.
    await first.getByRole("button", { name: "Deny", exact: true }).click();
    const second = page.getByRole("dialog", { name: "Save another request?" });
    await second.waitFor();
    const toast = page.locator(".toast").filter({ hasText: "That question had already expired" });
    await toast.waitFor();
    assert.match(await toast.textContent(), /That question was already answered or has expired/);
    // The dialog's overlay covers the whole window, the notice included: the notice is on top.
    assert.equal(await topAt(second, [".toast", ".dialog", ".overlay"]), ".dialog");
    assert.equal(await topAt(toast, [".toast", ".dialog", ".overlay"]), ".toast");
    // It takes the pointer too: dismissing it leaves the question where it was.
    await toast.getByRole("button", { name: "Dismiss" }).click();
    await toast.waitFor({ state: "detached" });
    assert.equal(await second.isVisible(), true);

    // A celebration's layers and the update notice, laid over a notice with the page's own
    // style sheet: each of them is drawn above it.
    await confirmEvent({ id: "gone-3", title: "Save a third request?" });
    await second.getByRole("button", { name: "Deny", exact: true }).click();
    const again = page.locator(".toast").filter({ hasText: "That question had already expired" });
    await again.waitFor();
    for (const cls of ["overlay celebration-layer", "dialog celebration-layer", "update-notice"]) {
      const order = await again.evaluate((el, c) => {
        const r = el.getBoundingClientRect();
        const probe = document.createElement("div");
        probe.className = c;
        probe.dataset.probe = "1";
        Object.assign(probe.style, {
          pointerEvents: "auto",
          position: "fixed",
          left: `${r.left}px`,
          top: `${r.top}px`,
          width: `${r.width}px`,
          height: `${r.height}px`,
          transform: "none",
        });
        document.body.append(probe);
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        const onTop = hit?.closest("[data-probe]") ? "probe" : hit?.closest(".toast") ? "toast" : String(hit?.className);
        probe.remove();
        return onTop;
      }, cls);
      assert.equal(order, "probe", `${cls} lies over the notice`);
    }
    await page.getByRole("dialog", { name: "Save a third request?" }).getByRole("button", { name: "Deny", exact: true }).click();
    await page.getByRole("dialog").waitFor({ state: "detached" });
  });
});

describe("the workspace's dialogs", () => {
  const folderMenu = async (item) => {
    await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Collection", exact: true }).click();
    await page.getByRole("treeitem", { name: /Pets/ }).first().click({ button: "right" });
    await page.getByRole("menuitem", { name: item }).click();
  };

  test("the spec update opens a file import on File; each source field is named by its placeholder, the pasted one a code editor without line numbers", async () => {
    await folderMenu("Update from API spec…");
    const d = page.getByRole("dialog", { name: "Update “Pets” from its API spec" });
    await d.waitFor();
    // The core keeps the file's path within the workspace as the folder's source.
    const file = d.getByRole("textbox", { name: "openapi.yaml", exact: true });
    await until(async () => (await file.count()) === 1 && (await file.inputValue()) === "pets.json", "the folder's file filled in");
    assert.equal(await file.getAttribute("aria-label"), null);
    await d.getByRole("button", { name: "Preview changes" }).click();
    await d.getByTestId("plan-summary").getByText("Nothing to change: the folder already matches this version.").waitFor();
    await d.getByRole("button", { name: "Cancel" }).click();
    await d.waitFor({ state: "detached" });

    await folderMenu("Update from API spec…");
    await d.getByRole("tab", { name: "URL" }).click();
    const url = d.getByRole("textbox", { name: "https://api.example.test/openapi.json", exact: true });
    await url.waitFor();
    assert.equal(await url.getAttribute("aria-label"), null);
    await d.getByRole("tab", { name: "Paste" }).click();
    const pasted = d.getByRole("textbox", { name: "openapi: 3.0.0 …", exact: true });
    await pasted.waitFor();
    assert.equal(await d.locator(".cm-editor .cm-lineNumbers").count(), 0, "no line numbers");
    assert.equal(await d.locator("textarea").count(), 0);
    const v2 = {
      openapi: "3.0.3",
      info: { title: "Pets", version: "2.0.0" },
      servers: [{ url: "http://127.0.0.1:9/v1" }],
      paths: {
        "/pets": { get: { operationId: "listPets", responses: { 200: { description: "ok" } } } },
        "/owners": { get: { operationId: "listOwners", responses: { 200: { description: "ok" } } } },
      },
    };
    await pasted.fill(JSON.stringify(v2));
    await d.getByRole("button", { name: "Preview changes" }).click();
    await d
      .getByTestId("plan-summary")
      .getByText(/^1 added · 0 changed · 0 removed · 1 unchanged/)
      .waitFor();
    await d.getByRole("button", { name: "Cancel" }).click();
    await d.waitFor({ state: "detached" });
  });

  test("a cookie's expiry shows as a local date, and a list the core refuses is the notice Could not load cookies", async () => {
    await bridge.call("http.send", {
      requestId: "mends-cookie",
      request: { name: "Cookie jar", seq: 0, method: "GET", url: `http://127.0.0.1:${cookieServer.address().port}/` },
      path: paths.cookie,
      standalone: false,
    });
    const [kept] = (await bridge.call("cookies.list", {})).filter((c) => c.name === "kept");
    assert.ok(kept?.expires, "the core keeps the cookie's expiry");
    await page.getByRole("button", { name: "Cookies", exact: true }).click();
    const d = page.getByRole("dialog", { name: "Cookies" });
    const group = d.getByRole("region", { name: "127.0.0.1" });
    await group.waitFor();
    const row = (name) =>
      group
        .locator("tr")
        .filter({ has: page.locator("td", { hasText: new RegExp(`^${name}$`) }) })
        .locator("td");
    const expected = await page.evaluate((e) => new Date(e).toLocaleDateString(), kept.expires);
    assert.equal((await row("kept").allTextContents())[2], expected);
    assert.doesNotMatch(expected, /:/, "a date without its time");
    assert.equal((await row("session").allTextContents())[2], "session");
    await d.getByRole("button", { name: "Done" }).click();
    await d.waitFor({ state: "detached" });

    // The core has no workspace open any more when the dialog asks for the list.
    await bridge.call("workspace.close");
    try {
      await page.getByRole("button", { name: "Cookies", exact: true }).click();
      const notice = page.locator(".toast").filter({ hasText: "Could not load cookies" });
      await notice.waitFor();
      assert.equal(await notice.getAttribute("data-tone"), "error");
      assert.ok((await notice.locator(".toast-detail").textContent()).length > 0, "the core's message");
      assert.equal(await d.getByRole("alert").count(), 0, "no error text inside the dialog");
      assert.equal(await d.getByText("No cookies stored").count(), 0);
      await d.getByRole("button", { name: "Done" }).click();
      await notice.getByRole("button", { name: "Dismiss" }).click();
    } finally {
      await bridge.call("workspace.open", { path: ws });
    }
  });
});

describe("the agent approval dialog", () => {
  test("its title carries the agent icon before the question, and the body names the agent", async () => {
    await confirmEvent({ id: "icon-1", title: "Delete “Old request”?", kind: "delete", danger: true, confirmLabel: "Delete" });
    const d = page.getByRole("dialog", { name: "Delete “Old request”?" });
    await d.waitFor();
    const title = d.locator(".dialog-title");
    assert.equal(await title.textContent(), "Delete “Old request”?");
    const first = await title.evaluate((el) => {
      const child = el.firstElementChild;
      return { tag: child?.tagName.toLowerCase(), hidden: child?.getAttribute("aria-hidden"), firstNode: el.firstChild === child };
    });
    assert.deepEqual(first, { tag: "svg", hidden: "true", firstNode: true });
    await d.getByText("Asked by Claude Code, an AI agent", { exact: true }).waitFor();
    assert.equal(await d.locator(".agent-approval svg").count(), 0, "the icon stands in the title only");
    await d.getByText("They go to the trash; the run history of a load test is deleted.").waitFor();
    await d.getByRole("button", { name: "Deny", exact: true }).click();
    await d.waitFor({ state: "detached" });
  });
});

describe("the MQTT pane", { skip: missing.mosquitto }, () => {
  const rows = () => page.getByTestId("log-row");
  const counts = () => page.getByTestId("live-counts");
  const received = async (n) => until(async () => (await counts().textContent()).includes(`${n} received`), `${n} messages received`);
  const log = () => page.getByRole("log", { name: "Messages" });
  const distance = () => log().evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight);
  const scrollTo = async (fromEnd) => {
    await log().evaluate(
      (el, d) =>
        new Promise((ok) => {
          el.addEventListener("scroll", () => requestAnimationFrame(() => ok()), { once: true });
          el.scrollTop = el.scrollHeight - el.clientHeight - d;
        }),
      fromEnd,
    );
    assert.equal(await distance(), fromEnd);
  };

  test("the composer sends with Send, and the message comes back through mosquitto", async () => {
    await openTab("Broker");
    await connectLive();
    assert.equal(await composer().getByRole("button", { name: "Publish" }).count(), 0);
    await composer().getByRole("textbox", { name: "Message" }).fill("from the composer");
    await composer().getByRole("button", { name: "Send", exact: true }).click();
    await rows().and(page.locator(".dir-received")).filter({ hasText: "from the composer" }).waitFor();
  });

  test("the log follows new messages within 40 px of its end; at 41 px it counts them", async () => {
    publish(
      "tavrel/mends/in",
      Array.from({ length: 60 }, (_, i) => `reading ${i}`),
    );
    await received(61);
    await until(async () => (await distance()) <= 1, "the log to follow to its end");
    await scrollTo(40);
    publish("tavrel/mends/in", ["within reach"]);
    await received(62);
    await until(async () => (await distance()) <= 1, "the log to follow the new message");
    assert.equal(await page.locator(".new-messages").count(), 0);

    await scrollTo(41);
    publish("tavrel/mends/in", ["out of reach"]);
    await received(63);
    await page.getByRole("button", { name: "1 new message", exact: true }).waitFor();
    assert.ok((await distance()) > 41, "the log stays where it was");
    await page.getByRole("button", { name: "1 new message", exact: true }).click();
    await until(async () => (await distance()) <= 1, "the jump to the end");
  });

  test("a $ filter reads a message as JSON only when it starts with { or [", async () => {
    publish("tavrel/mends/json", ["5", '{"n": 5}', " [5] ", '"5"']);
    await received(67);
    const filter = page.getByRole("textbox", { name: "Filter messages" });
    const shown = async (text, want) => {
      await filter.fill(text);
      await until(
        async () => {
          const got = (await rows().allTextContents()).map((t) => (t.match(/\{"n": 5\}|\[5\]|"5"|\b5\b/) ?? [""])[0]);
          return JSON.stringify(got) === JSON.stringify(want) && got;
        },
        `${text} to show ${want.join(", ")}`,
      );
    };
    await shown("$.n == 5", ['{"n": 5}']);
    await shown("$", ['{"n": 5}', "[5]"]);
    await filter.fill("$ == 5");
    // "5" is JSON, but no object or array: nothing is left.
    await until(async () => (await rows().count()) === 0, "the filter to hide every message");
    await filter.fill("");
    await disconnectLive();
  });
});

describe("the microphone panel", { skip: missing.ws }, () => {
  test("while it records, its WAV header and processing boxes are held; the header goes first", async () => {
    await openTab("Echo socket");
    await connectLive();
    await composer().getByRole("button", { name: "Binary" }).click();
    await composer().getByRole("button", { name: "Microphone" }).click();
    const boxes = ["WAV header first", "Echo cancellation", "Noise suppression", "Auto gain"].map((name) => page.getByRole("checkbox", { name, exact: true }));
    for (const box of boxes) assert.equal(await box.isEnabled(), true);
    await boxes[0].check();
    await page.getByRole("button", { name: "Start recording" }).click();
    await page
      .getByTestId("mic-status")
      .getByText(/Recording \d+:\d\d · /)
      .waitFor();
    for (const box of boxes) assert.equal(await box.isDisabled(), true, "held while the run exists");
    assert.equal(await page.getByRole("combobox", { name: "Audio format" }).isDisabled(), true);
    await page.getByRole("button", { name: "Stop recording" }).click();
    await page.getByTestId("mic-status").waitFor({ state: "detached" });
    for (const box of boxes) assert.equal(await box.isEnabled(), true);
    await until(() => wsFrames.length > 1, "the samples at the peer");
    assert.equal(wsFrames[0].length, 44);
    assert.equal(wsFrames[0].subarray(0, 4).toString("latin1"), "RIFF");
    await composer().getByRole("button", { name: "Text" }).click();
    await disconnectLive();
  });
});

describe("the MCP pane", () => {
  test("a call under way shows the loading view with its time so far and Cancel", async () => {
    await openTab("Late tool");
    await page.getByRole("button", { name: "Send", exact: true }).click();
    await until(() => mcpSeen.includes("tools/call"), "the call at the server");
    const loading = page.locator(".mcp-pane .response-loading");
    await loading.waitFor();
    const elapsed = loading.locator(".elapsed");
    const first = await elapsed.textContent();
    await until(async () => (await elapsed.textContent()) !== first, "the time so far to move on");
    await loading.getByRole("button", { name: "Cancel", exact: true }).click();
    await loading.waitFor({ state: "detached" });
    releaseMcp?.();

    // Sent again and let through, the answer replaces the loading view.
    mcpSeen.length = 0;
    await page.getByRole("button", { name: "Send", exact: true }).click();
    await until(() => mcpSeen.includes("tools/call"), "the second call at the server");
    await loading.waitFor();
    releaseMcp();
    await page.getByTestId("mcp-answer").getByText("late answer").waitFor();
    assert.equal(await loading.count(), 0);
  });
});

describe("the names a screen reader gets", () => {
  const openTool = async (label) => {
    await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Tools", exact: true }).click();
    await page
      .getByRole("list", { name: "Tools" })
      .getByRole("button", { name: new RegExp(`^${label}`) })
      .click();
    await page.locator(".tool-tab h2", { hasText: label }).waitFor();
  };
  // The column headers of a table as the accessibility tree names them.
  const headers = async (table) =>
    (await table.ariaSnapshot())
      .split("\n")
      .map((l) => l.match(/^\s*- columnheader(?: "(.*)")?/))
      .filter(Boolean)
      .map((m) => m[1] ?? "");

  test("the network tools and the load test editor name what they show, and nothing more", async () => {
    const port = tcpListener.address().port;
    await openTool("Network interfaces");
    const interfaces = page.getByRole("table", { name: "Network interfaces" });
    await interfaces.waitFor();
    assert.deepEqual(await headers(interfaces), ["Interface", "Address", "Type", ""]);

    await openTool("Port check");
    let tool = page.locator(".port-check");
    await tool.getByRole("textbox", { name: "Host" }).fill("127.0.0.1");
    await tool.getByRole("button", { name: "Custom", exact: true }).click();
    await tool.getByRole("textbox", { name: "Custom ports" }).fill(String(port));
    await tool.getByRole("textbox", { name: "Custom ports" }).press("Enter");
    await tool.getByTestId(`port-${port}`).getByText("Open").waitFor();
    assert.deepEqual(await headers(tool.getByRole("table")), ["Port", "Service", "Status", "Time"]);
    const portTree = await tool.ariaSnapshot();
    assert.doesNotMatch(portTree, /- table "|- progressbar "/, "the table and the progress bar carry no names of their own");

    await openTool("Ping");
    tool = page.locator(".ping");
    await tool.getByRole("textbox", { name: "Host" }).fill("127.0.0.1");
    await tool.getByRole("button", { name: "TCP", exact: true }).click();
    await tool.getByRole("textbox", { name: "TCP port" }).fill(String(port));
    await tool.getByRole("combobox", { name: "Count" }).selectOption("4");
    await tool.getByRole("combobox", { name: "Interval" }).selectOption("500");
    await tool.getByRole("button", { name: "Start", exact: true }).click();
    await until(async () => (await tool.getByRole("table").locator("tbody tr").count()) === 4, "four replies");
    assert.deepEqual(await headers(tool.getByRole("table")), ["#", "Time", "Result"]);
    assert.doesNotMatch(await tool.ariaSnapshot(), /- table "|- img "Round-trip/);

    await openTool("DNS lookup");
    tool = page.locator(".dns-lookup");
    const picker = tool.getByRole("button", { name: "A", exact: true });
    await picker.waitFor();
    assert.doesNotMatch(await tool.ariaSnapshot(), /Record type|Encrypted/);

    await openTool("HTTP/3 check");
    tool = page.locator(".http3-check");
    await tool.getByRole("textbox", { name: "URL to check" }).fill(`https://127.0.0.1:${await freePort()}/`);
    await tool.getByRole("button", { name: "Check" }).click();
    await tool.getByTestId("http3-verdict").getByText("Could not reach the site").waitFor();
    assert.deepEqual(await headers(tool.getByRole("table", { name: "Comparison" })), ["", "HTTP/1.1 / HTTP/2 (TCP)", "HTTP/3 (QUIC)"]);
    assert.doesNotMatch(await tool.ariaSnapshot(), /"Copy"|"Measure"/);

    await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Collection", exact: true }).click();
    await page.getByRole("treeitem", { name: /Pets/ }).first().click({ button: "right" });
    await page.getByRole("menuitem", { name: "Load test this folder…" }).click();
    for (const name of ["Warm-up (s)", "Timeout (ms)"]) {
      const field = page.getByRole("textbox", { name, exact: true }).or(page.getByRole("spinbutton", { name, exact: true }));
      await field.waitFor();
      assert.equal(await field.getAttribute("aria-label"), name);
    }
    assert.equal(await page.getByLabel(/Warm-up in seconds|Timeout in milliseconds/).count(), 0);
  });
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
