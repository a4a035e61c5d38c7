// The course view over a fake back end: the home page's map and next lesson,
// a lesson's quick check, and a failed test-out.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { CourseOutline, LessonPage, ProgressSummary } from "../src/lib/course";
import { courseStore } from "../src/state/course";
import { AcademyView } from "../src/ui/AcademyView";
import type { AcademyTestOutResult, QuizResult } from "../src/wire/generated";
import { fakeBridge, flush } from "./fakeBridge";

const course: CourseOutline = {
  units: [
    {
      id: "welcome",
      title: "Welcome",
      summary: "Start",
      color: "#b3532f",
      image: "unit-welcome",
      capstone: false,
      badge: { id: "first-contact", name: "First contact", description: "d" },
      lessons: [
        { id: "w1", title: "What is an API", summary: "s1", minutes: 4, labMinutes: null, questions: 2 },
        { id: "w2", title: "Your first request", summary: "s2", minutes: 6, labMinutes: 8, questions: 0 },
      ],
    },
    {
      id: "capstone",
      title: "Capstone",
      summary: "All of it",
      color: "#2f6aa3",
      image: "docs-tools",
      capstone: true,
      badge: { id: "graduate", name: "Graduate", description: "g" },
      lessons: [],
    },
  ],
  extraBadges: [{ id: "early-bird", name: "Early bird", description: "e" }],
};
const progress: ProgressSummary = {
  xp: 40,
  level: 1,
  levelXp: 0,
  nextLevelXp: 100,
  rank: "Newcomer",
  streak: 5,
  activeToday: false,
  completedLessons: 1,
  totalLessons: 2,
  newLessons: 0,
  badges: [],
  units: [],
  lessons: [{ id: "w1", completed: true, new: false, labDone: false, quizBest: 1 }],
  lastLesson: "w1",
  graduatedAt: null,
};
const lesson: LessonPage = {
  id: "w1",
  title: "What is an API",
  summary: "s1",
  body: "# Hello\nAn **API** answers.",
  quiz: [
    { question: "Q one?", options: ["a", "b"] },
    { question: "Q two?", options: ["c", "d"] },
  ],
  lab: null,
  prev: null,
  next: "w2",
};

beforeEach(() => {
  courseStore.setState({ mode: "academy", page: { kind: "home" }, course, progress, lessons: {}, lab: null, celebrations: [] });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("course view", () => {
  it("shows the map from unit 0, the streak warning and the lesson to continue", () => {
    fakeBridge({});
    render(<AcademyView />);
    expect(screen.getByText("UNIT 0")).toBeTruthy();
    expect(screen.getByText("CAPSTONE")).toBeTruthy();
    // The flame is drawn as an icon, never as an emoji a system may lack a glyph for.
    expect(screen.getByTestId("streak").textContent).toBe(" 5 day streak · learn today to keep it");
    expect(screen.getByTestId("streak").querySelector("svg")).not.toBeNull();
    const next = screen.getByRole("region", { name: "Next lesson" });
    expect(next.textContent).toContain("Your first request");
    expect(next.textContent).toContain("Continue · Welcome");
    const line = screen.getByTestId("next-lesson-line");
    expect(line.textContent).toBe("Continue · Welcome");
    expect(line.style.color).toBe("rgb(179, 83, 47)");
    expect(screen.getByRole("button", { name: "0/3 badges" })).toBeTruthy();
  });

  it("draws the unit pictures, each unit's 48 px badge grey until earned with a chevron, and the next lesson's unit picture", () => {
    fakeBridge({});
    courseStore.setState({ progress: { ...progress, badges: [{ id: "first-contact", at: 1 }] } });
    render(<AcademyView />);
    const heads = [...document.querySelectorAll(".unit-head")];
    expect(heads.map((h) => h.querySelector("img.unit-picture")?.getAttribute("src"))).toEqual([
      expect.stringContaining("unit-welcome"),
      expect.stringContaining("docs-academy"),
    ]);
    const badges = heads.map((h) => h.querySelector(".badge-picture")!);
    expect(badges.map((b) => b.getAttribute("width"))).toEqual(["48", "48"]);
    expect(badges.map((b) => b.classList.contains("unearned"))).toEqual([false, true]);
    expect(heads.every((h) => h.querySelector(".unit-chevron"))).toBe(true);
    expect(screen.getByRole("region", { name: "Next lesson" }).querySelector("img.unit-picture")?.getAttribute("src")).toContain("unit-welcome");
  });

  it("numbers the open unit's lessons and ticks a completed one on the unit's colour", () => {
    fakeBridge({});
    render(<AcademyView />);
    const marks = [...document.querySelectorAll(".unit-lessons .lesson-row")].map((row) => row.querySelector(".lesson-number") as HTMLElement);
    expect(marks.map((m) => m.textContent)).toEqual(["✓", "2"]);
    expect(marks[0]!.style.background).toBe("rgb(179, 83, 47)");
    expect(marks[1]!.style.background).toBe("");
  });

  it("opens the next lesson's unit at first, and toggles each unit row on its own", () => {
    fakeBridge({});
    render(<AcademyView />);
    const head = (title: string) => [...document.querySelectorAll<HTMLButtonElement>(".unit-head")].find((h) => h.textContent?.includes(title))!;
    const expanded = () => ["Welcome", "Capstone"].map((t) => head(t).getAttribute("aria-expanded"));
    expect(expanded()).toEqual(["true", "false"]);
    fireEvent.click(head("Capstone"));
    expect(expanded()).toEqual(["true", "true"]);
    fireEvent.click(head("Welcome"));
    expect(expanded()).toEqual(["false", "true"]);
    fireEvent.click(head("Capstone"));
    expect(expanded()).toEqual(["false", "false"]);
  });

  it("offers the Academy menu's entries in order, none of them in the danger colour", async () => {
    fakeBridge({});
    render(<AcademyView />);
    fireEvent.pointerDown(screen.getByRole("button", { name: "Academy menu" }), { button: 0, pointerType: "mouse" });
    const items = await screen.findAllByRole("menuitem");
    expect(items.map((i) => i.textContent)).toEqual(["Badges and certificate", "Open the workbench", "Reset Bootcamp workspace…"]);
    expect(items.filter((i) => i.classList.contains("danger"))).toEqual([]);
    expect(screen.getAllByRole("separator")).toHaveLength(1);
  });

  it('marks a new lesson with a "New" pill and its unit with the count of new lessons, both in the plain badge look', () => {
    fakeBridge({});
    courseStore.setState({
      progress: { ...progress, newLessons: 1, lessons: [...progress.lessons, { id: "w2", completed: false, new: true, labDone: false, quizBest: null }] },
    });
    render(<AcademyView />);
    const badge = (text: string) => screen.getByText(text).className;
    expect([badge("New"), badge("1 new lesson")]).toEqual(["badge tone-muted", "badge tone-muted"]);
  });

  it("shows the graduate badge at 72 px once graduated, and 96 px badges on the badges page", () => {
    fakeBridge({});
    courseStore.setState({ progress: { ...progress, graduatedAt: null, badges: [{ id: "early-bird", at: 1 }] }, page: { kind: "badges" } });
    render(<AcademyView />);
    const pictures = [...document.querySelectorAll(".badge-grid .badge-picture")];
    expect(pictures.map((p) => p.getAttribute("width"))).toEqual(["96", "96", "96"]);
    expect(pictures.map((p) => p.classList.contains("unearned"))).toEqual([true, true, false]);
    cleanup();
    courseStore.setState({ progress: { ...progress, graduatedAt: "2026-01-01" }, page: { kind: "home" } });
    render(<AcademyView />);
    expect(document.querySelector(".graduate-card .badge-picture")?.getAttribute("width")).toBe("72");
  });

  it("checks a lesson's answers only once all are chosen, and words the score", async () => {
    const calls = fakeBridge({
      "academy.lesson": () => lesson,
      // The core's answer: whether each chosen option was right, the right one and why.
      "academy.quiz": (): QuizResult => ({
        right: 1,
        total: 2,
        passed: false,
        results: [
          { correct: true, answer: 0, explain: "because" },
          { correct: false, answer: 1, explain: "so" },
        ],
      }),
    });
    courseStore.setState({ page: { kind: "lesson", id: "w1" } });
    render(<AcademyView />);
    await act(flush);
    await act(flush);
    expect(screen.getByRole("heading", { name: "What is an API" })).toBeTruthy();
    // The lesson's facts, and that it is completed.
    expect(screen.getByTestId("lesson-facts").textContent).toBe("4 min read 2 questions Completed");
    expect(screen.getByTestId("lesson-facts").querySelector(".lesson-facts > svg")).not.toBeNull();
    // "Lesson N of M" and the unit's title in the top bar wear the unit's own colour.
    const inUnitColour = [...document.querySelectorAll<HTMLElement>(".unit-text")];
    expect(inUnitColour.length).toBeGreaterThanOrEqual(2);
    for (const e of inUnitColour) expect(e.style.color).toBe("rgb(179, 83, 47)");
    expect(screen.getByText("Best so far: 1 of 2")).toBeTruthy();
    const check = screen.getByRole("button", { name: "Check my answers" }) as HTMLButtonElement;
    expect(check.disabled).toBe(true);
    fireEvent.click(screen.getByRole("group", { name: "Question 1: Q one?" }).querySelectorAll("input")[0]!);
    expect(check.disabled).toBe(true);
    fireEvent.click(screen.getByRole("group", { name: "Question 2: Q two?" }).querySelectorAll("input")[0]!);
    expect(check.disabled).toBe(false);
    fireEvent.click(check);
    await act(flush);
    await act(flush);
    expect(calls.find((c) => c.method === "academy.quiz")!.params).toEqual({ id: "w1", answers: [0, 0] });
    expect(screen.getByTestId("quiz-score").textContent).toBe("1 of 2 right. Read the lesson again and have another go.");
    expect(screen.getByText("Right! because", { exact: false })).toBeTruthy();
    expect(screen.getByText("Not quite. so", { exact: false })).toBeTruthy();
    // The right option is marked on each question, the wrong chosen one too.
    const second = screen.getByRole("group", { name: "Question 2: Q two?" }).querySelectorAll("label");
    expect(second[1]!.className).toBe("tone-success-text");
    expect(second[0]!.className).toBe("tone-danger-text");
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
  });

  it("says how many a failed test-out of 9 questions needed", async () => {
    const questions: AcademyTestOutResult = Array.from({ length: 9 }, (_, i) => ({ id: `q${i}`, question: `Q${i}?`, options: ["x", "y"] }));
    const calls = fakeBridge({
      "academy.testOut": () => questions,
      "academy.testOutSubmit": (): QuizResult => ({ right: 7, total: 9, passed: false, results: [] }),
    });
    courseStore.setState({ page: { kind: "testOut", unit: "welcome" } });
    render(<AcademyView />);
    await act(flush);
    await act(flush);
    for (let i = 0; i < 9; i++) fireEvent.click(screen.getByRole("group", { name: `Question ${i + 1}: Q${i}?` }).querySelectorAll("input")[1]!);
    fireEvent.click(screen.getByRole("button", { name: "Check my answers" }));
    await act(flush);
    await act(flush);
    expect(calls.find((c) => c.method === "academy.testOutSubmit")!.params).toEqual({ id: "welcome", answers: questions.map((q) => [q.id, 1]) });
    expect(screen.getByTestId("test-out-result").textContent).toBe("7 of 9: you need 8 to pass. Read the unit's lessons, then try again.");
  });

  it("clears the answers and the result of a failed test-out on Try again, keeping its questions", async () => {
    const questions: AcademyTestOutResult = [
      { id: "q0", question: "Q0?", options: ["x", "y"] },
      { id: "q1", question: "Q1?", options: ["x", "y"] },
    ];
    const calls = fakeBridge({
      "academy.testOut": () => questions,
      "academy.testOutSubmit": (): QuizResult => ({ right: 0, total: 2, passed: false, results: [] }),
    });
    courseStore.setState({ page: { kind: "testOut", unit: "welcome" } });
    render(<AcademyView />);
    await act(flush);
    await act(flush);
    for (const [i, q] of questions.entries())
      fireEvent.click(screen.getByRole("group", { name: `Question ${i + 1}: ${q.question}` }).querySelectorAll("input")[0]!);
    fireEvent.click(screen.getByRole("button", { name: "Check my answers" }));
    await act(flush);
    await act(flush);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await act(flush);
    await act(flush);
    expect(screen.queryByTestId("test-out-result")).toBeNull();
    const radios = [...document.querySelectorAll<HTMLInputElement>('input[type="radio"]')];
    expect(radios).toHaveLength(4);
    expect(radios.some((r) => r.checked)).toBe(false);
    expect((screen.getByRole("button", { name: "Check my answers" }) as HTMLButtonElement).disabled).toBe(true);
    expect(calls.filter((c) => c.method === "academy.testOut")).toHaveLength(1);
  });

  it.each([
    ["answered", () => ({ right: 2, total: 2, passed: true, results: [] }), [[{ top: 0, behavior: "smooth" }]]],
    ["refused", () => Promise.reject({ code: "ioError", message: "gone", networkKind: null }), []],
  ])("scrolls the course page smoothly to its top once a test-out is %s only", async (_what, submit, scrolls) => {
    fakeBridge({ "academy.testOut": () => [{ id: "q0", question: "Q0?", options: ["x", "y"] }], "academy.testOutSubmit": submit });
    courseStore.setState({ page: { kind: "testOut", unit: "welcome" } });
    const scrollTo = vi.fn();
    HTMLElement.prototype.scrollTo = scrollTo;
    try {
      const view = render(<AcademyView />);
      await act(flush);
      await act(flush);
      fireEvent.click(screen.getByRole("group", { name: "Question 1: Q0?" }).querySelectorAll("input")[0]!);
      fireEvent.click(screen.getByRole("button", { name: "Check my answers" }));
      await act(flush);
      await act(flush);
      expect(scrollTo.mock.calls).toEqual(scrolls);
      for (const call of scrollTo.mock.contexts) expect(call).toBe(view.container.querySelector(".course-view"));
    } finally {
      delete (HTMLElement.prototype as Partial<HTMLElement>).scrollTo;
    }
  });

  it("shows a lesson that cannot be opened plainly", async () => {
    fakeBridge({ "academy.lesson": () => Promise.reject({ code: "unknownMethod", message: "Unknown method: academy.lesson", networkKind: null }) });
    courseStore.setState({ page: { kind: "lesson", id: "w1" } });
    render(<AcademyView />);
    await act(flush);
    await act(flush);
    expect(screen.getByText("Could not open the lesson")).toBeTruthy();
    expect(screen.getByText("Unknown method: academy.lesson")).toBeTruthy();
  });
});
