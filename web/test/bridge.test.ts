import { afterEach, describe, expect, it, vi } from "vitest";
import { callRpc, RpcError, toRpcError } from "../src/bridge/rpc";
import { dispatchEvent, onApiEvent } from "../src/bridge/events";

describe("toRpcError", () => {
  const cases: [string, unknown, { code: string; message: string; kind: string | null | "absent" }][] = [
    ["plain text from the shell", "invalid args", { code: "internal", message: "invalid args", kind: null }],
    ["record without networkKind", { code: "notFound", message: "gone" }, { code: "notFound", message: "gone", kind: "absent" }],
    ["record with null networkKind", { code: "x", message: "m", networkKind: null }, { code: "x", message: "m", kind: null }],
    ["record with a kind", { code: "network", message: "m", networkKind: "dns" }, { code: "network", message: "m", kind: "dns" }],
    ["Error object", new Error("boom"), { code: "internal", message: "boom", kind: null }],
    ["number", 42, { code: "internal", message: "42", kind: null }],
  ];
  for (const [name, input, want] of cases) {
    it(name, () => {
      const e = toRpcError(input);
      expect(e).toBeInstanceOf(RpcError);
      expect(e.code).toBe(want.code);
      expect(e.message).toBe(want.message);
      if (want.kind === "absent") expect("networkKind" in e).toBe(false);
      else expect(e.networkKind).toBe(want.kind);
    });
  }
  it("returns an RpcError unchanged", () => {
    const e = new RpcError("a", "b", null);
    expect(toRpcError(e)).toBe(e);
  });
});

describe("callRpc in browser mode", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("posts method and an empty params object with the bridge header", async () => {
    const fetchMock = vi.fn(async () => new Response(JSON.stringify({ result: { ok: 1 } }), { status: 200 }));
    vi.stubGlobal("fetch", fetchMock);
    await expect(callRpc("app.info")).resolves.toEqual({ ok: 1 });
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("/bridge/rpc");
    expect((init.headers as Record<string, string>)["x-tavrel-bridge"]).toBe("1");
    expect(JSON.parse(init.body as string)).toEqual({ method: "app.info", params: {} });
  });

  it("rejects with the error record, or with Bridge error and the status", async () => {
    vi.stubGlobal("fetch", async () => new Response(JSON.stringify({ error: { code: "notAWorkspace", message: "no", networkKind: null } })));
    await expect(callRpc("workspace.open", { path: "/x" })).rejects.toMatchObject({ code: "notAWorkspace", message: "no" });
    vi.stubGlobal("fetch", async () => new Response("oops", { status: 500 }));
    await expect(callRpc("x")).rejects.toMatchObject({ code: "internal", message: "Bridge error 500", networkKind: null });
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Failed to fetch");
    });
    await expect(callRpc("x")).rejects.toMatchObject({ code: "internal", message: "Failed to fetch" });
  });
});

describe("event bus", () => {
  it("unpacks nested batches in order and survives throwing or leaving handlers", () => {
    vi.stubGlobal("WebSocket", undefined);
    const seen: string[] = [];
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const offA = onApiEvent((e) => {
      seen.push(`a:${e.type}`);
      offA();
    });
    const offB = onApiEvent(() => {
      throw new Error("bad");
    });
    const offC = onApiEvent((e) => seen.push(`c:${e.type}`));
    dispatchEvent({ type: "batch", events: [{ type: "one" }, { type: "batch", events: [{ type: "two" }] }, { type: "three" }] });
    expect(seen).toEqual(["a:one", "c:one", "c:two", "c:three"]);
    expect(errors).toHaveBeenCalledWith("event handler failed", expect.any(Error));
    offB();
    offC();
    errors.mockRestore();
    vi.unstubAllGlobals();
  });
});
