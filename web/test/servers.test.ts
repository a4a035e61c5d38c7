import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RunningServer, ServerEntry, TrafficEntry } from "../src/wire/generated";
import type { ServerKind } from "../src/lib/servers";
import {
  bodyLanguage,
  dnsCommands,
  counterLine,
  dnsNameProblem,
  dnsValueProblem,
  filterServers,
  filterTraffic,
  firstFreePort,
  hostPort,
  mergeLog,
  moveItem,
  newRoute,
  parseHex,
  pathParamNames,
  payloadPreview,
  relayTargetProblem,
  selectedRouteIndex,
  serverKinds,
  serverTemplate,
  selectionAfterMove,
  selectionAfterRemove,
  statusHasNoBody,
  stdioCommand,
} from "../src/lib/servers";
import { routeTemplateNames } from "../src/ui/servers/HttpMockEditor";
import { forwardingChoice } from "../src/ui/servers/OtherMockEditors";
import { appendRoutes } from "../src/ui/servers/ServerView";
import { newServerMenu } from "../src/ui/servers/ServersPane";
import { dialogSlot, answerDialog } from "../src/lib/vocab";
import {
  applyToRunning,
  flushServerEntries,
  handleServerEvent,
  logOf,
  refreshRunning,
  resetServerStore,
  serverStore,
  startServer,
  stopAllQuestion,
  wireServers,
} from "../src/state/servers";
import { toastStore } from "../src/state/toasts";
import { workspaceStore } from "../src/state/workspace";
import { deferred, fakeBridge, flush } from "./fakeBridge";
import { dispatchEvent } from "../src/bridge/events";

describe("DNS value and name checks", () => {
  it.each([
    ["A", "127.0.0.1", null],
    ["A", "10.0.0.256", "An IPv4 address, e.g. 127.0.0.1"],
    ["A", "10.0.0.255", null],
    ["A", "1.2.3", "An IPv4 address, e.g. 127.0.0.1"],
    ["A", "   ", null],
    ["AAAA", "::1", null],
    ["AAAA", "fe80::1%eth0", "An IPv6 address, e.g. ::1"],
    ["AAAA", "127.0.0.1", "An IPv6 address, e.g. ::1"],
    ["MX", "10 mail.tavrel.test", null],
    ["MX", "mail.tavrel.test", "Preference and host, e.g. 10 mail.tavrel.test"],
    ["SRV", "10 5 5060 sip.tavrel.test", null],
    ["SRV", "10 5 sip.tavrel.test", "Priority, weight, port and target, e.g. 10 5 5060 sip.tavrel.test"],
    ["CAA", '0 issue "letsencrypt.org"', null],
    ["CAA", "0 issue", "Flags, tag and value, e.g. 0 issue letsencrypt.org"],
    ["TXT", "anything at all", null],
  ])("%s %s", (type, value, expected) => {
    expect(dnsValueProblem(type, value)).toBe(expected);
  });

  it.each([
    ["*", null],
    ["*.tavrel.test", null],
    ["*.", "A wildcard must be the first label, e.g. *.tavrel.test"],
    ["*.a", null],
    ["a.*.tavrel.test", "A wildcard must be the first label, e.g. *.tavrel.test"],
    ["*.a.*", "A wildcard must be the first label, e.g. *.tavrel.test"],
    ["my host", "Names cannot contain spaces"],
    ["", null],
  ])("name %s", (name, expected) => {
    expect(dnsNameProblem(name)).toBe(expected);
  });
});

describe("a running server's host and port", () => {
  it.each([
    ["http://127.0.0.1:3000", "127.0.0.1", "3000"],
    ["[::1]:53", "::1", "53"],
    [":3000", "", "3000"],
    ["localhost", "localhost", ""],
  ])("%s", (url, host, port) => {
    expect(hostPort(url)).toEqual({ host, port });
  });
});

describe("a server's counter line", () => {
  const stats = (requests: number, errors: number) => ({ connectionsOpen: 0, connectionsTotal: 0, requests, bytesIn: 0, bytesOut: 0, errors });
  it.each([
    ["http", 1, "1 request"],
    ["http", 2, "2 requests"],
    ["dns", 1, "1 query"],
    ["dns", 0, "0 queries"],
  ])("a %s server that answered %d reads %s", (kind, requests, words) => {
    expect(counterLine(kind, stats(requests, 0), String).text.split(" · ")).toContain(words);
  });
  it("names errors from the first", () => {
    expect(counterLine("http", stats(1, 0), String).errors).toBeNull();
    expect(counterLine("http", stats(1, 1), String).errors).not.toBeNull();
  });
});

describe("relay target check", () => {
  it.each([
    ["127.0.0.1:5432", null],
    ["tls://[::1]:5432", null],
    ["TCP://db.internal:5432", null],
    ["::1:5432", "Put IPv6 addresses in brackets, e.g. [::1]:5432"],
    ["localhost", "Add the port, e.g. localhost:5432"],
    ["localhost:0", "Add the port, e.g. localhost:5432"],
    ["localhost:1", null],
    ["localhost:65535", null],
    ["localhost:65536", "Add the port, e.g. localhost:5432"],
    ["::5432", "Put IPv6 addresses in brackets, e.g. [::1]:5432"],
    ["localhost:70000", "Add the port, e.g. localhost:5432"],
    ["http://x:80/path", "Enter host:port, e.g. 127.0.0.1:5432"],
    ["my host:80", "Enter host:port, e.g. 127.0.0.1:5432"],
    ["", null],
  ])("%s", (target, expected) => {
    expect(relayTargetProblem(target)).toBe(expected);
  });
});

describe("commands shown for running servers", () => {
  it("dig and nslookup ask the first address record, a wildcard as test.", () => {
    expect(dnsCommands("dns://127.0.0.1:1053", [{ name: "*.shop.tavrel.test", type: "A", value: "127.0.0.1" }])).toEqual({
      unix: "dig @127.0.0.1 -p 1053 test.shop.tavrel.test",
      windows: "nslookup -port=1053 test.shop.tavrel.test 127.0.0.1",
    });
    expect(dnsCommands("[::1]:53", [{ name: "txt.tavrel.test.", type: "TXT" }]).unix).toBe("dig @::1 -p 53 txt.tavrel.test");
  });

  it("the stdio command line quotes what a shell would split", () => {
    expect(stdioCommand("/home/me/My APIs", "Weather")).toBe("tavrel serve '/home/me/My APIs' Weather --stdio");
    expect(stdioCommand(null, "it's")).toBe("tavrel serve '<workspace>' 'it'\\''s' --stdio");
  });
});

describe("route list rules", () => {
  it("a new route takes the first free /new path", () => {
    expect(newRoute([{ path: "/new" }, { path: " /new-2 " }]).path).toBe("/new-3");
    expect(newRoute([]).path).toBe("/new");
  });

  it.each([
    [99, false],
    [100, true],
    [199, true],
    [200, false],
    [203, false],
    [204, true],
    [205, false],
    [303, false],
    [304, true],
    [305, false],
  ])("a reply with status %d has no body: %s", (status, none) => {
    expect(statusHasNoBody(status)).toBe(none);
  });

  it("selection follows removes and moves", () => {
    expect(selectedRouteIndex("route:7", 3)).toBe(2);
    expect(selectedRouteIndex("docs", 3)).toBe(0);
    expect(selectedRouteIndex("route:1", 0)).toBe(-1);
    expect(selectionAfterRemove(2, 2)).toBe(1); // the selected last of three
    expect(selectionAfterRemove(2, 0)).toBe(1); // a route above the selection
    expect(selectionAfterRemove(0, 1)).toBe(0);
    expect(selectionAfterRemove(0, 0)).toBe(0); // the selected first, removed
    expect(selectionAfterRemove(1, 0)).toBe(0);
    expect(moveItem(["a", "b", "c", "d"], 0, 2)).toEqual(["b", "c", "a", "d"]);
    expect(moveItem(["a", "b"], 5, 0)).toEqual(["a", "b"]);
    expect(moveItem(["a", "b"], -1, 0)).toEqual(["a", "b"]);
    expect(selectionAfterMove(0, -1, 1, 2)).toBe(0);
    expect(selectionAfterMove(0, 0, 2, 4)).toBe(2); // the moved route stays selected
    expect(selectionAfterMove(1, 0, 2, 4)).toBe(0); // one between shifts toward the old place
    expect(selectionAfterMove(1, 3, 0, 4)).toBe(2);
    expect(selectionAfterMove(3, 0, 1, 4)).toBe(3);
  });

  it("path parameters and template names come from the route", () => {
    expect(pathParamNames("/users/:id/files/{name}.json/*")).toEqual(["id", "name", "*"]);
    expect(pathParamNames("/a/:from::to/{{x}}/{open")).toEqual(["from::to"]);
    expect(
      routeTemplateNames({
        path: "/u/:id",
        matchQuery: [{ key: " q ", value: "" }],
        matchHeaders: [{ key: "X-Team", value: "" }],
        matchJson: "$.items[0]['a b'] == 1",
      }),
    ).toEqual([
      "request.method",
      "request.path",
      "request.url",
      "request.body",
      "request.json",
      "request.params.id",
      "request.query.q",
      "request.headers.x-team",
      "request.json.items[0]['a b']",
    ]);
  });

  it("the body language comes from the content type, else from the body", () => {
    expect(bodyLanguage("application/problem+json", "<x>")).toBe("json");
    expect(bodyLanguage("", "  [1]")).toBe("json");
    expect(bodyLanguage("", "<!DOCTYPE html><p>")).toBe("html");
    expect(bodyLanguage("", "<feed/>")).toBe("xml");
    expect(bodyLanguage("text/plain", "{}")).toBe("text");
  });

  it("routes from the traffic panel are appended and the first new one selected", () => {
    const { draft, section } = appendRoutes({ kind: "http" }, [{ path: "/a" }, { path: "/b" }]);
    expect(draft.http?.routes?.map((r) => r.path)).toEqual(["/a", "/b"]);
    expect(section).toBe("route:0");
    expect(appendRoutes(draft, [{ path: "/c" }]).section).toBe("route:2");
  });

  it("the DNS forwarding choice follows the upstream text", () => {
    expect(forwardingChoice("System", false)).toBe("system");
    expect(forwardingChoice("9.9.9.9", false)).toBe("server");
    expect(forwardingChoice("", true)).toBe("server");
    expect(forwardingChoice(undefined, false)).toBe("none");
  });
});

const entry = (id: number, over: Partial<TrafficEntry> = {}): TrafficEntry => ({
  id,
  timestamp: 0,
  kind: "data",
  conn: null,
  peer: null,
  direction: null,
  summary: "",
  text: null,
  base64: null,
  size: 0,
  truncated: false,
  http: null,
  ...over,
});

describe("traffic", () => {
  it("filters literally, and #n names a connection", () => {
    const log = [entry(1, { conn: 3, text: "hello" }), entry(2, { summary: "a+b" }), entry(3, { summary: "aab" }), entry(4, { peer: "127.0.0.1:5000" })];
    expect(filterTraffic(log, "#3").map((e) => e.id)).toEqual([1]);
    expect(filterTraffic(log, "a+b").map((e) => e.id)).toEqual([2]);
    expect(filterTraffic(log, "HELLO").map((e) => e.id)).toEqual([1]);
    expect(filterTraffic(log, ":5000").map((e) => e.id)).toEqual([4]);
    expect(filterTraffic(log, "  ")).toHaveLength(4);
  });

  it("binary payloads preview as hex pairs, text stops at 300 characters", () => {
    expect(payloadPreview(entry(1, { base64: btoa("\x00\xffAB") }))).toBe("00 ff 41 42");
    expect(payloadPreview(entry(1, { base64: btoa("x".repeat(400)) })).split(" ")).toHaveLength(300);
    expect(payloadPreview(entry(1, { text: "y".repeat(500) }))).toHaveLength(300);
  });

  it("hex as typed", () => {
    expect(Array.from(parseHex("48 65,0x6C:6c 6F") ?? [])).toEqual([0x48, 0x65, 0x6c, 0x6c, 0x6f]);
    expect(parseHex("4g")).toBeNull();
    expect(parseHex("486")).toBeNull();
  });

  it("merging keeps one of each id, in order, the last 5000", () => {
    const merged = mergeLog([entry(5), entry(7)], [entry(6), entry(5), entry(1)]);
    expect(merged.map((e) => e.id)).toEqual([1, 5, 6, 7]);
    const big = mergeLog(
      Array.from({ length: 5000 }, (_, i) => entry(i + 10)),
      [entry(1)],
    );
    expect(big).toHaveLength(5000);
    expect(big[0].id).toBe(10);
  });

  it("the new-server menu has each kind with its own icon, in order, then the OpenAPI entry", () => {
    expect(new Set(serverKinds.map((k) => k.icon)).size).toBe(serverKinds.length);
    const menu = newServerMenu();
    const kinds = menu.slice(0, serverKinds.length);
    expect(kinds.map((e) => ("label" in e ? e.label : null))).toEqual(serverKinds.map((k) => k.label));
    for (const e of kinds) expect("icon" in e && e.icon).toBeTruthy();
    expect(menu.slice(serverKinds.length).map((e) => ("label" in e ? e.label : "—"))).toEqual(["—", "Mock from OpenAPI…"]);
  });

  it("a new server takes the first free port; the list filters on name or port", () => {
    expect(firstFreePort("http", [{ port: 3000 }, { port: 3001 }])).toBe(3002);
    const from = (last: number) => Array.from({ length: last - 2999 }, (_, i) => ({ port: 3000 + i }));
    expect(firstFreePort("http", from(65534))).toBe(65535);
    expect(firstFreePort("http", from(65535))).toBe(65535);
    const row = { host: "127.0.0.1", tls: false, seq: 0, autoStart: false };
    const list: ServerEntry[] = [
      { ...row, id: "a", name: "Orders 30", kind: "http", port: 8080 },
      { ...row, id: "b", name: "Chat", kind: "websocket", port: 3001 },
      { ...row, id: "c", name: "DNS", kind: "dns", port: 53 },
    ];
    expect(filterServers(list, " 30 ").map((s) => s.id)).toEqual(["a", "b"]);
  });
});

// ------------------------------------------------------------ the store against a fake core

const ws = "/tmp/ws";
const running = (over: Partial<RunningServer> = {}): RunningServer => ({
  runId: "r1",
  workspacePath: ws,
  workspaceName: "ws",
  serverId: "s1",
  name: "Mock API",
  kind: "http",
  url: "http://127.0.0.1:3000",
  host: "127.0.0.1",
  port: 3000,
  tls: false,
  startedAt: 0,
  stats: { connectionsOpen: 0, connectionsTotal: 0, requests: 0, bytesIn: 0, bytesOut: 0, errors: 0 },
  ...over,
});

describe("server store", () => {
  beforeEach(() => {
    resetServerStore();
    toastStore.setState({ toasts: [] });
    dialogSlot.setState({ current: null });
    workspaceStore.setState({ info: { path: ws } as never });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it("pressing Start twice quickly sends one server.start", async () => {
    const answer = deferred<unknown>();
    const calls = fakeBridge({ "server.start": () => answer.promise, "server.log": () => [] });
    const first = startServer("s1", { name: "Mock API" });
    const second = startServer("s1", { name: "Mock API" });
    await flush();
    answer.resolve(running());
    expect(await first).toBe(true);
    expect(await second).toBe(false);
    expect(calls.filter((c) => c.method === "server.start")).toHaveLength(1);
    expect(serverStore.getState().running.map((r) => r.runId)).toEqual(["r1"]);
    expect(serverStore.getState().busy).toEqual({});
  });

  it("a failed start names the server, and an already running one refreshes the list", async () => {
    const calls = fakeBridge({
      "server.start": () => {
        throw { code: "conflict", message: "Server is Already Running", networkKind: null };
      },
      "server.running": () => [running()],
      "server.log": () => [],
    });
    expect(await startServer("s1", { name: "Orders" })).toBe(false);
    await flush();
    expect(toastStore.getState().toasts[0]).toMatchObject({ tone: "error", title: 'Could not start "Orders"' });
    expect(calls.map((c) => c.method)).toContain("server.running");
    expect(serverStore.getState().running).toHaveLength(1);
  });

  it("entries arriving while the backlog loads appear once, in id order", async () => {
    const backlog = deferred<unknown>();
    fakeBridge({ "server.start": () => running(), "server.log": () => backlog.promise });
    await startServer("s1", { name: "Mock API" });
    handleServerEvent("r1", { type: "traffic", entry: entry(3) });
    handleServerEvent("r1", { type: "traffic", entry: entry(4) });
    flushServerEntries();
    backlog.resolve([entry(1), entry(2), entry(3)]);
    await flush();
    await flush();
    handleServerEvent("r1", { type: "traffic", entry: entry(2) });
    handleServerEvent("r1", { type: "traffic", entry: entry(5) });
    flushServerEntries();
    expect(logOf(serverStore.getState(), "s1").map((e) => e.id)).toEqual([1, 2, 3, 4, 5]);
  });

  it("a stop event removes the run and shows its error; stats replace the counters", async () => {
    fakeBridge({ "server.start": () => running(), "server.log": () => [] });
    await startServer("s1", { name: "Mock API" });
    const stats = { connectionsOpen: 1, connectionsTotal: 2, requests: 3, bytesIn: 4, bytesOut: 5, errors: 0 };
    handleServerEvent("r1", { type: "stats", stats });
    expect(serverStore.getState().running[0].stats).toEqual(stats);
    handleServerEvent("r1", { type: "stopped", error: "port taken" });
    expect(serverStore.getState().running).toEqual([]);
    expect(toastStore.getState().toasts[0]).toMatchObject({ title: "Mock API stopped", detail: "port taken" });
  });

  it("server events from the event stream reach the store, alone or in a batch", async () => {
    fakeBridge({ "server.list": () => [], "server.running": () => [running()], "server.log": () => [] });
    wireServers();
    await refreshRunning();
    await flush();
    expect(serverStore.getState().running.map((r) => r.runId)).toEqual(["r1"]);
    const stats = { connectionsOpen: 0, connectionsTotal: 1, requests: 1, bytesIn: 10, bytesOut: 20, errors: 0 };
    dispatchEvent({ type: "server", runId: "r1", event: { type: "stats", stats } });
    expect(serverStore.getState().running[0].stats).toEqual(stats);
    dispatchEvent({
      type: "batch",
      events: [
        { type: "server", runId: "r1", event: { type: "traffic", entry: entry(7, { summary: "GET /a" }) } },
        { type: "server", runId: "r1", event: { type: "stopped", error: null } },
      ],
    });
    flushServerEntries();
    expect(logOf(serverStore.getState(), "s1").map((e) => e.summary)).toEqual(["GET /a"]);
    expect(serverStore.getState().running).toEqual([]);
    expect(toastStore.getState().toasts).toEqual([]);
  });

  it("server.update: applied renames the run; not applied answers false; a failure is shown and answers null", async () => {
    let answer: () => unknown = () => ({ applied: true });
    fakeBridge({ "server.start": () => running(), "server.log": () => [], "server.update": () => answer() });
    await startServer("s1", { name: "Mock API" });
    expect(await applyToRunning("s1", { name: "Renamed" })).toBe(true);
    expect(serverStore.getState().running[0].name).toBe("Renamed");
    answer = () => ({ applied: false });
    expect(await applyToRunning("s1", { name: "Again" })).toBe(false);
    expect(serverStore.getState().running[0].name).toBe("Renamed");
    answer = () => {
      throw { code: "badRequest", message: "port 70000 is out of range", networkKind: null };
    };
    expect(await applyToRunning("s1", { name: "Again" })).toBeNull();
    expect(serverStore.getState().running[0].name).toBe("Renamed");
    expect(toastStore.getState().toasts.at(-1)).toMatchObject({ tone: "error", detail: "port 70000 is out of range" });
    expect(await applyToRunning("other", { name: "x" })).toBe(true);
  });

  it("stopping all names the servers of other workspaces", () => {
    const q = stopAllQuestion([running(), running({ runId: "r2" }), running({ runId: "r3", workspacePath: "/else" })], ws);
    expect(q).toEqual({ title: "Stop 3 servers?", message: "Their clients are disconnected, including a server of another workspace." });
    expect(stopAllQuestion([running(), running({ runId: "r2" })], ws).message).toBe("Their clients are disconnected.");
    void answerDialog;
  });
});

// A new server of each kind starts from a sample of its own kind, and holds no other kind's.
describe("new server samples", () => {
  const sections = ["http", "sse", "dns", "proxy", "socketio", "mcp"];
  const own: Record<ServerKind, string | null> = {
    http: "http",
    mcp: "mcp",
    websocket: null,
    socketio: "socketio",
    sse: "sse",
    tcp: null,
    udp: null,
    dns: "dns",
    tcpProxy: "proxy",
  };
  it.each(Object.entries(own))("%s holds the section %s", (kind, section) => {
    const t = serverTemplate(kind as ServerKind, "S", 9000) as Record<string, unknown>;
    expect(t).toMatchObject({ name: "S", kind, host: "127.0.0.1", port: 9000 });
    expect(sections.filter((key) => key in t)).toEqual(section ? [section] : []);
  });
  it("every kind offered has a sample", () => {
    expect(serverKinds.map((k) => k.kind).sort()).toEqual(Object.keys(own).sort());
  });
});
