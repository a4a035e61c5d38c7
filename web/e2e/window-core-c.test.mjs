// The window's latest mends through the real application core (tavrel-test-bridge), one
// workspace for the whole file, with real peers on 127.0.0.1: a node TCP listener that keeps
// what it receives, mosquitto, a socket.io 4 server, a node HTTP server and a node DNS resolver.
// Checked: a looped file stream holds every one of its settings while it runs, and a file
// streamed over Socket.IO goes to the event with its variables filled in and trimmed; an MQTT
// topic filter with a problem marks its own field, which carries the problem as its tooltip; an
// else-if branch is headed by its condition; a GraphQL subscription offers Repeat until; the
// load test's Add requests pop-over, its tables' headings and its elapsed-second mark; the
// collection tree's folder icons and its drop marks; an unknown sidebar section shows the
// history; the script editor completes an expectation with instanceOf, throw and satisfy;
// Command+Enter in a code editor sends and Alt+Enter does not; a DNS query names its saved
// request's path, and none from the lookup tool.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer } from "node:net";
import { join, resolve } from "node:path";
import { isDeepStrictEqual } from "node:util";
import { after, before, describe, test } from "node:test";
import { accepts, findNode, freePort, mosquittoProgram, startEmptyResolver, startMosquitto, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

const noMosquitto = !mosquittoProgram && "mosquitto is not installed (see scripts/bootstrap)";
const sioPeer = resolve(new URL(".", import.meta.url).pathname, "../../engine/tests/peers-sio");
const noSocketIo =
  !existsSync(join(sioPeer, "node_modules", "socket.io", "package.json")) &&
  "the socket.io test peer is not installed (engine/tests/peers-sio, see scripts/bootstrap)";

let suite, page, bridge, ws, base, http, listener, broker, resolver, sio;
const ids = {};
// What the HTTP server was sent, and the bytes the TCP listener received, in order.
const hits = [];
let tcpBytes = Buffer.alloc(0);
// The DNS questions the resolver got, and the page's calls to the core, in order.
let questions = 0;
const asked = [];
let mqttPort = 0;
let sioPort = 0;
// The file streamed: 64 bytes, four messages of 16.
const clip = Buffer.from("0123456789abcdef".repeat(4));

const openTabs = () => page.getByRole("tablist", { name: "Open tabs" });
const tree = () => page.getByRole("tree", { name: "Collection" });
const treeItem = (name) => tree().getByRole("treeitem", { name: new RegExp(`\\b${name}\\b`) });
const nav = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const subTab = (name) => page.getByRole("tablist", { name: "Request" }).getByRole("tab", { name: new RegExp(`^${name}`) });
const composer = () => page.locator(".composer");
const liveStatus = () => page.getByTestId("live-status");
const logNote = (text) => page.getByTestId("log-row").filter({ hasText: text });
const nodePath = async (name) => findNode(await bridge.call("workspace.tree"), name)?.path ?? null;

async function showCollection() {
  if (!(await tree().isVisible())) await nav("Collection").click();
  await tree().waitFor();
}
async function openRequest(name) {
  await showCollection();
  await treeItem(name).first().click();
  await openTabs()
    .getByRole("tab", { selected: true, name: new RegExp(`\\b${name}\\b`) })
    .waitFor();
}
async function connect() {
  await page.locator(".request-tab").getByRole("button", { name: "Connect", exact: true }).first().click();
  await liveStatus().getByText("Connected", { exact: true }).waitFor();
}
async function disconnect() {
  await page.locator(".request-tab").getByRole("button", { name: "Disconnect", exact: true }).first().click();
  await liveStatus().getByText("Disconnected", { exact: true }).waitFor();
}

before(async () => {
  http = createHttpServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      hits.push({ method: req.method, url: req.url, body });
      res.writeHead(200, { "content-type": "application/json" });
      res.end('{"id": 7}');
    });
  });
  await new Promise((ok) => http.listen(0, "127.0.0.1", ok));
  listener = createServer((socket) => socket.on("data", (chunk) => (tcpBytes = Buffer.concat([tcpBytes, chunk]))));
  await new Promise((ok) => listener.listen(0, "127.0.0.1", ok));
  if (mosquittoProgram) mqttPort = await freePort();
  resolver = await startEmptyResolver(() => questions++);
  if (!noSocketIo) {
    sioPort = await freePort();
    sio = spawn(process.execPath, [join(sioPeer, "sio4_server.js"), String(sioPort)], { stdio: "ignore" });
    await until(() => accepts(sioPort), "the socket.io server accepting connections");
  }

  suite = await openWorkspacePage("Core C", async (b, _ws, folder) => {
    const make = (request, parent = "") => b.call("request.create", { parent, request: { seq: 0, method: "GET", ...request } });
    const echo = `http://127.0.0.1:${http.address().port}/echo`;
    await make({ name: "Echo", method: "POST", url: echo, body: { type: "text", text: "ping" } });
    await make({ name: "Loose", url: `${echo}/loose` });
    await b.call("folder.create", { parent: "", name: "Shop" });
    await make({ name: "Listed", url: `${echo}/listed` }, findNode(await b.call("workspace.tree"), "Shop").path);
    await make({ name: "Feed", kind: "tcp", method: "", url: `tcp://127.0.0.1:${listener.address().port}` });
    await make({
      name: "Ticker",
      method: "POST",
      url: `http://127.0.0.1:${http.address().port}/graphql`,
      body: { type: "graphql", graphql: { query: "subscription { ticks }" } },
    });
    await make({ name: "Names", kind: "dns", method: "A", url: "www.example.test", dns: { server: `127.0.0.1:${resolver.address().port}` } });
    writeFileSync(join(folder, "clip.bin"), clip);
    // The event to emit comes from the environment, with spaces round it.
    await make({ name: "Uploads", kind: "socketio", method: "", url: `http://127.0.0.1:${sioPort || 9}`, socketio: { event: " {{uploadEvent}} " } });
    const local = await b.call("env.create", { environment: { name: "Local", variables: [{ key: "uploadEvent", value: "upload" }] } });
    await b.call("env.setActive", { id: local });
    if (mosquittoProgram) {
      broker = await startMosquitto(folder, mqttPort);
      await make({
        name: "Sensors",
        kind: "mqtt",
        method: "",
        url: `mqtt://127.0.0.1:${mqttPort}`,
        body: { type: "text", text: "" },
        mqtt: { keepAliveSecs: 30, qos: 0, topic: "tavrel/core-c/state", subscriptions: [{ topic: "tavrel/core-c/ok/#", qos: 0 }] },
      });
    }
    ids.branches = await b.call("scenario.create", {
      scenario: {
        name: "Branches",
        seq: 0,
        steps: [
          {
            type: "if",
            when: { rules: [{ value: "{{a}}", op: "exists" }] },
            steps: [],
            elseIf: [{ when: { rules: [{ value: "{{status}}", op: "equals", to: "200" }] }, steps: [] }],
          },
        ],
      },
      folder: "",
    });
    ids.smoke = await b.call("load.create", {
      test: {
        name: "Smoke",
        seq: 0,
        model: "virtualUsers",
        targets: [{ request: findNode(await b.call("workspace.tree"), "Echo").path }],
        stages: [
          { durationSecs: 0, target: 1 },
          { durationSecs: 2, target: 1 },
        ],
      },
    });
  });
  ({ page, bridge, ws, base } = suite);
  page.on("request", (r) => {
    if (r.url().endsWith("/bridge/rpc")) asked.push(JSON.parse(r.postData() ?? "{}"));
  });
});

after(async () => {
  await suite?.close();
  broker?.kill();
  sio?.kill();
  resolver?.close();
  await new Promise((ok) => (listener ? listener.close(ok) : ok()));
  await new Promise((ok) => (http ? http.close(ok) : ok()));
});

// ------------------------------------------------------------ the file stream

describe("a file stream", () => {
  test("over TCP, while it loops, every field, the loop box, the presets and the file button are held; after Stop they are free again", async () => {
    await openRequest("Feed");
    await connect();
    await composer().getByRole("button", { name: "Binary" }).click();
    await composer().getByRole("button", { name: "File" }).click();
    await composer().getByRole("button", { name: "Choose file…" }).click();
    const ask = page.getByRole("dialog", { name: "Choose a file to stream" });
    await ask.getByRole("textbox").fill(join(base, "clip.bin"));
    await ask.getByRole("button", { name: "OK" }).click();
    const panel = page.locator(".file-panel");
    await panel.getByRole("textbox", { name: "Bytes per message" }).fill("16");
    await panel.getByRole("textbox", { name: "Interval in milliseconds" }).fill("20");
    const loop = panel.getByRole("checkbox", { name: "Loop until stopped" });
    await loop.check();
    const controls = [
      ...["Bytes per message", "Interval in milliseconds", "Start byte", "Bytes to send"].map((name) => panel.getByRole("textbox", { name })),
      loop,
      panel.getByRole("button", { name: "Presets" }),
      panel.getByRole("button", { name: "Change…" }),
    ];
    const held = () => Promise.all(controls.map((c) => c.isDisabled()));
    assert.deepEqual(await held(), [false, false, false, false, false, false, false]);

    await composer().getByRole("button", { name: "Start streaming" }).click();
    const progress = page.getByTestId("file-progress");
    await progress.getByText("Streaming").waitFor();
    // The listener gets the file over and over: past one pass, the stream still runs.
    await until(() => tcpBytes.length > 2 * clip.length, "a second pass at the listener");
    assert.deepEqual(await held(), [true, true, true, true, true, true, true]);
    assert.equal(await loop.isChecked(), true);

    await composer().getByRole("button", { name: "Stop", exact: true }).click();
    await progress.getByText("Stopped").waitFor();
    assert.match(await progress.textContent(), / · pass \d+ · /);
    assert.deepEqual(await held(), [false, false, false, false, false, false, false]);
    assert.equal(await loop.isChecked(), true, "the loop box kept its tick");
    await disconnect();
    // What arrived is the file, again and again, in whole messages.
    assert.equal(tcpBytes.length % 16, 0);
    assert.ok(tcpBytes.equals(Buffer.concat(Array.from({ length: tcpBytes.length / clip.length + 1 }, () => clip)).subarray(0, tcpBytes.length)));
    await composer().getByRole("button", { name: "Text" }).click();
  });

  test("over Socket.IO is emitted to the event with its variables filled in and trimmed", { skip: noSocketIo }, async () => {
    await openRequest("Uploads");
    await connect();
    await composer().getByRole("button", { name: "Binary" }).click();
    await composer().getByRole("button", { name: "File" }).click();
    await composer().getByRole("button", { name: "Choose file…" }).click();
    const ask = page.getByRole("dialog", { name: "Choose a file to stream" });
    await ask.getByRole("textbox").fill(join(base, "clip.bin"));
    await ask.getByRole("button", { name: "OK" }).click();
    await page.locator(".file-panel").getByRole("textbox", { name: "Bytes per message" }).fill("64");
    await composer().getByRole("button", { name: "Start streaming" }).click();
    await page.getByTestId("file-progress").getByText("Sent").waitFor();
    // The server answers an "upload" event with the bytes it got.
    const answer = page.getByTestId("log-row").and(page.locator(".dir-received")).filter({ hasText: "uploaded" });
    await answer.waitFor();
    assert.match(await answer.textContent(), new RegExp([...clip].slice(0, 8).join(",\\s*")));
    await composer().getByRole("button", { name: "Text" }).click();
    await disconnect();
  });
});

// ------------------------------------------------------------ MQTT topic filters

describe("an MQTT topic filter with a problem", { skip: noMosquitto }, () => {
  // The field a topic filter is typed in: the tooltip it shows (the title of the element round it,
  // within its cell), whether it is marked, and whether its border is drawn in the danger colour.
  const look = (box) =>
    box.evaluate((input) => {
      const titled = input.closest("[title]");
      const probe = document.createElement("span");
      probe.style.color = "var(--danger)";
      document.body.append(probe);
      const danger = getComputedStyle(probe).color;
      probe.remove();
      return {
        tooltip: titled && titled.closest("td") === input.closest("td") ? titled.getAttribute("title") : null,
        marked: !!input.closest(".invalid"),
        red: getComputedStyle(input.closest(".var-input")).borderTopColor === danger,
      };
    });

  // Waits (a second at most) for the field to look as wanted, then compares.
  async function looks(box, want, what) {
    for (let i = 0; i < 20 && !isDeepStrictEqual(await look(box), want); i++) await new Promise((ok) => setTimeout(ok, 50));
    assert.deepEqual(await look(box), want, what);
  }

  test("marks its own field, which carries the problem as its tooltip; nothing is subscribed until it is sound", async () => {
    await openRequest("Sensors");
    await connect();
    await logNote("Subscribed to tavrel/core-c/ok/# (QoS 0)").waitFor();
    await page.getByRole("tab", { name: "Subscriptions" }).click();
    const table = page.getByRole("table", { name: "Subscriptions" });
    const fields = table.getByRole("textbox", { name: "Topic filter" });
    await fields.last().click();
    await page.keyboard.type("tavrel/core-c/t+");
    await until(async () => (await fields.count()) === 3, "the new row and a new adding row");
    const plain = { tooltip: null, marked: false, red: false };
    await looks(fields.nth(1), { tooltip: "+ and # must be a whole level, e.g. sensors/+/temp", marked: true, red: true });
    assert.deepEqual(await look(fields.nth(0)), plain, "a sound filter stays plain");
    assert.deepEqual(await look(fields.nth(2)), plain, "the adding row stays plain");
    await page.locator(".subscription-problem", { hasText: "+ and # must be a whole level, e.g. sensors/+/temp" }).waitFor();

    // Enter on a filter with a problem sends nothing to the broker.
    await fields.nth(1).press("Enter");
    await fields.nth(1).fill("tavrel/core-c/#/b");
    await looks(fields.nth(1), { tooltip: "# must be the last level, e.g. sensors/#", marked: true, red: true });
    await fields.nth(1).press("Enter");

    await fields.nth(1).fill("tavrel/core-c/fixed/+");
    await looks(fields.nth(1), plain, "a sound filter again");
    assert.equal(await page.locator(".subscription-problem").count(), 0);
    await fields.nth(1).press("Enter");
    await logNote("Subscribed to tavrel/core-c/fixed/+ (QoS 0)").waitFor();
    await table.locator('.status-dot[title="Subscribed (QoS 0)"]').nth(1).waitFor();
    await disconnect();
    for (const bad of ["tavrel/core-c/t+", "tavrel/core-c/#/b"]) assert.equal(await logNote(`Subscribed to ${bad} (`).count(), 0, bad);

    await page.keyboard.press("Control+s");
    const path = await nodePath("Sensors");
    await until(async () => (await bridge.call("request.read", { path })).mqtt?.subscriptions?.length === 2, "the saved subscriptions");
    assert.deepEqual(
      (await bridge.call("request.read", { path })).mqtt.subscriptions.map((s) => s.topic),
      ["tavrel/core-c/ok/#", "tavrel/core-c/fixed/+"],
    );
  });
});

// ------------------------------------------------------------ scenario branches

describe("a scenario's else-if branch", () => {
  test("is headed, and its step list named, by its condition, following an edit that is saved", async () => {
    await nav("Scenarios").click();
    await page
      .getByRole("tree", { name: "Scenarios" })
      .getByRole("treeitem", { name: /^Branches/ })
      .click();
    const tab = page.locator(".scenario-tab");
    await tab.locator(".runner-name", { hasText: "Branches" }).waitFor();
    const toggle = tab.locator(".step-toggle").first();
    if ((await toggle.getAttribute("aria-expanded")) !== "true") await toggle.click();
    // The branch is headed "Else if"; its list is labelled by the condition, and follows it.
    await tab.getByRole("heading", { name: "Else if", exact: true }).waitFor();
    await tab.getByRole("list", { name: "Else if {{status}} equals 200", exact: true }).waitFor({ state: "attached" });
    await tab.getByRole("textbox", { name: "Else if 1 rule 1 compared with" }).fill("404");
    await tab.getByRole("list", { name: "Else if {{status}} equals 404", exact: true }).waitFor({ state: "attached" });
    await tab.getByRole("button", { name: /^Save/ }).click();
    await until(async () => (await bridge.call("scenario.read", { id: ids.branches })).steps[0].elseIf?.[0]?.when.rules[0].to === "404", "the saved branch");
    await nav("Collection").click();
  });
});

// ------------------------------------------------------------ GraphQL subscriptions

describe("a GraphQL subscription's settings", () => {
  test("offer Repeat until, and what is set there is saved with the request", async () => {
    await openRequest("Ticker");
    await subTab("Settings").click();
    const settings = page.locator(".request-tab");
    // It is read as a subscription: the run's reading of its results is offered too.
    await settings.getByText("A run reads the subscription's results", { exact: false }).waitFor();
    await settings.getByRole("heading", { name: "Repeat until", exact: true }).waitFor();
    await settings.getByText("Repeat in collection runs: Off").click();
    await settings.getByText("Repeat in collection runs: On").waitFor();
    await settings.getByLabel("Condition").fill("pm.response.json().done === true");
    await page.keyboard.press("Control+s");
    const path = await nodePath("Ticker");
    const saved = await until(async () => (await bridge.call("request.read", { path })).settings?.repeat, "the saved repeat");
    assert.deepEqual(saved, { condition: "pm.response.json().done === true", intervalMs: 1000, timeoutMs: 30000 });
  });
});

// ------------------------------------------------------------ the load test editor

describe("the load test editor", () => {
  const loadTab = () => page.locator(".load-tab");

  test("Add requests opens a pop-over under its button; a request added there is saved with the test", async () => {
    await nav("Load tests").click();
    await page.getByRole("tree", { name: "Load tests" }).getByRole("treeitem", { name: /Smoke/ }).click();
    await loadTab().waitFor();
    const button = loadTab().getByRole("button", { name: "Add requests" });
    await button.click();
    const picker = page.getByRole("dialog", { name: "Add requests" });
    await picker.waitFor();
    const [under, over] = [await button.boundingBox(), await picker.boundingBox()];
    assert.ok(
      over.y >= under.y + under.height && over.y <= under.y + under.height + 8,
      `the pop-over starts just under its button (${under.y + under.height} → ${over.y})`,
    );
    assert.ok(Math.abs(over.x - under.x) <= 1 || over.x + over.width <= 1400 - 8, "the pop-over lines up with its button, or stays inside the window");
    assert.equal(await picker.getAttribute("aria-modal"), null, "a pop-over, not a modal dialog");
    await picker
      .getByRole("list", { name: "Requests" })
      .getByRole("button", { name: /Listed/ })
      .click();
    await picker
      .getByRole("list", { name: "Requests" })
      .getByRole("button", { name: /Listed.*Added/ })
      .waitFor();
    await page.keyboard.press("Escape");
    await picker.waitFor({ state: "detached" });
    await until(() => button.evaluate((el) => el === document.activeElement), "the focus back on Add requests");
    await loadTab()
      .getByRole("button", { name: /^Save unsaved changes/ })
      .click();
    const listed = await nodePath("Listed");
    await until(async () => (await bridge.call("load.read", { id: ids.smoke })).targets.some((t) => t.request === listed), "the saved target");
  });

  test("while it runs, the shape marks the elapsed second with a line and its time", async () => {
    const before = hits.length;
    await loadTab().getByRole("button", { name: "Start", exact: true }).click();
    // The time and the line, read together.
    const mark = () =>
      loadTab().evaluate((tab) => ({
        time: tab.querySelector('[data-testid="shape-now-time"]')?.textContent.trim() ?? null,
        x: tab.querySelector('[data-testid="shape-now"]')?.getAttribute("x1") ?? null,
      }));
    // Two stages over 2 s: one second in, the line stands halfway along the 300-wide drawing.
    const second = await until(async () => {
      const now = await mark();
      return now.time === "1 s" && now;
    }, "the elapsed second");
    assert.equal(second.x, "150.0");
    await until(async () => (await loadTab().getByTestId("shape-now").count()) === 0, "the line gone once the run ends");
    assert.ok(hits.length > before, "the run sent its requests to the server");
  });

  test("the requests, captures and stages tables carry only their own headings", async () => {
    await loadTab().getByRole("button", { name: "Captures of Echo" }).click();
    await loadTab().getByRole("button", { name: "Add capture" }).click();
    const headings = (selector) =>
      loadTab()
        .locator(selector)
        .first()
        .evaluate((table) =>
          [...table.querySelectorAll(":scope > thead > tr > th")].map(
            (th) => th.textContent.trim() || (th.querySelector("[aria-label]")?.getAttribute("aria-label") ?? ""),
          ),
        );
    assert.deepEqual(await headings("table.load-targets"), ["Request", "Values saved from the responses for the user's next requests", "Weight", "Share", ""]);
    assert.deepEqual(await headings("table.load-captures"), ["Variable", "From", "Path, header or pattern", ""]);
    const stages = await headings("table.load-stages");
    assert.deepEqual([stages[0], stages[1], stages[3]], ["#", "Duration (s)", ""]);
    assert.match(stages[2], /^Target \(.+\)$/);
    await loadTab().getByRole("textbox", { name: "Variable 1 of Echo" }).fill("orderId");
  });
});

// ------------------------------------------------------------ the collection tree

describe("the collection tree", () => {
  test("a folder carries the one folder icon, open or closed", async () => {
    await showCollection();
    const shop = treeItem("Shop");
    const icon = async () => ((await shop.locator("svg.tree-folder-icon").getAttribute("class")) ?? "").match(/lucide-folder(-open)?\b/)?.[0];
    const open = (await shop.getAttribute("aria-expanded")) === "true";
    assert.equal(await icon(), "lucide-folder");
    await shop.locator(".chevron").click();
    await until(async () => (await shop.getAttribute("aria-expanded")) === String(!open), "the folder toggled");
    assert.equal(await icon(), "lucide-folder");
    // A request row has none.
    assert.equal(await treeItem("Echo").locator("svg.tree-folder-icon").count(), 0);
  });

  test("a request dragged over a folder lights the tree and outlines the folder; the drop moves it there", async () => {
    const from = await treeItem("Loose").boundingBox();
    const to = await treeItem("Shop").boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2 - 2, { steps: 8 });
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 2 });
    await until(async () => /\bdrop-inside\b/.test((await treeItem("Shop").getAttribute("class")) ?? ""), "the folder outlined");
    assert.match(await tree().getAttribute("class"), /\bdrag-over\b/);
    assert.equal(await page.locator(".tree-row.drop-inside, .tree-row.drop-before").count(), 1, "one row marked");
    await page.mouse.up();
    await until(async () => ((await nodePath("Loose")) ?? "").startsWith("Shop/"), "Loose moved into Shop");
    assert.ok(
      readdirSync(join(ws, "requests", "Shop")).some((f) => /loose/i.test(f)),
      "the file moved on disk",
    );
    assert.doesNotMatch(await tree().getAttribute("class"), /\bdrag-over\b/);
    assert.equal(await page.locator(".tree-row.drop-inside, .tree-row.drop-before").count(), 0, "no mark left");

    // Over a request row, a line at its top: the drop goes before it, back at the top level.
    const moved = await nodePath("Loose");
    await until(async () => (await treeItem("Loose").getAttribute("data-path")) === moved, "the tree showing Loose in Shop");
    const back = await treeItem("Loose").boundingBox();
    const echo = await treeItem("Echo").boundingBox();
    await page.mouse.move(back.x + back.width / 2, back.y + back.height / 2);
    await page.mouse.down();
    await page.mouse.move(echo.x + echo.width / 2, echo.y + echo.height / 2 - 2, { steps: 8 });
    await page.mouse.move(echo.x + echo.width / 2, echo.y + echo.height / 2, { steps: 2 });
    await until(async () => /\bdrop-before\b/.test((await treeItem("Echo").getAttribute("class")) ?? ""), "the line over Echo");
    assert.equal(await page.locator(".tree-row.drop-inside, .tree-row.drop-before").count(), 1, "one row marked");
    await page.mouse.up();
    await until(async () => !((await nodePath("Loose")) ?? "Shop/").startsWith("Shop/"), "Loose back at the top level");
    assert.equal(await page.locator(".tree-row.drop-inside, .tree-row.drop-before").count(), 0, "no mark left");
  });
});

// ------------------------------------------------------------ script completion

describe("the script editor", () => {
  test("completes an expectation's chain with instanceOf, throw and satisfy", async () => {
    await showCollection();
    if ((await treeItem("Shop").getAttribute("aria-expanded")) !== "true") await treeItem("Shop").locator(".chevron").click();
    await openRequest("Listed");
    await subTab("Scripts").click();
    await page.getByRole("button", { name: /^Post-response/ }).click();
    await page.locator('.cm-content[aria-label="Post-response script"]').click();
    await page.keyboard.type("pm.expect(1).to.");
    const list = page.locator(".cm-tooltip-autocomplete");
    for (const name of ["instanceOf", "throw", "satisfy"]) await list.getByText(name, { exact: true }).waitFor();
    await list.getByText("satisfy", { exact: true }).click();
    await page.keyboard.press("Control+s");
    const path = await nodePath("Listed");
    // The save lands a moment after the key: wait for the script in the file, not just any answer.
    const saved = await until(async () => {
      const text = JSON.stringify((await bridge.call("request.read", { path })).scripts ?? {});
      return /pm\.expect\(1\)\.to\.satisfy/.test(text) ? text : null;
    }, "the saved script");
    assert.match(saved, /pm\.expect\(1\)\.to\.satisfy/);
  });
});

// ------------------------------------------------------------ the code editor's send key

describe("Enter in a code editor", () => {
  test("with Command sends the request, as with Control; with Alt as well it sends nothing and types nothing", async () => {
    await openRequest("Echo");
    await subTab("Body").click();
    const editor = page.locator('.cm-content[aria-label="Request body"]');
    await editor.click();
    let before = hits.length;
    await page.keyboard.press("Meta+Enter");
    await until(() => hits.length > before, "the request at the server");
    assert.deepEqual(hits.at(-1), { method: "POST", url: "/echo", body: "ping" });
    // The answer is in before the next key: a send under way would take Control+Enter as well.
    await until(async () => (await page.locator(".request-tab").getByRole("button", { name: "Cancel", exact: true }).count()) === 0, "the answer");
    before = hits.length;
    await page.keyboard.press("Control+Alt+Enter");
    await page.keyboard.press("Meta+Alt+Enter");
    assert.equal(await page.locator(".request-tab").getByRole("button", { name: "Cancel", exact: true }).count(), 0, "nothing under way");
    // A plain send afterwards is the only one the server sees.
    await page.keyboard.press("Control+Enter");
    await until(() => hits.length > before, "the request at the server");
    assert.equal(hits.length, before + 1);
    assert.equal(await editor.textContent(), "ping", "no line break was typed");
  });
});

// ------------------------------------------------------------ the sidebar

describe("a sidebar section this version does not know", () => {
  test("shows the history, with what the core keeps there", async () => {
    await openRequest("Echo");
    const before = hits.length;
    await page.locator(".request-tab").getByRole("button", { name: "Send", exact: true }).click();
    await until(() => hits.length > before, "the request at the server");
    await page.evaluate(() => {
      const ui = JSON.parse(localStorage.getItem("tv:ui") ?? "{}");
      localStorage.setItem("tv:ui", JSON.stringify({ ...ui, sidebarTab: "a-section-from-a-later-version" }));
    });
    await page.reload();
    await page.locator(".sidebar-head", { hasText: "History" }).waitFor();
    await page.locator(`.sidebar .history-url[title="http://127.0.0.1:${http.address().port}/echo"]`).first().waitFor();
    await nav("Collection").click();
    await tree().waitFor();
  });
});

// ------------------------------------------------------------ DNS queries

describe("a DNS query", () => {
  const lastQuery = () => asked.filter((c) => c.method === "dns.query").at(-1);

  test("from a saved request names the request's path; from the lookup tool, none", async () => {
    await openRequest("Names");
    const before = questions;
    await page.locator(".request-tab").getByRole("button", { name: "Query", exact: true }).click();
    await page.locator(".request-tab .dns-response").getByText("NOERROR", { exact: true }).waitFor();
    assert.equal(questions, before + 1, "the resolver got the question");
    assert.equal(lastQuery().params.path, await nodePath("Names"));

    await nav("Tools").click();
    await page
      .getByRole("list", { name: "Tools" })
      .getByRole("button", { name: /^DNS lookup/ })
      .click();
    const tool = page.locator(".dns-lookup");
    await tool.getByRole("radio", { name: "Custom…" }).click();
    await tool.getByRole("textbox", { name: "DNS server" }).fill(`127.0.0.1:${resolver.address().port}`);
    const name = tool.getByRole("textbox", { name: "Name to look up" });
    await name.fill("www.example.test");
    await name.press("Enter");
    await tool.locator(".dns-result").getByText("NOERROR", { exact: true }).waitFor();
    assert.equal(questions, before + 2);
    assert.equal(lastQuery().params.path, null);
  });
});

test("the page logged no errors", () => {
  assert.deepEqual(suite.problems, []);
});
