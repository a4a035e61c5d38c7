// A file streamed into a gRPC call belongs to the call: once the call's client side has ended
// (the file's end can end it) the panel still shows how the stream ended, and a stream still
// running is stopped by the call's id.
import * as RadixTooltip from "@radix-ui/react-tooltip";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { grpcCalls } from "../src/state/grpc";
import { defaultDraft } from "../src/state/requests";
import { fileDefaults } from "../src/lib/fileStream";
import { streamingStates, updateStreamingState } from "../src/state/streaming";
import { getTab, leaveWorkspace, newRequestTab, updateTab, type RequestTab } from "../src/state/tabs";
import { FileStreamAction, FileStreamPanel } from "../src/ui/LivePane";
import { fakeBridge } from "./fakeBridge";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const run = (status: "running" | "done") => ({
  status,
  sent: 2048,
  messages: 2,
  pass: 1,
  position: 2048,
  total: 2048,
  startedAt: 0,
  endedAt: 1000,
});

describe("a file streamed into a gRPC call whose client side ended", () => {
  it.each([
    ["done", "Sent"],
    ["running", "Streaming"],
  ] as const)("shows the %s stream, and stops it by the call's id", (status, label) => {
    leaveWorkspace();
    const calls = fakeBridge({ "fileStream.stop": () => null });
    const id = newRequestTab({ ...defaultDraft("grpc"), url: "grpc://127.0.0.1:9" });
    act(() => {
      grpcCalls.setState({ [id]: { id: "call-1", state: "open", clientEnded: true, streaming: true, messages: [] } as never });
      updateStreamingState(id, (s) => ({ file: { ...s.file, run: run(status) } }));
    });
    render(
      <RadixTooltip.Provider>
        <FileStreamAction tab={getTab(id) as RequestTab} kind="grpc" />
        <FileStreamPanel tab={getTab(id) as RequestTab} kind="grpc" />
      </RadixTooltip.Provider>,
    );
    expect(screen.getByTestId("file-progress").textContent).toContain(label);
    // The bar is named by the status label beside it.
    expect(screen.getByRole("progressbar", { name: label })).toBeTruthy();
    if (status === "running") {
      fireEvent.click(screen.getByRole("button", { name: "Stop" }));
      expect(calls.filter((c) => c.method === "fileStream.stop").map((c) => c.params)).toEqual([{ connId: "call-1" }]);
    }
  });
});

describe("the file's settings while it streams", () => {
  it.each([
    ["running", true],
    ["done", false],
  ] as const)("with the stream %s, every field, the loop box, the presets and the file button have disabled %s", (status, disabled) => {
    leaveWorkspace();
    fakeBridge({});
    const id = newRequestTab({ ...defaultDraft("grpc"), url: "grpc://127.0.0.1:9" });
    act(() => {
      grpcCalls.setState({ [id]: { id: "call-1", state: "open", clientEnded: true, streaming: true, messages: [] } as never });
      updateStreamingState(id, () => ({ file: { ...fileDefaults, path: "/data/a.bin", info: { name: "a.bin", size: 4096 }, run: run(status) } }));
    });
    render(
      <RadixTooltip.Provider>
        <FileStreamPanel tab={getTab(id) as RequestTab} kind="grpc" />
      </RadixTooltip.Provider>,
    );
    const controls = [
      ...["Bytes per message", "Interval in milliseconds", "Start byte", "Bytes to send"].map((name) => screen.getByRole("textbox", { name })),
      screen.getByRole("checkbox", { name: "Loop until stopped" }),
      screen.getByRole("button", { name: "Presets" }),
      screen.getByRole("button", { name: "Change…" }),
    ];
    expect(controls.map((c) => (c as HTMLInputElement | HTMLButtonElement).disabled)).toEqual(controls.map(() => disabled));
  });
});

describe("a file stream's run shown with its tab", () => {
  it("stays with its tab across a switch to another tab and back; the other tab shows none", () => {
    leaveWorkspace();
    streamingStates.setState({}, true);
    fakeBridge({});
    const [a, b] = ["c1", "c2"].map((connId) => {
      const id = newRequestTab({ ...defaultDraft("websocket"), url: "ws://127.0.0.1:9/" });
      updateTab<RequestTab>(id, (t) => ({ stream: { ...t.stream, status: "open", connId } }));
      return id;
    });
    act(() =>
      updateStreamingState(a, (s) => ({ file: { ...s.file, path: "/data/a.bin", info: { name: "a.bin", size: 2048 }, repeat: true, run: run("done") } })),
    );
    const panel = (id: string) => (
      <RadixTooltip.Provider>
        <FileStreamPanel key={id} tab={getTab(id) as RequestTab} kind="websocket" />
      </RadixTooltip.Provider>
    );
    const { rerender } = render(panel(a));
    const shown = () => screen.queryByTestId("file-progress")?.textContent ?? null;
    expect(shown()).toContain("pass 1");
    rerender(panel(b));
    expect(shown()).toBeNull();
    rerender(panel(a));
    expect(shown()).toContain("Sent");
  });
});

describe("the file panel's looks", () => {
  it.each(["done", "running"] as const)("a %s stream's label, the problem line and the loop box carry no colour or tooltip of their own", (status) => {
    leaveWorkspace();
    fakeBridge({});
    const id = newRequestTab({ ...defaultDraft("grpc"), url: "grpc://127.0.0.1:9" });
    act(() => {
      grpcCalls.setState({ [id]: { id: "call-1", state: "open", clientEnded: true, streaming: true, messages: [] } as never });
      updateStreamingState(id, () => ({ file: { ...fileDefaults, path: "/data/a.bin", info: { name: "a.bin", size: 4096 }, offset: 5000, run: run(status) } }));
    });
    render(
      <RadixTooltip.Provider>
        <FileStreamPanel tab={getTab(id) as RequestTab} kind="grpc" />
      </RadixTooltip.Provider>,
    );
    expect(screen.getByText(status === "done" ? "Sent" : "Streaming").className).toBe("");
    expect(screen.getByText("Nothing to send after the start byte").className).toBe("");
    expect(screen.getByRole("checkbox", { name: "Loop until stopped" }).getAttribute("title")).toBeNull();
  });
});

describe("the file panel's texts in the ordinary colour", () => {
  const plain = (el: Element) => expect(el.closest(".banner, .faint, [class*='tone-']")).toBeNull();
  const wav = {
    name: "voice.wav",
    size: 32044,
    wav: { encoding: "pcm", channels: 1, bitsPerSample: 16, sampleRate: 16000, byteRate: 32000, blockAlign: 2, dataOffset: 44, dataSize: 32000 },
  };

  it("draws the file line, the plan, the header note, the progress text and a failed stream's error without a colour or banner", () => {
    leaveWorkspace();
    fakeBridge({});
    const id = newRequestTab({ ...defaultDraft("websocket"), url: "ws://127.0.0.1:9" });
    act(() =>
      updateStreamingState(id, () => ({
        file: {
          ...fileDefaults,
          path: "/data/voice.wav",
          info: wav,
          offset: 44,
          length: 32000,
          run: { ...run("done"), status: "error", error: "the connection closed" },
        },
      })),
    );
    render(
      <RadixTooltip.Provider>
        <FileStreamPanel tab={getTab(id) as RequestTab} kind="websocket" />
      </RadixTooltip.Provider>,
    );
    plain(screen.getByText(/WAV · PCM 16-bit/));
    plain(screen.getByTestId("file-plan"));
    plain(screen.getByText("(the WAV header is skipped)"));
    plain(screen.getByText(/ in 2 messages/));
    plain(screen.getByText("the connection closed"));
  });

  it("draws the note of a panel without a file plainly", () => {
    leaveWorkspace();
    fakeBridge({});
    const id = newRequestTab({ ...defaultDraft("websocket"), url: "ws://127.0.0.1:9" });
    render(
      <RadixTooltip.Provider>
        <FileStreamPanel tab={getTab(id) as RequestTab} kind="websocket" />
      </RadixTooltip.Provider>,
    );
    plain(screen.getByText("No file chosen. Any file works: audio, video, images, captures."));
  });
});

describe("the file panel's number fields", () => {
  const panelWithFile = () => {
    leaveWorkspace();
    streamingStates.setState({}, true);
    fakeBridge({});
    const id = newRequestTab({ ...defaultDraft("websocket"), url: "ws://127.0.0.1:9" });
    act(() => updateStreamingState(id, () => ({ file: { ...fileDefaults, path: "/data/a.bin", info: { name: "a.bin", size: 4096 } } })));
    render(
      <RadixTooltip.Provider>
        <FileStreamPanel tab={getTab(id) as RequestTab} kind="websocket" />
      </RadixTooltip.Provider>,
    );
    const field = (name: string) => screen.getByRole("textbox", { name }) as HTMLInputElement;
    const file = () => streamingStates.getState()[id].file;
    return { field, file };
  };

  it.each([
    ["Bytes per message", "chunkSize", 1],
    ["Interval in milliseconds", "intervalMs", 1],
    ["Start byte", "offset", 0],
  ] as const)("%s (%s) stays empty while the next number is typed, and once left emptied it is %i", (name, key, emptied) => {
    const { field, file } = panelWithFile();
    fireEvent.change(field(name), { target: { value: "" } });
    expect(field(name).value).toBe("");
    fireEvent.change(field(name), { target: { value: "512" } });
    expect([field(name).value, file()[key]]).toEqual(["512", 512]);
    fireEvent.change(field(name), { target: { value: "" } });
    fireEvent.blur(field(name));
    expect([field(name).value, file()[key]]).toEqual([String(emptied), emptied]);
  });

  it("keeps text that is not a number as typed and passes nothing on", () => {
    const { field, file } = panelWithFile();
    fireEvent.change(field("Bytes per message"), { target: { value: "12a" } });
    expect([field("Bytes per message").value, file().chunkSize]).toEqual(["12a", 1024]);
  });

  it("an emptied 'Bytes to send' sends to the end of the file, and 0 is not taken", () => {
    const { field, file } = panelWithFile();
    fireEvent.change(field("Bytes to send"), { target: { value: "300" } });
    expect(file().length).toBe(300);
    fireEvent.change(field("Bytes to send"), { target: { value: "0" } });
    expect(file().length).toBe(300);
    fireEvent.change(field("Bytes to send"), { target: { value: "" } });
    expect([field("Bytes to send").value, file().length]).toEqual(["", null]);
  });
});
