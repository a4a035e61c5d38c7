// The window's readings of this round as a user (and a screen reader) meets them, through the real
// application core (tavrel-test-bridge) and real peers on 127.0.0.1: a node HTTP server, a node
// TCP listener that keeps every connection open and never answers, a node DNS resolver and
// grpc-js's TestService with server reflection. Checked: the API catalog's line beside Import is
// a status; the Console names each row's level, and a script's failure is a row at level error;
// choosing text/plain for a text body leaves its content type out of the saved file; the file
// stream's number fields stay empty while typed and come back on leaving; the load test's request
// picker and the gRPC method picker name their highlighted entry as the search field's active
// one; the gRPC Methods list is made of list items and a message's arrow is named Sent or
// Received; the TLS inspector's working line is a status; the DNS answer names each flag.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer as createTcpServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { openPage } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { accepts, freePort, openWorkspaceFolder, startEmptyResolver, until } from "./support.mjs";

const peersGrpc = resolve(new URL(".", import.meta.url).pathname, "../../engine/tests/peers-grpc");
const noGrpc =
  (!existsSync(join(peersGrpc, "node_modules", "@grpc", "reflection", "package.json")) &&
    "the grpc-js test peer is not installed (engine/tests/peers-grpc, see scripts/bootstrap)") ||
  (!existsSync("/usr/share/grpc-proto/grpc/testing/test.proto") && "grpc-proto is not installed (see scripts/bootstrap)");

let bridge, browser, page, problems, base, ws, http, silent, resolver, grpcPeer, grpcPort;
const paths = {};
// The connections the silent listener holds, so a test can end them.
const held = new Set();

const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const openTabs = () => page.getByRole("tablist", { name: "Open tabs" });
const subTab = (name) => page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: new RegExp(`^${name}`) });
const resultTab = (name) => page.getByRole("tablist", { name: "Response" }).getByRole("tab", { name: new RegExp(`^${name}`) });
const composer = () => page.locator(".composer");

async function openRequest(name) {
  const tree = page.getByRole("tree", { name: "Collection" });
  if (!(await tree.isVisible())) await rail("Collection").click();
  await tree
    .getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) })
    .first()
    .click();
  await openTabs()
    .getByRole("tab", { selected: true, name: new RegExp(`\\b${name}\\b`) })
    .waitFor();
}

async function openTool(label) {
  await rail("Tools").click();
  await page
    .getByRole("list", { name: "Tools" })
    .getByRole("button", { name: new RegExp(`^${label}`) })
    .click();
  await page.getByRole("heading", { name: label, exact: true }).waitFor();
}

// The element a field names as its active entry (aria-activedescendant), as its id; null when none.
const activeId = (field) => field.getAttribute("aria-activedescendant");
const idsOf = (buttons) => buttons.evaluateAll((els) => els.map((el) => el.id));
const byId = (id) => page.locator(`[id="${id}"]`);

before(async () => {
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-session-"));
  ws = join(base, "ws");
  mkdirSync(ws);
  http = createHttpServer((req, res) => {
    req.resume();
    req.on("end", () => {
      res.writeHead(200, { "content-type": "text/plain" });
      res.end("pong");
    });
  });
  await new Promise((ok) => http.listen(0, "127.0.0.1", ok));
  // Takes every connection and says nothing: a TLS handshake there waits, a TCP stream flows in.
  silent = createTcpServer((socket) => {
    held.add(socket);
    socket.on("data", () => {});
    socket.on("error", () => {});
    socket.on("close", () => held.delete(socket));
  });
  await new Promise((ok) => silent.listen(0, "127.0.0.1", ok));
  resolver = await startEmptyResolver();
  if (!noGrpc) {
    grpcPort = await freePort();
    grpcPeer = spawn(process.execPath, [join(peersGrpc, "test_service.js"), String(grpcPort)], { stdio: "ignore" });
    await until(() => accepts(grpcPort), "the gRPC server accepting connections");
  }
  writeFileSync(join(base, "clip.bin"), Buffer.from("0123456789abcdef".repeat(4)));

  bridge = await startRealBridge();
  await bridge.call("workspace.create", { path: ws, name: "Session" });
  const make = async (key, request) => (paths[key] = await bridge.call("request.create", { parent: "", request: { seq: 0, method: "GET", ...request } }));
  const echo = `http://127.0.0.1:${http.address().port}`;
  await make("scripted", {
    name: "Scripted",
    url: `${echo}/scripted`,
    scripts: { postResponse: 'console.warn("slow answer");\nconsole.debug("token read");\nnoSuchThing.call();\n' },
  });
  await make("csv", { name: "Csv body", method: "POST", url: `${echo}/csv`, body: { type: "text", text: "a,b", contentType: "text/csv" } });
  await make("feed", { name: "Feed", kind: "tcp", method: "", url: `tcp://127.0.0.1:${silent.address().port}` });
  await make("alpha", { name: "Alpha orders", url: `${echo}/alpha` });
  await make("beta", { name: "Beta orders", url: `${echo}/beta` });
  if (!noGrpc)
    await make("grpc", {
      name: "Unary",
      kind: "grpc",
      method: "grpc.testing.TestService/UnaryCall",
      url: `grpc://127.0.0.1:${grpcPort}`,
      body: { type: "json", text: '{"payload": {"body": "aGVsbG8="}}' },
    });
  if (!noGrpc)
    await make("stream", {
      name: "Stream out",
      kind: "grpc",
      method: "grpc.testing.TestService/StreamingOutputCall",
      url: `grpc://127.0.0.1:${grpcPort}`,
      body: { type: "json", text: '{"response_parameters": [{"size": 3}, {"size": 5}]}' },
    });
  await bridge.call("load.create", { test: { name: "Smoke", model: "arrivalRate", targets: [], stages: [{ durationSecs: 5, target: 2 }] } });
  await bridge.call("workspace.close");
  ({ browser, page, problems } = await openPage(bridge.url));
  page.setDefaultTimeout(Number(process.env.E2E_WAIT ?? 90_000));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  resolver?.close();
  for (const socket of held) socket.destroy();
  if (grpcPeer && grpcPeer.exitCode === null) grpcPeer.kill("SIGTERM");
  await Promise.all([http, silent].filter(Boolean).map((s) => new Promise((ok) => (s.closeAllConnections?.(), s.close(() => ok())))));
  if (base) rmSync(base, { recursive: true, force: true });
});

describe("on the start screen, before any workspace", () => {
  test("the API catalog's line beside Import is a status: it says the requests need a workspace first", async () => {
    await page.getByRole("button", { name: "Browse API catalog" }).click();
    const dialog = page.getByRole("dialog", { name: "Import" });
    try {
      await dialog.getByRole("listbox", { name: "APIs" }).waitFor();
      await dialog.getByRole("textbox", { name: "Search APIs" }).fill("Telegram");
      const detail = dialog.locator(".catalog-detail");
      await detail.getByRole("heading", { name: /Telegram/ }).waitFor();
      await detail.getByRole("button", { name: "Import", exact: true }).waitFor();
      await dialog.getByRole("status").filter({ hasText: "Requests are saved in a workspace: you'll choose its folder first." }).waitFor();
    } finally {
      // The workspace is opened next, from this screen.
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    }
  });
});

describe("in the workspace", () => {
  before(async () => {
    await openWorkspaceFolder(page, ws);
  });

  test("the API catalog names each step of an import as a status while it runs", async () => {
    // What a screen reader hears: the text of every status region, each time it changes.
    await page.evaluate(() => {
      window.__statuses = [];
      const note = () => {
        for (const el of document.querySelectorAll('[role="status"]')) {
          const text = el.textContent.trim();
          if (text && window.__statuses.at(-1) !== text) window.__statuses.push(text);
        }
      };
      window.__statusWatch = new MutationObserver(note);
      window.__statusWatch.observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await rail("Collection").click();
    await page.getByRole("tree", { name: "Collection" }).click({ button: "right", position: { x: 20, y: 200 } });
    await page.getByRole("menuitem", { name: "Import…" }).click();
    const dialog = page.getByRole("dialog", { name: "Import" });
    await dialog.getByRole("tab", { name: "API catalog" }).click();
    await dialog.getByRole("textbox", { name: "Search APIs" }).fill("Telegram");
    const detail = dialog.locator(".catalog-detail");
    await detail.getByRole("heading", { name: /Telegram/ }).waitFor();
    await detail.getByRole("button", { name: "Import", exact: true }).click();
    await dialog.getByRole("heading", { name: /^Imported .Telegram/ }).waitFor();
    const heard = await page.evaluate(() => (window.__statusWatch.disconnect(), window.__statuses));
    await dialog.getByRole("button", { name: "Done", exact: true }).click();
    await dialog.waitFor({ state: "detached" });
    assert.ok(
      heard.some((t) => /^(Importing|Adding) Telegram/.test(t)),
      `a status named the import's step (heard: ${JSON.stringify(heard)})`,
    );
  });

  test("the Console names each row's level before its message, and the script's failure is a row at level error", async () => {
    await openRequest("Scripted");
    await page.getByRole("button", { name: "Send", exact: true }).click();
    await resultTab("Console").click();
    const rows = page.locator(".console-line");
    await until(async () => (await rows.count()) === 3, "the three console rows");
    const texts = (await rows.allTextContents()).map((t) => t.trim());
    assert.deepEqual(texts.slice(0, 2), ["warn slow answer", "debug token read"]);
    assert.equal(texts[2], "error Post-response script of request 'Scripted' failed at line 3: ReferenceError: noSuchThing is not defined");
    assert.deepEqual(await rows.evaluateAll((els) => els.map((el) => el.className)), [
      "console-line level-warn",
      "console-line level-debug",
      "console-line level-error",
    ]);
  });

  test("choosing text/plain for a text body leaves the content type out of the saved file; another type is written", async () => {
    await openRequest("Csv body");
    await subTab("Body").click();
    const file = join(ws, "requests", paths.csv);
    const savedText = () => readFileSync(file, "utf8");
    const picker = page.getByRole("combobox", { name: "Content type" });
    for (const [choice, written] of [
      ["text/html", true],
      ["text/plain", false],
    ]) {
      const before = savedText();
      await picker.selectOption(choice);
      await page.keyboard.press("Control+s");
      await until(() => savedText() !== before, `the file saved with ${choice}`);
      const text = savedText();
      assert.equal(/contentType/.test(text), written, `${choice}: ${text}`);
      if (written) assert.match(text, /text\/html/);
    }
    assert.equal(await picker.inputValue(), "text/plain");
  });

  test("the file stream's number fields stay empty while the next number is typed, and come back on leaving", async () => {
    await openRequest("Feed");
    await page.locator(".request-tab").getByRole("button", { name: "Connect", exact: true }).first().click();
    await page.getByTestId("live-status").getByText("Connected", { exact: true }).waitFor();
    await composer().getByRole("button", { name: "Binary" }).click();
    await composer().getByRole("button", { name: "File" }).click();
    await composer().getByRole("button", { name: "Choose file…" }).click();
    const ask = page.getByRole("dialog", { name: "Choose a file to stream" });
    await ask.getByRole("textbox").fill(join(base, "clip.bin"));
    await ask.getByRole("button", { name: "OK" }).click();
    const panel = page.locator(".file-panel");
    for (const [name, emptied] of [
      ["Bytes per message", "1"],
      ["Interval in milliseconds", "1"],
      ["Start byte", "0"],
      ["Bytes to send", ""],
    ]) {
      const field = panel.getByRole("textbox", { name });
      await field.fill("");
      assert.equal(await field.inputValue(), "", `${name} stays empty while typed in`);
      await field.pressSequentially("12");
      assert.equal(await field.inputValue(), "12", `${name} takes the next number as typed`);
      await field.fill("");
      await field.press("Tab");
      assert.equal(await field.inputValue(), emptied, `${name} emptied, once left`);
    }
    await page.locator(".request-tab").getByRole("button", { name: "Disconnect", exact: true }).first().click();
    await page.getByTestId("live-status").getByText("Disconnected", { exact: true }).waitFor();
  });

  test("the load test's request picker names the highlighted request as its search field's active entry", async () => {
    await rail("Load tests").click();
    await page.getByRole("tree", { name: "Load tests" }).getByRole("treeitem", { name: /Smoke/ }).click();
    const button = page.locator(".load-tab").getByRole("button", { name: "Add requests" });
    await button.click();
    const picker = page.getByRole("dialog", { name: "Add requests" });
    const search = picker.getByRole("textbox", { name: "Search requests" });
    await search.fill("orders");
    const list = picker.getByRole("list", { name: "Requests" });
    await list.getByRole("button", { name: /Beta orders/ }).waitFor();
    const ids = await idsOf(list.getByRole("button"));
    assert.equal(ids.length, 2);
    assert.equal(await search.getAttribute("aria-controls"), await list.getAttribute("id"));
    assert.equal(await activeId(search), ids[0]);
    assert.match(await byId(ids[0]).textContent(), /Alpha orders/);
    await search.press("ArrowDown");
    await until(async () => (await activeId(search)) === ids[1], "the second request as the active entry");
    assert.match(await byId(ids[1]).textContent(), /Beta orders/);
    // Nothing matches: no active entry, and no list to point at.
    await search.fill("zzzz");
    await picker.getByText("No requests match “zzzz”.").waitFor();
    assert.equal(await activeId(search), null);
    assert.equal(await search.getAttribute("aria-controls"), null);
    await page.keyboard.press("Escape");
    await picker.waitFor({ state: "detached" });
  });

  describe("a gRPC request", { skip: noGrpc }, () => {
    test("the Methods list is made of list items, and the search field names the highlighted method as its active entry", async () => {
      await openRequest("Unary");
      await page.getByRole("button", { name: "gRPC method" }).click();
      const methods = page.getByRole("dialog", { name: "Methods" });
      const list = methods.getByRole("list", { name: "Methods" });
      const service = list.getByRole("listitem").filter({ has: page.getByRole("heading", { name: "grpc.testing.TestService" }) });
      await service.waitFor();
      const search = methods.getByRole("textbox", { name: "Search methods" });
      assert.equal(await search.getAttribute("aria-controls"), await list.getAttribute("id"));
      const ids = await idsOf(service.getByRole("button"));
      assert.ok(ids.length > 2, "the service's methods are listed");
      assert.equal(await activeId(search), ids[0]);
      await search.press("ArrowDown");
      await until(async () => (await activeId(search)) === ids[1], "the second method as the active entry");
      assert.equal(await byId(ids[1]).textContent(), await service.getByRole("button").nth(1).textContent());
      // A search that matches nothing: its one line is the list's one item, and nothing is active.
      await search.fill("zzzz");
      await list.getByRole("listitem").filter({ hasText: "No methods match “zzzz”." }).waitFor();
      assert.equal(await list.getByRole("listitem").count(), 1);
      assert.equal(await activeId(search), null);
      await search.fill("UnaryCall");
      await list.getByRole("button", { name: /^UnaryCall/ }).click();
      await methods.waitFor({ state: "detached" });
    });

    test("a streamed call's message rows name their direction arrow Sent or Received", async () => {
      await openRequest("Stream out");
      await page.getByRole("button", { name: "Send", exact: true }).click();
      await page.getByTestId("grpc-status").getByText("0 OK").waitFor();
      await page.locator(".grpc-result").getByText("Server stream · 1 sent · 2 received").waitFor();
      const rows = page.locator(".grpc-messages details summary");
      assert.equal(await rows.count(), 3);
      for (const [i, name, arrow] of [
        [0, "Sent", "↑"],
        [1, "Received", "↓"],
        [2, "Received", "↓"],
      ]) {
        const named = rows.nth(i).getByRole("img", { name, exact: true });
        assert.equal(await named.count(), 1, `row ${i} names its arrow ${name}`);
        assert.equal(await named.textContent(), arrow);
      }
    });
  });

  test("the TLS inspector's working line is a status while it waits on the server", async () => {
    await openTool("TLS inspector");
    await page.getByRole("textbox", { name: "Server", exact: true }).fill(`127.0.0.1:${silent.address().port}`);
    const heldBefore = held.size;
    await page.getByRole("button", { name: "Inspect", exact: true }).click();
    const status = page.getByRole("status").filter({ hasText: "Connecting, then trying each protocol version and cipher suite…" });
    await status.waitFor();
    await until(() => held.size > heldBefore, "the inspector's connection at the listener");
    await page.getByRole("button", { name: "Cancel", exact: true }).click();
    await status.waitFor({ state: "detached" });
  });

  test("the DNS answer names each flag with its meaning and whether it is set", async () => {
    await openTool("DNS lookup");
    await page.getByRole("radiogroup", { name: "Resolver" }).getByText("Custom…", { exact: true }).click();
    await page.getByRole("textbox", { name: "DNS server", exact: true }).fill(`127.0.0.1:${resolver.address().port}`);
    await page.getByRole("textbox", { name: "Name to look up", exact: true }).fill("flags.example.test");
    await page.getByRole("button", { name: "Look up", exact: true }).click();
    // The resolver answers with recursion desired and available, nothing else.
    const flags = [
      ["AA", "Authoritative answer: from a server that owns the zone (not set)"],
      ["TC", "Truncated: the answer did not fit (not set)"],
      ["RD", "Recursion desired (asked for)"],
      ["RA", "Recursion available on this server"],
      ["AD", "Authentic data: DNSSEC-validated by the resolver (not set)"],
      ["CD", "Checking disabled: DNSSEC validation was skipped (not set)"],
    ];
    for (const [text, name] of flags) {
      const flag = page.getByRole("img", { name, exact: true });
      await flag.waitFor();
      assert.equal(await flag.textContent(), text);
      assert.equal(await flag.getAttribute("title"), name, "the tooltip says the same");
    }
  });
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
