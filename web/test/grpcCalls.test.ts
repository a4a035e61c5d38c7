import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyGrpcEvents, grpcCalls, grpcCancel, grpcSendHandler, provideServicesLookup } from "../src/state/grpc";
import { defaultDraft } from "../src/state/requests";
import { getTab, leaveWorkspace, newRequestTab, type RequestTab } from "../src/state/tabs";
import type * as wire from "../src/wire/generated";
import { fakeBridge, flush } from "./fakeBridge";

const method = (clientStreaming: boolean, serverStreaming: boolean) => ({
  name: "M",
  path: "p.S/M",
  inputType: "p.In",
  outputType: "p.Out",
  clientStreaming,
  serverStreaming,
});

const timing: wire.Timing = { redirectMs: 0, dnsMs: 0, connectMs: 1, tlsMs: 0, ttfbMs: 2, downloadMs: 0, totalMs: 3 };
// What the core answers, in the generated wire types.
const started = (remoteAddr: string | null): wire.GrpcStartResult => ({
  opened: { remoteAddr, tls: null, timing, requestHeaders: [{ name: "te", value: "trailers" }] },
  method: { ...method(true, true), example: "{}" },
  unresolved: ["token"],
});
const invoked = (messages: wire.GrpcMessage[]): wire.GrpcInvokeResult => ({
  status: { code: 0, name: "OK", message: "", details: null, local: false },
  messages,
  headers: [{ name: "content-type", value: "application/grpc" }],
  trailers: [{ name: "x-t", value: "1" }],
  timing,
  remoteAddr: "127.0.0.1:1",
  tls: null,
  requestHeaders: [{ name: "te", value: "trailers" }],
  warnings: ["bad bytes"],
  unresolved: [],
});

beforeEach(() => leaveWorkspace());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function tab(): RequestTab {
  const id = newRequestTab({ ...defaultDraft("grpc"), url: "grpc://127.0.0.1:1", method: "p.S/M" });
  return getTab(id) as RequestTab;
}

describe("gRPC calls", () => {
  it("a server stream gathers its messages from events and ends the send with them", async () => {
    provideServicesLookup(async () => [{ name: "p.S", methods: [method(false, true)] }]);
    const calls = fakeBridge({ "grpc.start": () => started("127.0.0.1:1") });
    const t = tab();
    const sending = grpcSendHandler(t);
    await flush();
    await flush();
    const call = grpcCalls.getState()[t.id];
    expect(call.streaming).toBe(true);
    expect(calls.map((c) => c.method)).toEqual(["grpc.start"]);
    expect(call).toMatchObject({ remoteAddr: "127.0.0.1:1", requestHeaders: [{ name: "te", value: "trailers" }], unresolved: ["token"] });
    expect(call.method?.clientStreaming).toBe(true);
    applyGrpcEvents([
      { sessionId: call.id, event: { type: "message", message: { direction: "sent", json: '{"n": 1}', size: 2, timestamp: 1 } } },
      { sessionId: call.id, event: { type: "message", message: { direction: "received", json: '{"n": 2}', size: 2, timestamp: 2 } } },
      {
        sessionId: call.id,
        event: {
          type: "end",
          status: { code: 0, name: "OK", message: "", details: null, local: false },
          trailers: [],
          timing: { redirectMs: null, dnsMs: null, connectMs: 1, tlsMs: null, ttfbMs: 2, downloadMs: null, totalMs: 3 },
        },
      },
    ]);
    const { result } = await sending;
    expect(result).toMatchObject({ status: { code: 0, name: "OK" }, messages: [{ n: 1 }, { n: 2 }] });
    expect(grpcCalls.getState()[t.id].state).toBe("ended");
    expect(grpcCalls.getState()[t.id].messages.map((m) => [m.direction, m.at])).toEqual([
      ["sent", 1],
      ["received", 2],
    ]);
  });

  it("keeps a call's latest 20 notes and 20 errors", async () => {
    provideServicesLookup(async () => [{ name: "p.S", methods: [method(false, true)] }]);
    fakeBridge({ "grpc.start": () => started("127.0.0.1:1") });
    const t = tab();
    void grpcSendHandler(t);
    await flush();
    await flush();
    const id = grpcCalls.getState()[t.id].id;
    applyGrpcEvents(
      Array.from({ length: 21 }, (_, i) => [
        { sessionId: id, event: { type: "info", text: `note ${i}`, timestamp: null } as wire.GrpcEvent },
        { sessionId: id, event: { type: "error", message: `error ${i}` } as wire.GrpcEvent },
      ]).flat(),
    );
    const call = grpcCalls.getState()[t.id];
    expect(call.notes).toHaveLength(20);
    expect(call.notes[0]).toBe("note 1");
    expect(call.errors).toHaveLength(20);
    expect(call.errors[0]).toBe("error 1");
  });

  it("a method the services do not name is called as unary", async () => {
    provideServicesLookup(async () => null);
    const record = (json: string, timestamp: number) => ({ direction: "received" as const, json, size: json.length, timestamp });
    const calls = fakeBridge({ "grpc.invoke": () => invoked([record('{"a": 1}', 5), record('{"a": 2}', 6)]) });
    const t = tab();
    await grpcSendHandler(t);
    expect(calls.map((c) => c.method)).toEqual(["grpc.invoke"]);
    expect(grpcCalls.getState()[t.id].messages.map((m) => [m.json, m.at])).toEqual([
      [{ a: 1 }, 5],
      [{ a: 2 }, 6],
    ]);
    expect(grpcCalls.getState()[t.id]).toMatchObject({
      state: "ended",
      status: { code: 0, name: "OK", details: null },
      headers: [{ name: "content-type", value: "application/grpc" }],
      trailers: [{ name: "x-t", value: "1" }],
      requestHeaders: [{ name: "te", value: "trailers" }],
      remoteAddr: "127.0.0.1:1",
      errors: ["bad bytes"],
      notes: [],
    });
  });

  it.each([
    ["a unary call", false, "grpc.invoke"],
    ["a stream", true, "grpc.start"],
  ])("%s that fails ends, and the failure is the send's", async (_, streams, rpc) => {
    provideServicesLookup(async () => [{ name: "p.S", methods: [method(false, streams)] }]);
    fakeBridge({
      [rpc]: () => {
        throw { code: "network", message: "connection refused", networkKind: "connect" };
      },
    });
    const t = tab();
    await expect(grpcSendHandler(t)).rejects.toMatchObject({ message: "connection refused" });
    expect(grpcCalls.getState()[t.id].state).toBe("ended");
  });

  it("a cancelled stream whose end never comes shows CANCELLED, set by Tavrel, after 3 s", async () => {
    vi.useFakeTimers();
    provideServicesLookup(async () => [{ name: "p.S", methods: [method(true, true)] }]);
    fakeBridge({ "grpc.start": () => started(null), "grpc.cancel": () => null, "http.cancel": () => null });
    const t = tab();
    const sending = grpcSendHandler(t);
    await vi.advanceTimersByTimeAsync(10);
    grpcCancel(t.id);
    await vi.advanceTimersByTimeAsync(3000);
    await sending;
    expect(grpcCalls.getState()[t.id].status).toEqual({ code: 1, name: "CANCELLED", message: "Cancelled", details: null, local: true });
  });
});
