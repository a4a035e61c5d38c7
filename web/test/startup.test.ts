// The front end's start order: the settings, the workspace state, the agents' state and the
// course are asked for together; the console starts only once the settings and the workspace
// state have answered, and a failure of those two stops the start before it. (The console
// starts once for the page, so the failure is tried first.)
import { afterEach, describe, expect, it, vi } from "vitest";
import { startFrontEnd } from "../src/state/startup";
import { deferred, fakeBridge, flush } from "./fakeBridge";

afterEach(() => vi.unstubAllGlobals());

const settings = { appearance: { zoom: 1 } };

describe("start-up", () => {
  it("does not start the console when the settings cannot be read", async () => {
    const calls = fakeBridge({
      "settings.get": () => Promise.reject({ code: "io", message: "settings unreadable", networkKind: null }),
      "app.info": () => ({ version: "1.0.0" }),
      "workspace.current": () => null,
      "workspace.recent": () => [],
    });
    await expect(startFrontEnd()).rejects.toMatchObject({ message: "settings unreadable" });
    await flush();
    expect(calls.map((c) => c.method)).not.toContain("console.list");
  });

  it("asks for settings, workspace, agents and course together, and starts the console after the first two", async () => {
    const answer = deferred<unknown>();
    const calls = fakeBridge({
      "settings.get": () => answer.promise.then(() => settings),
      "app.info": () => ({ version: "1.0.0" }),
      "workspace.current": () => null,
      "workspace.recent": () => [],
      "agent.state": () => ({ sessions: [], pending: [], activity: [] }),
      "academy.workspace": () => ({ path: null }),
      "academy.lab": () => null,
      "academy.progress": () => null,
      "console.list": () => [],
    });
    const started = startFrontEnd();
    await flush();
    const first = calls.map((c) => c.method);
    expect(first).toEqual(expect.arrayContaining(["settings.get", "app.info", "agent.state", "academy.workspace", "academy.lab", "academy.progress"]));
    expect(first).not.toContain("console.list");
    answer.resolve(null);
    await started;
    await flush();
    expect(calls.map((c) => c.method).slice(first.length)).toEqual(["console.list"]);
  });
});
