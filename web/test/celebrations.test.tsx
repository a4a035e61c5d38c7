import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { courseStore } from "../src/state/course";
import { Celebrations } from "../src/ui/Celebrations";
import { confettiAlpha, confettiColours, confettiPieces, stepPiece } from "../src/ui/CoursePictures";
import { deferred, fakeBridge, flush } from "./fakeBridge";

const rewards = (over: Record<string, unknown>) => ({
  xp: 20,
  reasons: ["Lab done"],
  lessonCompleted: false,
  badges: [],
  levelUp: null,
  graduated: false,
  ...over,
});
const course = {
  units: [
    {
      id: "http",
      title: "HTTP",
      summary: "",
      color: "#000",
      image: "unit-http",
      capstone: false,
      badge: { id: "status-sage", name: "Status sage", description: "d" },
      lessons: [],
    },
  ],
  extraBadges: [
    { id: "early-bird", name: "Early bird", description: "e" },
    { id: "night-owl", name: "Night owl", description: "n" },
  ],
};

function motion(reduced: boolean) {
  vi.stubGlobal("matchMedia", (q: string) => ({ matches: reduced && q.includes("reduce"), addEventListener() {}, removeEventListener() {} }));
}

beforeEach(() => {
  courseStore.setState({ course: course as never, progress: null, celebrations: [] });
  motion(false);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("confetti", () => {
  it("starts its pieces around the middle, flying up and sideways, in the celebration colours", () => {
    let seed = 1;
    const random = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
    const pieces = confettiPieces(160, 1000, 800, random);
    expect(pieces).toHaveLength(160);
    for (const p of pieces) {
      expect(p.x).toBeGreaterThanOrEqual(350);
      expect(p.x).toBeLessThanOrEqual(650);
      expect(p.y).toBe(256);
      expect(Math.abs(p.vx)).toBeLessThanOrEqual(7);
      expect(-p.vy).toBeGreaterThanOrEqual(4);
      expect(-p.vy).toBeLessThanOrEqual(17);
      expect(p.size).toBeGreaterThanOrEqual(5);
      expect(p.size).toBeLessThanOrEqual(11);
      expect(confettiColours).toContain(p.colour);
    }
  });

  it("falls under gravity and slows sideways, and fades from 1.4 s to 2.2 s", () => {
    const p = { x: 0, y: 0, vx: 10, vy: -5, rotation: 0, spin: 0.1, size: 6, colour: "#D97757" };
    stepPiece(p);
    expect(p.vy).toBeCloseTo(-4.58);
    expect(p.vx).toBeCloseTo(9.85);
    expect([p.x, p.y]).toEqual([p.vx, p.vy]);
    expect(confettiAlpha(1399)).toBe(1);
    expect(confettiAlpha(1800)).toBeCloseTo(0.5);
    expect(confettiAlpha(2200)).toBe(0);
  });
});

describe("celebrations", () => {
  it("a big one throws 160 pieces and shows the new badges' pictures one after another, smaller for more than two", () => {
    courseStore.setState({ celebrations: [{ id: 1, rewards: rewards({ badges: ["status-sage", "early-bird", "night-owl"] }) as never }] });
    render(<Celebrations />);
    expect(document.querySelector("canvas.confetti")?.getAttribute("data-pieces")).toBe("160");
    const shown = [...document.querySelectorAll(".celebration-badge")] as HTMLElement[];
    expect(shown.map((b) => b.style.animationDelay)).toEqual(["0ms", "180ms", "360ms"]);
    expect([...document.querySelectorAll("img.badge-picture")].map((i) => i.getAttribute("width"))).toEqual(["88", "88", "88"]);
  });

  it("one or two badges show at 120 pixels; a badge without a picture is an empty circle", () => {
    courseStore.setState({ celebrations: [{ id: 1, rewards: rewards({ badges: ["status-sage", "made-up"] }) as never }] });
    render(<Celebrations />);
    expect(document.querySelector("img.badge-picture")?.getAttribute("width")).toBe("120");
    expect(document.querySelectorAll(".badge-placeholder")).toHaveLength(1);
  });

  it("a big one's small heading stands above its title", () => {
    for (const [over, heading, title] of [
      [{ badges: ["status-sage"] }, "Achievement unlocked", "New badge!"],
      [{ graduated: true }, "Tavrel Bootcamp", "You graduated!"],
    ] as const) {
      courseStore.setState({ celebrations: [{ id: 1, rewards: rewards(over) as never }] });
      const view = render(<Celebrations />);
      const titleBox = document.querySelector(".dialog-title") as HTMLElement;
      expect(titleBox.textContent).toBe(heading + title);
      expect(titleBox.firstElementChild?.textContent).toBe(heading);
      view.unmount();
    }
  });

  it("a big one waits for the course when it is not loaded, and names the unit from it", async () => {
    const outline = deferred<unknown>();
    fakeBridge({ "academy.course": () => outline.promise, "academy.progress": () => ({ xp: 120 }) });
    courseStore.setState({ course: null, celebrations: [{ id: 1, rewards: rewards({ unitCompleted: "http" }) as never }] });
    render(<Celebrations />);
    await act(flush);
    expect(document.querySelector(".dialog-title")).toBeNull();
    await act(async () => {
      outline.resolve(course);
      await flush();
      await flush();
    });
    expect(document.querySelector(".dialog-title")?.textContent).toBe("Achievement unlockedHTTP: complete!");
  });

  it("a big one whose course cannot be loaded still shows, naming the unit by its id", async () => {
    fakeBridge({});
    courseStore.setState({ course: null, celebrations: [{ id: 1, rewards: rewards({ unitCompleted: "http" }) as never }] });
    render(<Celebrations />);
    await act(async () => {
      await flush();
      await flush();
    });
    expect(document.querySelector(".dialog-title")?.textContent).toBe("Achievement unlockedhttp: complete!");
  });

  it("a finished lesson throws 90 pieces; with reduced motion there is no confetti", () => {
    courseStore.setState({ celebrations: [{ id: 1, rewards: rewards({ lessonCompleted: true }) as never }] });
    const view = render(<Celebrations />);
    expect(document.querySelector("canvas.confetti")?.getAttribute("data-pieces")).toBe("90");
    view.unmount();
    motion(true);
    render(<Celebrations />);
    expect(document.querySelector("canvas.confetti")).toBeNull();
    expect(document.body.textContent).toContain("Lesson complete!");
  });
});
