// The servers screens against the real application core (tavrel-test-bridge): the window makes
// and starts each mock, and real clients talk to it while the traffic panel watches:
// - curl over HTTP/1.1 and HTTP/2 (plain and TLS) against routes built in the route editor, over
//   SSE, and through a TCP relay to nginx; python3-websockets against the WebSocket mock; socat
//   over TCP and UDP; kdig against the DNS mock; socket.io-client and the MCP SDK's client (the
//   servers' test peers, installed by scripts/bootstrap; those tests skip without them);
// - messages sent and clients dropped from the panel reach those clients;
// - a mock made from nginx's answer gives curl what nginx gave, one made from a folder answers
//   its requests, one made from an OpenAPI description nginx serves answers with its examples;
// - a server set to start with its workspace that was changed on disk does not start, and the
//   core's reason shows as a notification.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { promisify } from "node:util";
import { freePort, startNginx } from "./nginx.mjs";
import { axeCheck, shoot, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

const here = new URL(".", import.meta.url).pathname;
// A package of one of the servers' npm test peer folders, or null when it is not installed.
async function peer(folder, name) {
  const manifest = join(here, "..", "..", "servers", "tests", folder, "package.json");
  if (!existsSync(manifest)) return null;
  try {
    return await import(createRequire(manifest).resolve(name));
  } catch {
    return null;
  }
}
const socketIo = await peer("peers-sio", "socket.io-client");
const mcpClient = await peer("peers-mcp", "@modelcontextprotocol/sdk/client/index.js");
const mcpHttp = await peer("peers-mcp", "@modelcontextprotocol/sdk/client/streamableHttp.js");
const run = promisify(execFile);
let suite, page, bridge, nginx;
let autoPorts = [];
const children = [];

// Debian's python3 (python3-websockets); another python3 first on PATH may lack the package.
const PYTHON = "/usr/bin/python3";
// Prints each message as a JSON line (binary ones in hex), then the close code once the server
// closes.
const wsClient = `
import asyncio, json, sys
import websockets
async def main(url, first):
    async with websockets.connect(url) as ws:
        await ws.send(first)
        try:
            async for m in ws:
                print(json.dumps({"message": m} if isinstance(m, str) else {"binary": m.hex()}), flush=True)
        except websockets.ConnectionClosed:
            pass
        print(json.dumps({"closed": ws.close_code}), flush=True)
asyncio.run(main(sys.argv[1], sys.argv[2]))
`;

// A client process whose standard output is read line by line; `exited` settles with its code.
function client(command, args) {
  const child = spawn(command, args, { stdio: ["pipe", "pipe", "pipe"] });
  children.push(child);
  const lines = [];
  let stderr = "";
  createInterface({ input: child.stdout }).on("line", (line) => lines.push(line));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((ok) => child.once("exit", (code) => ok(code)));
  const line = (match, what) => until(() => lines.find((l) => match.test(l)), `${what} (${command} said: ${lines.join(" | ")} ${stderr})`);
  return { child, lines, exited, line, write: (text) => child.stdin.write(text) };
}

const curl = async (...args) => (await run("curl", ["-sS", "--max-time", "5", ...args], { encoding: "utf8" })).stdout;
// Status line, headers (names lower-cased) and body of one curl -i answer.
function parseAnswer(text) {
  const split = text.indexOf("\r\n\r\n");
  const [statusLine, ...headerLines] = text.slice(0, split).split("\r\n");
  const headers = new Map(headerLines.map((l) => [l.slice(0, l.indexOf(":")).toLowerCase(), l.slice(l.indexOf(":") + 1).trim()]));
  return { statusLine, status: Number(statusLine.split(" ")[1]), headers, body: text.slice(split + 4) };
}

const view = () => page.locator(".server-view");
const log = () => page.getByRole("log", { name: "Traffic log" });
const rows = () => log().locator(".traffic-row");
const toast = (text) => page.locator(".toast").filter({ hasText: text }).first();
const serverRow = (name) => page.getByRole("tree", { name: "Servers" }).getByRole("treeitem", { name: new RegExp(name) });
const composer = () => page.locator(".server-composer");

async function showServers() {
  const rail = page.getByRole("button", { name: "Servers", exact: true });
  if ((await rail.getAttribute("aria-pressed")) !== "true") await rail.click();
}

async function createThroughMenu(label, name) {
  await showServers();
  await page.getByRole("button", { name: "New server" }).first().click();
  await page.getByRole("menuitem", { name: label, exact: true }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("textbox").fill(name);
  await dialog.getByRole("button", { name: "Create" }).click();
  await view().locator(".server-name", { hasText: name }).waitFor();
}

// A number field; the status field offers its suggestions, so it is a combobox.
async function setNumber(name, value, role = "textbox") {
  const field = view().getByRole(role, { name, exact: true });
  await field.fill(String(value));
  await field.press("Enter");
}

// Gives the open server tab a port nobody holds, saves it and starts it.
async function saveAndStart() {
  const port = await freePort();
  await setNumber("Port", port);
  await page.keyboard.press("Control+s");
  await view().getByRole("button", { name: "Start", exact: true }).click();
  await view()
    .getByText(new RegExp(`^Running at \\w+://127\\.0\\.0\\.1:${port}`))
    .waitFor();
  return port;
}

async function sendFromPanel(text) {
  await composer().getByRole("textbox", { name: "Message to send" }).fill(text);
  await composer().getByRole("button", { name: "Send" }).click();
}

before(async () => {
  nginx = await startNginx({ iconPath: join(here, "..", "public", "icon.png") });
  autoPorts = [await freePort(), await freePort()];
  suite = await openWorkspacePage("Servers", async (b, ws) => {
    await b.call("request.create", { parent: "", request: { seq: 0, method: "GET", name: "Nginx data", url: `${nginx.http}/data.json` } });
    const shop = await b.call("folder.create", { parent: "", name: "Shop" });
    await b.call("request.create", { parent: shop, request: { seq: 0, method: "GET", name: "List orders", url: "https://shop.example/api/orders?page=2" } });
    await b.call("request.create", { parent: shop, request: { seq: 1, method: "POST", name: "Place order", url: "https://shop.example/api/orders" } });
    // Both start with the workspace and were made in the program; the second then changes on
    // disk, as a pull would change it.
    const hello = { routes: [{ method: "GET", path: "/hello", status: 200, body: "hi" }] };
    for (const [name, port] of [
      ["Daily", autoPorts[0]],
      ["Nightly", autoPorts[1]],
    ])
      await b.call("server.create", { server: { name, kind: "http", host: "127.0.0.1", port, seq: 0, autoStart: true, http: hello } });
    const file = join(ws, "servers", "Nightly.yaml");
    writeFileSync(file, readFileSync(file, "utf8").replace("body: hi", "body: pulled"));
  });
  ({ page, bridge } = suite);
});

after(async () => {
  for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  await suite?.close();
  await nginx?.close();
});

test("a server changed outside the program does not start with its workspace, and the core's reason shows", async () => {
  await toast("A server could not start").waitFor();
  assert.match(await toast("A server could not start").textContent(), /Nightly: not started automatically because it is new or was changed outside Tavrel/);
  assert.equal(await curl(`http://127.0.0.1:${autoPorts[0]}/hello`), "hi");
  await assert.rejects(curl(`http://127.0.0.1:${autoPorts[1]}/hello`), "the changed server is not listening");
  await showServers();
  await serverRow("Daily").getByRole("button", { name: "Stop Daily" }).waitFor();
  await serverRow("Nightly").getByRole("button", { name: "Start Nightly" }).waitFor();
});

test("routes built in the route editor answer curl over HTTP/1.1 and HTTP/2, change while running, and show in the traffic panel", async () => {
  await createThroughMenu("Mock API (HTTP)", "Orders");
  await view().getByRole("button", { name: "Add route" }).click();
  await view().getByRole("textbox", { name: "Path", exact: true }).fill("/orders/:id");
  await setNumber("Status", 201, "combobox");
  await view().locator('.cm-content[aria-label="Response body"]').click();
  await page.keyboard.press("Control+a");
  await page.keyboard.insertText('{"id": "{{request.params.id}}", "from": "mock"}');
  const port = await saveAndStart();
  const saved = await bridge.call("server.read", { id: "Orders" });
  assert.deepEqual(
    saved.http.routes.map((r) => [r.method, r.path, r.status]),
    [
      ["GET", "/hello", 200],
      ["GET", "/orders/:id", 201],
    ],
  );

  const base = `http://127.0.0.1:${port}`;
  const h1 = parseAnswer(await curl("-i", "--http1.1", `${base}/orders/7`));
  assert.equal(h1.statusLine, "HTTP/1.1 201 Created");
  assert.equal(h1.headers.get("content-type"), "application/json");
  assert.deepEqual(JSON.parse(h1.body), { id: "7", from: "mock" });
  const h2 = parseAnswer(await curl("-i", "--http2-prior-knowledge", `${base}/orders/8`));
  assert.equal(h2.status, 201);
  assert.match(h2.statusLine, /^HTTP\/2 /);
  assert.deepEqual(JSON.parse(h2.body), { id: "8", from: "mock" });
  assert.deepEqual(JSON.parse(await curl(`${base}/hello`)), { message: "Hello from Tavrel" });
  assert.equal(await curl("-o", "/dev/null", "-w", "%{http_code}", `${base}/nowhere`), "404");

  await log().getByText("GET /orders/8").waitFor();
  await log().getByText("GET /nowhere").waitFor();
  await page.getByTestId("traffic-counters").getByText("4 requests").waitFor();
  await log().getByRole("button", { name: "Details of entry 2" }).click();
  await page
    .locator(".traffic-details")
    .getByText(/GET \/orders\/8 · HTTP\/2/)
    .waitFor();
  await page.locator(".traffic-details").getByText('"from": "mock"').first().waitFor();
  await axeCheck(page, ".traffic-panel", "the traffic panel with a mock's real traffic");
  await shoot(page, "traffic-panel-real");

  // A new status is taken live; a new port asks for a restart, which then listens there.
  await setNumber("Status", 202, "combobox");
  await until(async () => (await curl("-o", "/dev/null", "-w", "%{http_code}", `${base}/orders/9`)) === "202", "the live status change");
  assert.equal(await view().getByText("Restart the server to use the new address, port or TLS setting.").count(), 0);
  const moved = await freePort();
  await setNumber("Port", moved);
  await view().getByText("Restart the server to use the new address, port or TLS setting.").waitFor();
  await view().getByRole("button", { name: "Restart" }).first().click();
  await view().getByText(`Running at http://127.0.0.1:${moved}`, { exact: false }).waitFor();
  assert.equal(await curl("-o", "/dev/null", "-w", "%{http_code}", `http://127.0.0.1:${moved}/orders/1`), "202");
  await view().getByRole("button", { name: "Stop", exact: true }).click();
  await view().getByRole("button", { name: "Start", exact: true }).waitFor();
  await assert.rejects(curl(`http://127.0.0.1:${moved}/hello`), "the stopped mock is not listening");
});

test("with TLS on, the mock answers curl over HTTPS with HTTP/2 and HTTP/1.1 on a certificate made for the run", async () => {
  await createThroughMenu("Mock API (HTTP)", "Secure");
  await view().getByRole("switch", { name: "TLS" }).click();
  const port = await saveAndStart();
  assert.equal((await bridge.call("server.read", { id: "Secure" })).tls.enabled, true);
  await view().getByText(`Running at https://127.0.0.1:${port}`, { exact: false }).waitFor();
  const h2 = parseAnswer(await curl("-i", "-k", "--http2", `https://127.0.0.1:${port}/hello`));
  assert.match(h2.statusLine, /^HTTP\/2 200/);
  assert.deepEqual(JSON.parse(h2.body), { message: "Hello from Tavrel" });
  const h1 = parseAnswer(await curl("-i", "-k", "--http1.1", `https://127.0.0.1:${port}/hello`));
  assert.equal(h1.statusLine, "HTTP/1.1 200 OK");
  await assert.rejects(curl(`https://127.0.0.1:${port}/hello`), "the self-signed certificate is not trusted by curl");
  await view().getByRole("button", { name: "Stop", exact: true }).click();
  await view().getByRole("button", { name: "Start", exact: true }).waitFor();
});

test("an SSE client gets the scheduled events and one sent from the panel, and sees the close when dropped", async () => {
  await createThroughMenu("Event stream (SSE) server", "Ticker");
  const port = await saveAndStart();
  const stream = client("curl", ["-sSN", `http://127.0.0.1:${port}/`]);
  await stream.line(/^event: tick$/, "the scheduled event");
  await log().getByText("#1 connected", { exact: false }).waitFor();
  await composer().getByRole("textbox", { name: "Event name" }).fill("note");
  await sendFromPanel("from the window");
  await stream.line(/^data: from the window$/, "the event sent from the panel");
  assert.ok(stream.lines.includes("event: note"), stream.lines.join("\n"));
  await rows().filter({ hasText: "from the window" }).first().waitFor();
  await rows().first().hover();
  await log().getByRole("button", { name: "Disconnect #1" }).first().click();
  assert.equal(await stream.exited, 0, "curl saw the stream end");
  await log().getByText("Disconnected", { exact: false }).waitFor();
});

test("a WebSocket client is echoed, receives the text and bytes the panel sends, and sees the close when disconnected", async () => {
  await createThroughMenu("WebSocket server", "Chat");
  const port = await saveAndStart();
  const ws = client(PYTHON, ["-c", wsClient, `ws://127.0.0.1:${port}/`, "hello there"]);
  await ws.line(/"message": "hello there"/, "the echo");
  await until(async () => (await rows().filter({ hasText: "hello there" }).count()) === 2, "the message in and its echo out");
  await until(async () => (await page.getByRole("combobox", { name: "Send to" }).locator("option").count()) === 2, "the client in Send to");
  await page.getByRole("combobox", { name: "Send to" }).selectOption({ index: 1 });
  await sendFromPanel("from the window");
  await ws.line(/"message": "from the window"/, "the message sent from the panel");
  await composer().getByRole("button", { name: "Hex" }).click();
  await sendFromPanel("00 ff 48 69");
  await ws.line(/"binary": "00ff4869"/, "the binary message sent from the panel");
  await rows().filter({ hasText: "hello there" }).first().hover();
  await log().getByRole("button", { name: "Disconnect #1" }).first().click();
  await ws.line(/"closed": 1000/, "the close");
  assert.equal(await ws.exited, 0);
  await log().getByText("Disconnected", { exact: false }).waitFor();
  assert.match(await page.getByRole("combobox", { name: "Send to" }).locator("option").first().textContent(), /All clients \(0\)/);
});

test("socat over TCP is echoed line by line, gets the panel's message and is dropped; over UDP its datagram comes back", async () => {
  await createThroughMenu("TCP server", "Lines");
  const tcpPort = await saveAndStart();
  const tcp = client("socat", ["-", `TCP:127.0.0.1:${tcpPort}`]);
  tcp.write("first line\n");
  await tcp.line(/^first line$/, "the echoed line");
  await rows().filter({ hasText: "first line" }).nth(1).waitFor();
  await sendFromPanel("from the window\n");
  await tcp.line(/^from the window$/, "the line sent from the panel");
  await rows().first().hover();
  await log().getByRole("button", { name: "Disconnect #1" }).first().click();
  assert.equal(await tcp.exited, 0, "socat ends when the server closes");
  await log().getByText("Disconnected", { exact: false }).waitFor();

  await createThroughMenu("UDP server", "Datagrams");
  const udpPort = await saveAndStart();
  const udp = client("socat", ["-t", "3", "-", `UDP:127.0.0.1:${udpPort}`]);
  udp.write("one datagram\n");
  await udp.line(/^one datagram$/, "the datagram back");
  await until(async () => (await rows().filter({ hasText: "one datagram" }).count()) >= 2, "the datagram in and out");
});

test("kdig gets the DNS mock's records over UDP and TCP, and a record changed while it runs", async () => {
  await createThroughMenu("DNS server", "Names");
  const records = view().getByRole("table", { name: "DNS records" });
  await records.getByRole("textbox", { name: "Value" }).first().fill("10.20.30.40");
  const port = await saveAndStart();
  const dig = async (...extra) =>
    (await run("kdig", [`@127.0.0.1`, "-p", String(port), "+short", ...extra, "app.tavrel.test", "A"], { encoding: "utf8" })).stdout.trim();
  assert.equal(await dig(), "10.20.30.40");
  assert.equal(await dig("+tcp"), "10.20.30.40");
  await log().getByText("A app.tavrel.test → 10.20.30.40 · TCP").waitFor();
  await records.getByRole("textbox", { name: "Value" }).first().fill("10.20.30.41");
  await until(async () => (await dig()) === "10.20.30.41", "the record changed while running");
  await log().getByText("A app.tavrel.test → 10.20.30.41").first().waitFor();
});

test(
  "a socket.io client gets the greeting and its echo, receives what the panel emits, and sees the disconnect",
  { skip: !socketIo && "socket.io-client is not installed in servers/tests/peers-sio" },
  async () => {
    await createThroughMenu("Socket.IO server", "Rooms");
    const port = await saveAndStart();
    const io = socketIo.io ?? socketIo.default.io;
    const socket = io(`http://127.0.0.1:${port}`, { transports: ["websocket"], reconnection: false });
    const got = [];
    socket.onAny((event, ...args) => got.push([event, args]));
    const disconnected = new Promise((ok) => socket.on("disconnect", ok));
    try {
      await until(() => got.find(([e]) => e === "welcome"), "the greeting");
      assert.match(got.find(([e]) => e === "welcome")[1][0].id, /^[0-9a-f-]{36}$/);
      socket.emit("chat", "hi", { n: 1 });
      await until(() => got.find(([e]) => e === "chat"), "the echo");
      assert.deepEqual(got.find(([e]) => e === "chat")[1], ["hi", { n: 1 }]);
      await composer().getByRole("textbox", { name: "Event name" }).fill("news");
      await composer().getByRole("textbox", { name: "Message to send" }).fill('["from the window", 2]');
      await composer().getByRole("button", { name: "Emit" }).click();
      await until(() => got.find(([e]) => e === "news"), "the event emitted from the panel");
      assert.deepEqual(got.find(([e]) => e === "news")[1], ["from the window", 2]);
      await rows().filter({ hasText: "chat" }).first().hover();
      await log()
        .getByRole("button", { name: /^Disconnect #/ })
        .first()
        .click();
      assert.equal(await disconnected, "io server disconnect");
    } finally {
      socket.close();
    }
  },
);

test(
  "the MCP SDK's client lists and calls the mocked tool, and the exchanges show in the panel",
  { skip: !(mcpClient && mcpHttp) && "@modelcontextprotocol/sdk is not installed in servers/tests/peers-mcp" },
  async () => {
    await createThroughMenu("MCP server", "Weather tools");
    const port = await saveAndStart();
    const Client = mcpClient.Client ?? mcpClient.default.Client;
    const Transport = mcpHttp.StreamableHTTPClientTransport ?? mcpHttp.default.StreamableHTTPClientTransport;
    const mcp = new Client({ name: "e2e", version: "1.0.0" });
    await mcp.connect(new Transport(new URL(`http://127.0.0.1:${port}/mcp`)));
    try {
      const { tools } = await mcp.listTools();
      assert.deepEqual(
        tools.map((t) => t.name),
        ["get_weather"],
      );
      const answer = await mcp.callTool({ name: "get_weather", arguments: { city: "Oslo" } });
      assert.deepEqual(JSON.parse(answer.content[0].text), { city: "Oslo", forecast: "sunny", temperatureC: 21 });
    } finally {
      await mcp.close();
    }
    for (const call of ["initialize", "tools/list", "tools/call get_weather"]) {
      await log()
        .locator(".traffic-chip", { hasText: new RegExp(`^${call}$`) })
        .waitFor();
      await log()
        .locator(".traffic-chip", { hasText: new RegExp(`^result of ${call}$`) })
        .waitFor();
    }
  },
);

test("curl through a TCP relay reaches nginx, and both directions show in the panel", async () => {
  await createThroughMenu("TCP relay", "Web relay");
  await view().getByRole("textbox", { name: "Target server" }).fill(new URL(nginx.http).host);
  const port = await saveAndStart();
  const direct = await curl(`${nginx.http}/data.json`);
  assert.equal(await curl(`http://127.0.0.1:${port}/data.json`), direct);
  await log().getByText("→ target").first().waitFor();
  await log().getByText("← target").first().waitFor();
  // The relay's two-way arrow says nothing of its own: the label beside it does.
  for (const direction of ["toTarget", "fromTarget"]) {
    const arrow = log().locator(`svg[data-direction="${direction}"]`).first();
    assert.equal(await arrow.getAttribute("aria-hidden"), "true");
    assert.equal(await arrow.getAttribute("aria-label"), null);
  }
});

test("a mock made from nginx's answer gives curl the same status, body and kept headers", async () => {
  await page.getByRole("button", { name: "Collection", exact: true }).click();
  await page.getByRole("treeitem", { name: /Nginx data/ }).click();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("status").waitFor();
  await page.getByRole("button", { name: "Mock", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: "Mock this response" });
  assert.equal(await dialog.getByRole("textbox", { name: "Route path" }).inputValue(), "/data.json");
  await dialog.getByRole("combobox", { name: "Mock server" }).selectOption({ label: "New mock API…" });
  await dialog.getByRole("textbox", { name: "Name of the new mock API" }).fill("Nginx copy");
  await dialog.getByRole("button", { name: "Create mock" }).click();
  await view().locator(".server-name", { hasText: "Nginx copy" }).waitFor();
  const port = await saveAndStart();

  // Asked the way the program asked (it takes gzip), nginx gives the same weak ETag.
  const original = parseAnswer(await curl("-i", "--compressed", `${nginx.http}/data.json`));
  const mocked = parseAnswer(await curl("-i", `http://127.0.0.1:${port}/data.json`));
  assert.equal(mocked.status, original.status);
  assert.equal(mocked.body, original.body);
  const [route] = (await bridge.call("server.read", { id: "Nginx copy" })).http.routes;
  const kept = route.headers.map((h) => h.key.toLowerCase());
  for (const name of ["content-type", "etag", "last-modified"]) assert.ok(kept.includes(name), `${name} kept in the route`);
  for (const name of kept) assert.equal(mocked.headers.get(name), original.headers.get(name), `the mock's ${name}`);
});

test("a mock made from an OpenAPI description nginx serves answers curl with its examples; a broken document says why", async () => {
  const pets = {
    openapi: "3.0.3",
    info: { title: "Pets", version: "1" },
    paths: {
      "/pets/{id}": {
        get: {
          parameters: [{ name: "id", in: "path", required: true, schema: { type: "integer" } }],
          responses: {
            200: { description: "A pet", content: { "application/json": { example: { id: 7, name: "Rex", kind: "dog" } } } },
            404: { description: "None" },
          },
        },
      },
      "/pets": { post: { responses: { 201: { description: "Made", content: { "application/json": { example: { id: 8 } } } } } } },
    },
  };
  writeFileSync(join(nginx.root, "pets.json"), JSON.stringify(pets));
  await showServers();
  const openDialog = async () => {
    await page.getByRole("button", { name: "New server" }).first().click();
    await page.getByRole("menuitem", { name: "Mock from OpenAPI…" }).click();
    return page.getByRole("dialog", { name: "Mock from OpenAPI" });
  };
  let dialog = await openDialog();
  await dialog.getByRole("button", { name: "Paste" }).click();
  await dialog.getByRole("textbox", { name: "Document" }).fill("openapi: [3.0\n");
  await dialog.getByRole("button", { name: "Create mock" }).click();
  await dialog.locator(".banner").waitFor();
  assert.match(await dialog.locator(".banner").textContent(), /at line 2 column 1/, "the parser's error, where it failed");
  await dialog.getByRole("button", { name: "Cancel" }).click();

  dialog = await openDialog();
  await dialog.getByRole("button", { name: "URL" }).click();
  await dialog.getByPlaceholder("https://api.example.com/openapi.json").fill(`${nginx.http}/pets.json`);
  await dialog.getByPlaceholder("API mock").fill("Pets");
  await dialog.getByRole("button", { name: "Create mock" }).click();
  await view().locator(".server-name", { hasText: "Pets" }).waitFor();
  const port = await saveAndStart();
  const got = parseAnswer(await curl("-i", `http://127.0.0.1:${port}/pets/3`));
  assert.equal(got.status, 200);
  assert.deepEqual(JSON.parse(got.body), { id: 7, name: "Rex", kind: "dog" });
  const made = parseAnswer(await curl("-i", "-X", "POST", `http://127.0.0.1:${port}/pets`));
  assert.equal(made.status, 201);
  assert.deepEqual(JSON.parse(made.body), { id: 8 });
});

test("a mock made from a folder answers each of its requests", async () => {
  await page.getByRole("button", { name: "Collection", exact: true }).click();
  await page.getByRole("treeitem", { name: /Shop/ }).first().click({ button: "right" });
  await page.getByRole("menuitem", { name: "Mock this folder…" }).click();
  const prompt = page.getByRole("dialog", { name: 'Mock "Shop"' });
  assert.equal(await prompt.getByRole("textbox").inputValue(), "Shop mock");
  await prompt.getByRole("button", { name: "Create mock" }).click();
  await view().locator(".server-name", { hasText: "Shop mock" }).waitFor();
  const port = await saveAndStart();
  const routes = (await bridge.call("server.read", { id: "Shop mock" })).http.routes;
  assert.deepEqual(
    routes.map((r) => [r.method, r.path]),
    [
      ["GET", "/api/orders"],
      ["POST", "/api/orders"],
    ],
  );
  const base = `http://127.0.0.1:${port}`;
  assert.equal(await curl("-o", "/dev/null", "-w", "%{http_code}", `${base}/api/orders?page=2`), "200");
  assert.equal(await curl("-o", "/dev/null", "-w", "%{http_code}", "-X", "POST", `${base}/api/orders`), "200");
  assert.equal(await curl("-o", "/dev/null", "-w", "%{http_code}", "-X", "DELETE", `${base}/api/orders`), "404");
  await log().getByText("POST /api/orders").waitFor();
});

test("no script errors", () => {
  assert.deepEqual(suite.problems, []);
});
