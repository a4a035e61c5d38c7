// The client's calls take their names, params and results from the back end's method table
// (wire.RpcMethods). The type checks below are checked by `tsc`: each `@ts-expect-error` fails
// the check when the call it marks compiles.
import { afterEach, describe, expect, expectTypeOf, it, vi } from "vitest";
import { apiClient, type RpcParams, type RpcResult } from "../src/bridge/api";
import type * as wire from "../src/wire/generated";
import { fakeBridge } from "./fakeBridge";

describe("the rpc client's types", () => {
  it("come from the method table by name", () => {
    expectTypeOf<RpcParams<"http.send">>().toEqualTypeOf<wire.SendParams>();
    expectTypeOf<RpcResult<"http.send">>().toEqualTypeOf<wire.HttpSendResult>();
    expectTypeOf<RpcResult<"workspace.current">>().toEqualTypeOf<wire.WorkspaceView | null>();
    expectTypeOf(apiClient.appInfo).returns.resolves.toEqualTypeOf<wire.AppInfo>();
    expectTypeOf(apiClient.send).returns.resolves.toEqualTypeOf<wire.HttpSendResult>();
    expectTypeOf<RpcParams<"fileStream.start">>().toEqualTypeOf<wire.FileStreamStartParams>();
    expectTypeOf<RpcResult<"tools.tlsInspect">>().toEqualTypeOf<wire.TlsInspection>();
    // A method that answers nothing answers null.
    expectTypeOf<RpcResult<"ws.send">>().toEqualTypeOf<null>();
    expectTypeOf<RpcParams<"scenario.create">>().toEqualTypeOf<wire.ScenarioCreateParams>();
    expectTypeOf<RpcParams<"server.create">>().toEqualTypeOf<wire.ServerCreateParams>();
  });

  it("refuse a method not in the table and params of another type", () => {
    const neverCalled = () => {
      // @ts-expect-error: not a method of the table
      void apiClient.call("http.sendAll", {});
      // @ts-expect-error: names are case-sensitive
      void apiClient.call("HTTP.send", {});
      // @ts-expect-error: "http.send" needs its params
      void apiClient.call("http.send");
      // @ts-expect-error: a path is not what "http.send" reads
      void apiClient.call("http.send", { path: "/x" });
      // @ts-expect-error: a member of the wrong type
      void apiClient.call("workspace.open", { path: 7 });
      // @ts-expect-error: "app.info" reads no params
      void apiClient.call("app.info", { verbose: true });
      // @ts-expect-error: a new scenario needs its record
      void apiClient.call("scenario.create", { folder: "f" });
      // @ts-expect-error: "folder" says whether the id is a folder's, not which folder
      void apiClient.call("scenario.move", { id: "a.yaml", folder: "f", parent: "", index: null });
      // @ts-expect-error: a gRPC chunk names the field that carries the bytes as "field"
      void apiClient.fileStreamStart({ connId: "c", path: "/f", chunkSize: 1, intervalMs: 1, message: { type: "grpc", chunkField: "a" } });
      // @ts-expect-error: a Socket.IO event's arguments are JSON text
      void apiClient.socketSend("c", { type: "emit", event: "e", args: [], ack: false });
      const request = {} as wire.Request;
      void apiClient.call("dns.query", { requestId: "q", request });
      // @ts-expect-error: "dns.query" reads the request and its id alone; the DNS client adds the saved path itself
      void apiClient.call("dns.query", { requestId: "q", request, path: null });
    };
    expect(neverCalled).toBeTypeOf("function");
  });
});

describe("the rpc client's calls", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("send the table's name with the params given, or an empty object", async () => {
    const calls = fakeBridge({ "app.info": () => ({ version: "1" }), "workspace.open": () => null });
    await apiClient.call("app.info");
    await apiClient.openWorkspace("/w");
    expect(calls).toEqual([
      { method: "app.info", params: {} },
      { method: "workspace.open", params: { path: "/w" } },
    ]);
  });
});
