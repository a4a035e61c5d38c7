// The "academy" event: the course takes the running lab and the progress from the update it
// carries, and celebrates what the action earned, once per event; an update without rewards
// celebrates nothing. The event is handed over as the bridge hands it, alone or in a batch.
import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { dispatchEvent } from "../src/bridge/events";
import { courseStore, startCourse } from "../src/state/course";
import type { AcademyUpdate, ApiEvent, LabView, ProgressView, Rewards } from "../src/wire/generated";
import { fakeBridge, flush } from "./fakeBridge";

const progress = (xp: number, completed: string[]): ProgressView => ({
  xp,
  level: 1,
  rank: "Newcomer",
  levelXp: 0,
  nextLevelXp: 100,
  streak: 1,
  bestStreak: 1,
  activeToday: true,
  badges: [{ id: "first-send", at: 1_700_000_000_000 }],
  lessons: completed.map((id) => ({ id, completed: true, new: false, stepsDone: 2, labDone: true, quizBest: 3 })),
  units: [],
  lastLesson: completed.at(-1) ?? null,
  graduatedAt: null,
  completedLessons: completed.length,
  totalLessons: 4,
  newLessons: 0,
});
const lab: LabView = { lesson: "h1", title: "Methods", goal: "Send a GET", startedAt: 1, steps: [], vars: [], servers: [], finished: false };
const rewards: Rewards = {
  xp: 20,
  reasons: ["Lesson done"],
  levelUp: null,
  rankUp: null,
  badges: [],
  lessonCompleted: "h1",
  unitCompleted: null,
  graduated: false,
};
const academy = (update: AcademyUpdate): ApiEvent => ({ type: "academy", update });

beforeAll(async () => {
  // The course's own first reads fail here; the events are what is tested.
  fakeBridge({});
  startCourse();
  await flush();
});
beforeEach(() => {
  courseStore.setState({ lab: null, progress: null, celebrations: [] });
});

describe("an academy update", () => {
  it.each([
    ["a lab started, nothing earned", null, { lab, progress: progress(0, []), rewards: null }, 0],
    ["a lesson finished with the lab stopped", lab, { lab: null, progress: progress(20, ["h1"]), rewards }, 1],
    ["a lab step done, the lab running on", lab, { lab: { ...lab, startedAt: 2 }, progress: progress(5, []), rewards: null }, 0],
  ])("%s: takes the lab and the progress", (_what, before, update, celebrated) => {
    courseStore.setState({ lab: before });
    dispatchEvent(academy(update));
    const state = courseStore.getState();
    expect(state.lab).toEqual(update.lab);
    expect(state.progress).toEqual(update.progress);
    expect(state.celebrations.map((c) => c.rewards)).toEqual(celebrated ? [update.rewards] : []);
  });

  it("celebrates each rewarded update of a batch in order, under ids of their own", () => {
    const more = { ...rewards, xp: 50, lessonCompleted: null, badges: ["status-sage"] };
    dispatchEvent({
      type: "batch",
      events: [
        academy({ lab: null, progress: progress(20, ["h1"]), rewards }),
        academy({ lab: null, progress: progress(20, ["h1"]), rewards: null }),
        academy({ lab: null, progress: progress(70, ["h1", "h2"]), rewards: more }),
      ],
    } satisfies ApiEvent);
    const { celebrations, progress: last } = courseStore.getState();
    expect(celebrations.map((c) => c.rewards)).toEqual([rewards, more]);
    expect(new Set(celebrations.map((c) => c.id)).size).toBe(2);
    expect(last?.xp).toBe(70);
  });
});
