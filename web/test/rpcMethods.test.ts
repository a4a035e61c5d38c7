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
    // A method whose records the front end does not know answers `unknown`, not `any`.
    expectTypeOf<RpcResult<"ws.send">>().toEqualTypeOf<unknown>();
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
