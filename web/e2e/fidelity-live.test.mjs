// Faults met on the live-protocol screens, each through the real application core
// (tavrel-test-bridge) against real peers on 127.0.0.1: a WebSocket server (npm ws) that
// counts what it gets, and grpc-js's test service. The microphone is Chromium's fake capture
// device (no real device, no permission prompt); the page keeps a list of the tracks it
// opened, so a test can see whether the capture was released.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { chromiumPath } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { accepts, freePort, openWorkspaceFolder, until } from "./support.mjs";

const here = new URL(".", import.meta.url).pathname;
const peerDir = (name) => resolve(here, "../../engine/tests", name);
const installed = (dir, module) => existsSync(join(peerDir(dir), "node_modules", module, "package.json"));
const missing = {
  ws: !installed("peers", "ws") && "the ws test peer is not installed (engine/tests/peers, installed by the npm ci of scripts/bootstrap)",
  grpc:
    (!installed("peers-grpc", "@grpc/reflection") && "the grpc-js test peer is not installed (engine/tests/peers-grpc, see scripts/bootstrap)") ||
    (!existsSync("/usr/share/grpc-proto/grpc/testing/test.proto") && "grpc-proto is not installed (see scripts/bootstrap)"),
};

let bridge, browser, page, base, grpcPeer;
const problems = [];

// A WebSocket server that answers every message with the same message and keeps, in order,
// what it got: "bin" for a binary message, the text for a text one.
async function startWsPeer() {
  const { WebSocketServer } = createRequire(join(peerDir("peers"), "package.json"))("ws");
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((ok) => server.once("listening", ok));
  const got = [];
  server.on("connection", (socket) => {
    socket.on("message", (data, isBinary) => {
      got.push(isBinary ? "bin" : String(data));
      socket.send(data, { binary: isBinary });
    });
  });
  return { server, got, url: `ws://127.0.0.1:${server.address().port}/echo`, binaries: () => got.filter((m) => m === "bin").length };
}
let ws;

// A WebSocket server that greets each client with "welcome" as soon as it connects, before
// the client has heard that the handshake is done, then echoes.
async function startGreeter() {
  const { WebSocketServer } = createRequire(join(peerDir("peers"), "package.json"))("ws");
  const server = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((ok) => server.once("listening", ok));
  server.on("connection", (socket) => {
    socket.send("welcome");
    socket.on("message", (data) => socket.send(String(data)));
  });
  return { server, url: `ws://127.0.0.1:${server.address().port}/chat` };
}
let greeter;

const open = async (name) => {
  await page
    .getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) })
    .first()
    .click();
  await page
    .getByRole("tablist", { name: "Open tabs" })
    .getByRole("tab", { selected: true, name: new RegExp(`\\b${name}\\b`) })
    .waitFor();
};
const subTab = (name) => page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: new RegExp(`^${name}`) });
const composer = () => page.locator(".composer");
const liveStatus = () => page.getByTestId("live-status");
const connectLive = async () => {
  await page.locator(".request-tab").getByRole("button", { name: "Connect", exact: true }).first().click();
  await liveStatus().getByText("Connected", { exact: true }).waitFor();
};
const disconnectLive = async () => {
  await page.locator(".request-tab").getByRole("button", { name: "Disconnect", exact: true }).first().click();
  await liveStatus().getByText("Disconnected", { exact: true }).waitFor();
};
const liveTracks = () => page.evaluate(() => window.liveMicTracks());
const startRecording = async () => {
  await composer().getByRole("button", { name: "Start recording" }).click();
  await page
    .getByTestId("mic-status")
    .getByText(/^Recording /)
    .waitFor();
};
// The peer's log from `from` on holds no binary message once two text markers sent after
// it came back: a capture that still ran would have sent audio between them.
async function noAudioAfter(from) {
  for (const marker of ["marker one", "marker two"]) {
    await composer().getByRole("button", { name: "Text" }).click();
    await composer().getByRole("textbox", { name: "Message" }).fill(marker);
    await composer().getByRole("button", { name: "Send", exact: true }).click();
    await until(() => ws.got.includes(marker), `the peer to get ${marker}`);
  }
  const after = ws.got.slice(from);
  assert.deepEqual(
    after.filter((m) => m === "bin"),
    [],
    `audio after the stop: ${after.join(", ")}`,
  );
}

before(async () => {
  bridge = await startRealBridge();
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-fidelity-live-"));
  const folder = join(base, "ws");
  mkdirSync(folder);
  if (!missing.ws) ws = await startWsPeer();
  const grpcPort = await freePort();
  if (!missing.grpc) {
    grpcPeer = spawn(process.execPath, [join(peerDir("peers-grpc"), "test_service.js"), String(grpcPort)], { stdio: "ignore" });
    await until(() => accepts(grpcPort), "the gRPC test service to listen");
  }
  await bridge.call("workspace.create", { path: folder, name: "Live faults" });
  const make = (request) => bridge.call("request.create", { parent: "", request: { seq: 0, method: "", ...request } });
  for (const name of ["Audio socket", "Ticker", "Closing socket"]) await make({ name, kind: "websocket", url: ws?.url ?? "ws://127.0.0.1:9/echo" });
  if (!missing.ws) greeter = await startGreeter();
  const local = await bridge.call("env.create", {
    environment: { name: "Local", variables: [{ key: "chat", value: greeter?.url ?? "ws://127.0.0.1:9/chat" }] },
  });
  await bridge.call("env.setActive", { id: local });
  await make({ name: "Greeter", kind: "websocket", url: "{{chat}}" });
  await make({
    name: "Upload",
    kind: "grpc",
    method: "grpc.testing.TestService/StreamingInputCall",
    url: `grpc://127.0.0.1:${grpcPort}`,
    body: { type: "json", text: '{"payload": {"body": "aGVsbG8="}}' },
    grpc: { chunkField: "payload.body", messages: [{ name: "Chunk", format: "json", text: '{"payload": {"body": "AAAAAAAAAAA="}}' }] },
  });
  await bridge.call("workspace.close");
  browser = await chromium.launch({
    executablePath: chromiumPath(),
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--use-fake-device-for-media-stream",
      "--use-fake-ui-for-media-stream",
      "--autoplay-policy=no-user-gesture-required",
    ],
  });
  page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  page.setDefaultTimeout(90_000);
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.addInitScript(() => {
    const tracks = [];
    const media = navigator.mediaDevices;
    const original = media.getUserMedia.bind(media);
    media.getUserMedia = async (constraints) => {
      const stream = await original(constraints);
      tracks.push(...stream.getTracks());
      return stream;
    };
    window.liveMicTracks = () => tracks.filter((t) => t.readyState === "live").length;
  });
  await page.goto(bridge.url);
  await openWorkspaceFolder(page, folder);
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  if (grpcPeer?.exitCode === null) grpcPeer.kill("SIGTERM");
  await new Promise((ok) => (ws ? ws.server.close(ok) : ok()));
  await new Promise((ok) => (greeter ? greeter.server.close(ok) : ok()));
  if (base) rmSync(base, { recursive: true, force: true });
});

test(
  "a recording belongs to its tab: it stays stoppable after a tab switch, and Disconnect or closing the tab ends the capture",
  { skip: missing.ws },
  async () => {
    await open("Audio socket");
    await connectLive();
    await composer().getByRole("button", { name: "Binary" }).click();
    await composer().getByRole("button", { name: "Microphone" }).click();
    await startRecording();
    await until(() => ws.binaries() >= 3, "audio messages at the peer");

    // Away and back: the recording still shows, can be stopped, and keeps the composer locked.
    await open("Ticker");
    await open("Audio socket");
    const stop = composer().getByRole("button", { name: "Stop recording" });
    await stop.waitFor();
    assert.equal(await composer().getByRole("button", { name: "Text" }).isDisabled(), true, "the format is locked while recording");
    assert.equal(await liveTracks(), 1);
    const before = ws.binaries();
    await until(() => ws.binaries() > before, "audio still flowing after the tab switch");
    await stop.click();
    await composer().getByRole("button", { name: "Start recording" }).waitFor();
    await until(async () => (await liveTracks()) === 0, "the microphone to be released");
    await noAudioAfter(ws.got.length);

    // A connection that closes under a recording stops it without an error.
    await composer().getByRole("button", { name: "Binary" }).click();
    await startRecording();
    await disconnectLive();
    await until(async () => (await liveTracks()) === 0, "the microphone to be released on Disconnect");
    await composer().getByRole("button", { name: "Start recording" }).waitFor();
    assert.equal(await page.getByTestId("mic-status").count(), 0);
    assert.equal(await page.locator(".mic-panel .mic-error").count(), 0, "no error is shown");

    // Closing the tab ends its recording.
    await connectLive();
    await startRecording();
    // The chosen tab's close button, drawn beside it.
    await page.locator(".tabs-bar .tab-close.active").click();
    // The typed markers left the draft edited.
    await page.getByRole("dialog").getByRole("button", { name: "Discard" }).click();
    await until(async () => (await liveTracks()) === 0, "the microphone to be released when the tab closes");
  },
);

test("the log names the address as the request holds it, says Connected, and keeps its messages after Disconnect", { skip: missing.ws }, async () => {
  await open("Greeter");
  await connectLive();
  const rows = page.getByTestId("log-row");
  await rows.filter({ hasText: "welcome" }).waitFor();
  await composer().getByRole("textbox", { name: "Message" }).fill("hello there");
  await composer().getByRole("button", { name: "Send", exact: true }).click();
  await rows.filter({ hasText: "hello there" }).nth(1).waitFor();
  const texts = async () => (await rows.allTextContents()).map((t) => t.replace(/\s+/g, " "));
  const before = await texts();
  const at = (re) => before.findIndex((t) => re.test(t));
  assert.ok(at(/Connecting to \{\{chat\}\}…/) >= 0, `the address as the request holds it: ${before.join(" | ")}`);
  assert.ok(!before.some((t) => t.includes(greeter.url)), "no filled-in variable in the log");
  assert.ok(at(/Connected ·/) > at(/Connecting to/), `Connected after Connecting: ${before.join(" | ")}`);

  await disconnectLive();
  await rows.filter({ hasText: /Disconnected \(code 1000/ }).waitFor();
  const afterwards = await texts();
  for (const text of ["welcome", "hello there"])
    assert.ok(
      afterwards.some((t) => t.includes(text)),
      `${text} is still in the log`,
    );
});

test("a periodic send ends with its connection, closed by either end, and Send works again", { skip: missing.ws }, async () => {
  for (const [name, close] of [
    ["Ticker", () => disconnectLive()],
    ["Closing socket", async () => ws.server.clients.forEach((c) => c.close(4001, "bye"))],
  ]) {
    await open(name);
    await connectLive();
    await composer().getByRole("textbox", { name: "Message" }).fill(`tick of ${name}`);
    await composer().getByRole("button", { name: "More ways to send" }).click();
    await page.getByRole("menuitem", { name: "Send every second" }).click();
    await composer().getByText("Sending every 1 s").waitFor();
    await until(() => ws.got.includes(`tick of ${name}`), "the first periodic send");
    await close();
    await liveStatus().getByText("Disconnected", { exact: true }).waitFor();
    await composer().getByRole("button", { name: "Send", exact: true }).waitFor();
    assert.equal(await composer().getByRole("button", { name: "Stop", exact: true }).count(), 0);
    await connectLive();
    await composer().getByRole("textbox", { name: "Message" }).fill(`by hand on ${name}`);
    await composer().getByRole("button", { name: "Send", exact: true }).click();
    await until(() => ws.got.includes(`by hand on ${name}`), "the message sent by hand");
    await disconnectLive();
  }
});

test("a gRPC client stream sends a saved message from its tab, and a recording ends the stream when it stops", { skip: missing.grpc }, async () => {
  await open("Upload");
  await subTab("Saved messages").click();
  const sendSaved = page.getByRole("button", { name: "Open a client or bidirectional stream to send" });
  assert.equal(await sendSaved.isDisabled(), true);
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.locator(".grpc-result").getByText("Stream open").waitFor();
  await page.getByRole("button", { name: "Send on the open stream" }).click();
  await page
    .locator(".grpc-result")
    .getByText(/· 1 sent · 0 received/)
    .waitFor();

  // The microphone into the stream's chunk field; stopping ends the client side.
  await subTab("Message").click();
  await page.locator(".grpc-source").getByRole("button", { name: "Microphone" }).click();
  assert.equal(await page.getByRole("checkbox", { name: "End the stream when done" }).isChecked(), true);
  await page.locator(".grpc-source").getByRole("button", { name: "Start recording" }).click();
  await page
    .getByTestId("mic-status")
    .getByText(/messages$/)
    .waitFor();
  assert.equal(await page.locator(".grpc-source").getByRole("button", { name: "File" }).isDisabled(), true, "the source is locked while recording");
  await page.locator(".grpc-source").getByRole("button", { name: "Stop recording" }).click();
  await page.getByTestId("grpc-status").getByText("0 OK").waitFor();
  assert.equal(await liveTracks(), 0);
});

test("the pages ran without script errors", () => {
  assert.deepEqual(
    problems.filter((p) => !/Failed to load resource/.test(p)),
    [],
  );
});
