import * as RadixTooltip from "@radix-ui/react-tooltip";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { LessonText } from "../src/ui/LessonText";

afterEach(cleanup);

const show = (text: string) =>
  render(
    <RadixTooltip.Provider>
      <LessonText text={text} />
    </RadixTooltip.Provider>,
  );
const delays = () => [...document.querySelectorAll<HTMLElement>(".diagram > *")].map((row) => row.style.animationDelay);

describe("lesson diagrams", () => {
  it("play their rows one after another, a sequence 320 ms apart, and replay on demand", () => {
    show("```sequence\nA -> B: hello\nB --> A: hi\n```");
    expect(document.querySelector(".diagram-anim")?.classList.contains("playing")).toBe(true);
    expect(delays()).toEqual(["0ms", "320ms", "640ms", "960ms"]);
    // The diagram is read as its own texts, with no name of its own over them.
    expect(screen.queryByRole("img")).toBeNull();
    expect(document.querySelector(".diagram-sequence")!.textContent).toContain("hello");
    const before = document.querySelector(".diagram");
    fireEvent.click(screen.getByRole("button", { name: "Replay the diagram" }));
    expect(document.querySelector(".diagram")).not.toBe(before);
    expect(delays()).toEqual(["0ms", "320ms", "640ms", "960ms"]);
  });

  it.each([
    ["flow", "a -> b\nc -> d", ["0ms", "180ms"], true],
    ["layers", "App | http\nTransport | tcp\nNetwork | ip", ["0ms", "150ms", "300ms"], false],
    ["anatomy", "GET / | method\nHost: x | header", ["0ms", "200ms"], false],
  ])("%s rows are %j apart; replay offered: %s", (lang, body, want, replay) => {
    show("```" + lang + "\n" + body + "\n```");
    expect(delays()).toEqual(want);
    expect(screen.queryByRole("button", { name: "Replay the diagram" }) !== null).toBe(replay);
  });

  it("draw a layers line that starts with # as a band, while a flow skips it", () => {
    show("```layers\n# Application | http\nTransport\n```");
    expect([...document.querySelectorAll(".layer-band strong")].map((b) => b.textContent)).toEqual(["# Application", "Transport"]);
    cleanup();
    show("```flow\n# a comment\na -> b\n```");
    expect(document.querySelectorAll(".flow-row")).toHaveLength(1);
  });

  it("draw a message to oneself as a short arrow to the right", () => {
    show("```sequence\nA -> B: hello\na --> A: self\n```");
    const rows = [...document.querySelectorAll(".seq-msg")].map((r) => r.textContent);
    expect(rows).toEqual(["hello →", "self ↪"]);
    expect(document.querySelectorAll(".seq-head")).toHaveLength(2);
    expect(document.querySelector(".seq-reply")?.textContent).toBe("self ↪");
  });
});
