import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { answerDialog, dialogSlot } from "../src/lib/vocab";
import { courseStore, resetBootcamp, type LabState } from "../src/state/course";
import { toastStore } from "../src/state/toasts";
import { workspaceStore } from "../src/state/workspace";
import { fakeBridge, flush } from "./fakeBridge";

const lab = { lesson: "h1", title: "t", goal: "g", finished: false, steps: [], vars: [], servers: [], startedAt: 0 } as LabState;

beforeEach(() => {
  toastStore.setState({ toasts: [] });
  workspaceStore.setState({ info: null });
  courseStore.setState({ lab, bootcampPath: "/camp" });
});
afterEach(() => vi.unstubAllGlobals());

async function answer(yes: boolean) {
  await flush();
  const question = dialogSlot.getState().current;
  expect(question?.title).toBe("Reset the Training Bootcamp workspace?");
  expect(question?.message).toBe("Its requests, environments and servers are removed and a running lab stops. Your progress, XP and badges stay.");
  answerDialog(question!, yes);
}

describe("resetBootcamp", () => {
  it("does nothing when the question is declined", async () => {
    const calls = fakeBridge({});
    const done = resetBootcamp();
    await answer(false);
    await done;
    expect(calls.map((c) => c.method)).toEqual([]);
    expect(courseStore.getState().lab).toBe(lab);
  });

  it("resets through the core, forgets the lab and says the progress stays", async () => {
    const calls = fakeBridge({ "academy.reset": () => null, "server.list": () => [], "server.running": () => [] });
    const done = resetBootcamp();
    await answer(true);
    await done;
    expect(calls.map((c) => c.method)).toContain("academy.reset");
    expect(courseStore.getState().lab).toBeNull();
    expect(toastStore.getState().toasts.map((t) => [t.title, t.detail])).toContainEqual(["Training Bootcamp reset", "Your progress is still here."]);
  });

  it("reports a refusal of the core", async () => {
    fakeBridge({
      "academy.reset": () => {
        throw { code: "busy", message: "a lab is starting", networkKind: null };
      },
    });
    const done = resetBootcamp();
    await answer(true);
    await done;
    expect(toastStore.getState().toasts.map((t) => [t.title, t.detail])).toContainEqual(["Could not reset the workspace", "a lab is starting"]);
    expect(courseStore.getState().lab).toBe(lab);
  });
});
