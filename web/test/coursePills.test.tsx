// The course pills of the start screen and of the workspace menu: drawn in the plain badge look,
// the colour no screen of theirs gives left out.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { courseStore } from "../src/state/course";
import { workspaceStore } from "../src/state/workspace";
import { StartPage } from "../src/ui/StartPage";
import { TitleBar } from "../src/ui/TitleBar";

afterEach(() => {
  cleanup();
  courseStore.setState({ progress: null });
  workspaceStore.setState({ info: null });
});

const progress = { level: 3, rank: "Explorer", xp: 120, lastLesson: "http-1", completedLessons: 4, totalLessons: 30 };

describe("course pills", () => {
  it("the start screen's level pill, once started, is a plain badge", () => {
    courseStore.setState({ progress: progress as never });
    render(<StartPage />);
    const pill = screen.getByText("Level 3 · Explorer");
    expect(pill.className).toBe("badge tone-muted");
    expect(screen.getByText("4 of 30 lessons done. Pick up where you left off.")).toBeTruthy();
  });

  it("the workspace menu's Lvl pill is a plain badge", async () => {
    courseStore.setState({ progress: progress as never, bootcampPath: "/b" });
    workspaceStore.setState({
      info: { path: "/w", meta: { name: "Shop" }, environments: [], activeEnvironment: null } as unknown as WorkspaceInfo,
      recent: [],
    });
    render(
      <RadixTooltip.Provider>
        <TitleBar />
      </RadixTooltip.Provider>,
    );
    const trigger = screen.getByRole("button", { name: "Workspace Shop" });
    fireEvent.pointerDown(trigger, { button: 0, pointerType: "mouse" });
    await act(async () => {});
    const pill = await screen.findByText("Lvl 3");
    expect(pill.className.split(" ")).toEqual(expect.arrayContaining(["badge", "tone-muted"]));
  });
});
