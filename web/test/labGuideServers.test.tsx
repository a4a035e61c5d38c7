import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceInfo } from "../src/bridge/records";
import { courseStore, type LabState } from "../src/state/course";
import { layoutStore, setLayout } from "../src/state/layout";
import { workspaceStore } from "../src/state/workspace";
import { LabGuide } from "../src/ui/LabGuide";
import { deferred, fakeBridge, flush } from "./fakeBridge";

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
  servers: [{ serverId: "practice-api", name: "Practice API", url: "http://127.0.0.1:4010" }],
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

describe("Lab Guide current step", () => {
  it("marks revealed hints with a drawn lamp, and the running call's button with a spinner while Do it for me waits", async () => {
    const hint = deferred<unknown>();
    fakeBridge({ "academy.hint": () => hint.promise });
    workspaceStore.setState({ info: { path: "/camp", tree: [], environments: [], activeEnvironment: null, meta: { name: "Camp" } as WorkspaceInfo["meta"] } });
    const step = { text: "Send it", done: false, assisted: false, hints: ["Use **GET**"], hintsTotal: 3, answer: false, probe: true };
    courseStore.setState({ lab: { ...lab, steps: [step] }, bootcampPath: "/camp", guideFolded: false });
    render(
      <RadixTooltip.Provider>
        <LabGuide />
      </RadixTooltip.Provider>,
    );
    const shown = screen.getByText("GET").closest("p")!;
    expect(shown.querySelector("svg")).not.toBeNull();
    // The waiting line is a live region.
    expect(screen.getByRole("status").textContent).toContain("Waiting for you to do it in the workbench…");
    expect(shown.textContent).not.toContain("💡");
    const more = screen.getByRole("button", { name: "Hint (2 left)" });
    await act(async () => {
      fireEvent.click(more);
      await flush();
    });
    expect(more.querySelector(".spinner")).not.toBeNull();
    expect((screen.getByRole("button", { name: "Do it for me" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByRole("button", { name: "Check now" }).querySelector(".spinner")).toBeNull();
    // Only "Do it for me" waits for the other calls; the check can go while the hint is asked for.
    expect((screen.getByRole("button", { name: "Check now" }) as HTMLButtonElement).disabled).toBe(false);
    hint.resolve({ ...lab, steps: [{ ...step, hints: ["Use **GET**", "Then look"] }] });
    const next = await screen.findByRole("button", { name: "Show me how" });
    await waitFor(() => expect(next.querySelector(".spinner")).toBeNull());
    expect((screen.getByRole("button", { name: "Do it for me" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("Lab Guide answer form", () => {
  it("sends the answer as typed, blanks included, once its trimmed text is not empty", async () => {
    const calls = fakeBridge({ "academy.answer": () => ({ lab, correct: true }) });
    workspaceStore.setState({ info: { path: "/camp", tree: [], environments: [], activeEnvironment: null, meta: { name: "Camp" } as WorkspaceInfo["meta"] } });
    const step = { text: "Name the header", done: false, assisted: false, hints: [], hintsTotal: 0, answer: true, probe: false };
    courseStore.setState({ lab: { ...lab, steps: [step] }, bootcampPath: "/camp", guideFolded: false });
    render(
      <RadixTooltip.Provider>
        <LabGuide />
      </RadixTooltip.Provider>,
    );
    const field = screen.getByRole("textbox", { name: "Your answer" });
    const check = screen.getByRole("button", { name: "Check" }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "   " } });
    expect(check.disabled).toBe(true);
    fireEvent.change(field, { target: { value: " Content-Type " } });
    expect(check.disabled).toBe(false);
    await act(async () => {
      fireEvent.click(check);
      await flush();
    });
    expect(calls.filter((c) => c.method === "academy.answer").map((c) => c.params)).toEqual([{ step: 0, value: " Content-Type " }]);
  });

  it("marks the field after a wrong answer and says so in plain text until the field changes", async () => {
    const step = { text: "Name the header", done: false, assisted: false, hints: [], hintsTotal: 0, answer: true, probe: false };
    fakeBridge({ "academy.answer": () => ({ lab: { ...lab, steps: [step] }, correct: false }) });
    workspaceStore.setState({ info: { path: "/camp", tree: [], environments: [], activeEnvironment: null, meta: { name: "Camp" } as WorkspaceInfo["meta"] } });
    courseStore.setState({ lab: { ...lab, steps: [step] }, bootcampPath: "/camp", guideFolded: false });
    render(
      <RadixTooltip.Provider>
        <LabGuide />
      </RadixTooltip.Provider>,
    );
    const field = screen.getByRole("textbox", { name: "Your answer" });
    fireEvent.change(field, { target: { value: "Accept" } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Check" }));
      await flush();
    });
    const wrong = screen.getByText("Not that one. Look again, or open a hint.");
    expect(wrong.className).not.toMatch(/tone-/);
    expect(field.getAttribute("aria-invalid")).toBe("true");
    fireEvent.change(field, { target: { value: "Accept-" } });
    expect(screen.queryByText("Not that one. Look again, or open a hint.")).toBeNull();
    expect(field.getAttribute("aria-invalid")).toBe("false");
  });
});
