import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { courseStore, type LabState } from "../src/state/course";
import { layoutStore, setLayout } from "../src/state/layout";
import { workspaceStore } from "../src/state/workspace";
import { LabGuide } from "../src/ui/LabGuide";
import { fakeBridge, flush } from "./fakeBridge";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  courseStore.setState({ lab: null, bootcampPath: null });
});

const lab: LabState = {
  lesson: "http-basics",
  startedAt: 0,
  title: "Talk to a server",
  goal: "Send one request",
  finished: false,
  steps: [{ text: "Send it", done: false, assisted: false, hints: [], hintsTotal: 0, answer: false, probe: false }],
  vars: [
    { key: "base_url", value: "http://127.0.0.1:4010" },
    { key: "api_host", value: "127.0.0.1" },
  ],
  servers: [{ serverId: "practice-api", name: "Practice API" }],
};

describe("Lab Guide environment", () => {
  it("opens a practice server's tab in the servers pane", async () => {
    const calls = fakeBridge({ "server.read": () => ({ name: "Practice API", kind: "http", port: 4010 }) });
    workspaceStore.setState({ info: { path: "/camp", tree: [], environments: [], activeEnvironment: null, meta: { name: "Camp" } as WorkspaceInfo["meta"] } });
    courseStore.setState({ lab, bootcampPath: "/camp", guideFolded: false });
    setLayout({ sidebarTab: "collection" });
    render(
      <RadixTooltip.Provider>
        <LabGuide />
      </RadixTooltip.Provider>,
    );
    expect(screen.getByRole("button", { name: "Copy base_url" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Copy api_host" })).toBeNull();
    const open = screen.getByRole("button", { name: "Practice API" });
    expect(open.getAttribute("title")).toBe("Open the server and its traffic");
    await act(async () => {
      fireEvent.click(open);
      await flush();
    });
    expect(layoutStore.getState().sidebarTab).toBe("servers");
    expect(calls.filter((c) => c.method === "server.read").map((c) => c.params)).toEqual([{ id: "practice-api" }]);
  });
});
