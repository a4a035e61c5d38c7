// The course view while a lab runs: the home page's banner, the lab card's buttons and ticks, and
// the lab's variables in the lesson text.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CourseOutline, LessonPage, ProgressSummary } from "../src/lib/course";
import { courseStore, type LabState } from "../src/state/course";
import { AcademyView } from "../src/ui/AcademyView";
import { fakeBridge, flush } from "./fakeBridge";

const course: CourseOutline = {
  units: [
    {
      id: "http",
      title: "HTTP",
      summary: "s",
      color: "#b3532f",
      image: "unit-http",
      capstone: false,
      badge: { id: "status-sage", name: "Status sage", description: "d" },
      lessons: [{ id: "h1", title: "Methods", summary: "s1", minutes: 4, labMinutes: 6, questions: 0 }],
    },
  ],
  extraBadges: [],
};
const progress = (labDone: boolean): ProgressSummary => ({
  xp: 0,
  level: 1,
  levelXp: 0,
  nextLevelXp: 100,
  rank: "Newcomer",
  streak: 0,
  activeToday: false,
  completedLessons: 0,
  totalLessons: 1,
  newLessons: 0,
  badges: [],
  units: [],
  lessons: [{ id: "h1", completed: false, new: false, labDone, quizBest: null }],
  lastLesson: null,
  graduatedAt: null,
});
const lesson: LessonPage = {
  id: "h1",
  title: "Methods",
  summary: "s1",
  body: "Send to `{{=base_url}}/users` now.",
  quiz: [],
  lab: { title: "Try the methods", goal: "Send GET and POST", minutes: 6, steps: ["Send a GET", "Send a POST"] },
  prev: null,
  next: null,
};
const lab = (finished: boolean): LabState => ({
  lesson: "h1",
  startedAt: 0,
  title: "Try the methods",
  goal: "Send GET and POST",
  finished,
  steps: [
    { text: "Send a GET", done: true, assisted: false, hints: [], hintsTotal: 0, answer: false, probe: false },
    { text: "Send a POST", done: finished, assisted: false, hints: [], hintsTotal: 0, answer: false, probe: false },
  ],
  vars: [{ key: "base_url", value: "http://127.0.0.1:4010" }],
  servers: [],
});

beforeEach(() => {
  courseStore.setState({ mode: "academy", page: { kind: "home" }, course, progress: progress(false), lessons: {}, lab: null, celebrations: [] });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

async function openLesson() {
  fakeBridge({ "academy.lesson": () => lesson });
  courseStore.setState({ page: { kind: "lesson", id: "h1" } });
  render(<AcademyView />);
  await act(flush);
  await act(flush);
}

describe("course view with a lab", () => {
  it("the home page shows the running lab until it is finished", () => {
    fakeBridge({});
    courseStore.setState({ lab: lab(false) });
    const view = render(<AcademyView />);
    expect(screen.getByText("Lab in progress: Try the methods (1/2 steps)")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Back to the lab" })).toBeTruthy();
    view.unmount();
    courseStore.setState({ lab: lab(true) });
    render(<AcademyView />);
    expect(screen.queryByText(/Lab in progress/)).toBeNull();
  });

  it("a lesson whose lab runs offers to continue or stop it, ticks its done steps and fills in its variables", async () => {
    courseStore.setState({ lab: lab(false) });
    await openLesson();
    const card = screen.getByRole("complementary", { name: "Lab" });
    expect(card.querySelectorAll('[aria-label="Done"]')).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Continue the lab" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Stop lab" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Start lab" })).toBeNull();
    expect(document.body.textContent).toContain("http://127.0.0.1:4010/users");
  });

  it("a finished lab goes back to it; without a lab the card starts it, or practises again once done", async () => {
    courseStore.setState({ lab: lab(true) });
    await openLesson();
    expect(screen.getByRole("button", { name: "Back to the lab" })).toBeTruthy();
    cleanup();
    courseStore.setState({ lab: null, progress: progress(true) });
    await openLesson();
    expect(screen.getByRole("button", { name: "Practice again" })).toBeTruthy();
    expect(screen.getByText("Lab done ✓")).toBeTruthy();
    expect(document.body.textContent).toContain("{{base_url}}/users");
    cleanup();
    courseStore.setState({ progress: progress(false) });
    await openLesson();
    expect(screen.getByRole("button", { name: "Start lab" })).toBeTruthy();
    expect(screen.queryByText("Lab done ✓")).toBeNull();
  });
});
