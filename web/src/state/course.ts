// The course client: the mode (workbench or academy), the academy page, the
// course outline, the learner's progress, the running lab and the lessons
// fetched so far. Every call goes to the back end's "academy" methods.
import { createStore } from "zustand/vanilla";
import { onApiEvent } from "../bridge/events";
import { apiClient } from "../bridge/api";
import { callRpc, errorText } from "../bridge/rpc";
import type { CourseOutline, LessonPage, ProgressSummary } from "../lib/course";
import type * as wire from "../wire/generated";
import { notify } from "./toasts";
import { leaveWorkspace, restoreTabs } from "./tabs";
import { refreshRunning, refreshServers } from "./servers";
import { confirmDialog } from "../lib/vocab";
import { confirmLeaveWorkspace } from "./variablesTab";
import { openWorkspace, refreshEnvironments, refreshTree, reloadWorkspace, workspaceStore } from "./workspace";

export type CoursePage = { kind: "home" } | { kind: "lesson"; id: string } | { kind: "badges" } | { kind: "testOut"; unit: string };

// The running lab as "academy.lab" and the lab methods answer it.
export type LabState = wire.LabView;

// What a course action earned, as the "academy" event carries it.
export type Rewards = wire.Rewards;

export interface CourseState {
  mode: "workbench" | "academy";
  page: CoursePage;
  bootcampPath: string | null;
  course: CourseOutline | null;
  progress: ProgressSummary | null;
  lab: LabState | null;
  lessons: Record<string, LessonPage>;
  celebrations: { id: number; rewards: Rewards }[];
  guideFolded: boolean;
}

const STORAGE_KEY = "tv:academy";

function storedFold(): boolean {
  try {
    const raw = JSON.parse(localStorage.getItem(STORAGE_KEY) ?? "null") as { guideFolded?: unknown } | null;
    return raw?.guideFolded === true;
  } catch {
    return false;
  }
}

export const courseStore = createStore<CourseState>(() => ({
  mode: "workbench",
  page: { kind: "home" },
  bootcampPath: null,
  course: null,
  progress: null,
  lab: null,
  lessons: {},
  celebrations: [],
  guideFolded: storedFold(),
}));

courseStore.subscribe((s, prev) => {
  if (s.guideFolded === prev.guideFolded) return;
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify({ guideFolded: s.guideFolded }));
  } catch {
    // storage full or blocked: the fold is only a preference
  }
});

const utcOffsetMinutes = () => -new Date().getTimezoneOffset();
let celebrationId = 0;

export function isBootcampOpen(): boolean {
  const path = courseStore.getState().bootcampPath;
  return path !== null && workspaceStore.getState().info?.path === path;
}

export async function initCourse(): Promise<void> {
  try {
    const [ws, lab, progress] = await Promise.all([
      apiClient.call("academy.workspace"),
      apiClient.call("academy.lab"),
      callRpc<ProgressSummary>("academy.progress", { utcOffsetMinutes: utcOffsetMinutes() }),
    ]);
    courseStore.setState({ bootcampPath: ws.path, lab, progress });
  } catch (error) {
    console.info("academy unavailable", errorText(error));
  }
}

export async function loadCourse(): Promise<void> {
  if (courseStore.getState().course) return;
  const [course, progress] = await Promise.all([
    callRpc<CourseOutline>("academy.course"),
    callRpc<ProgressSummary>("academy.progress", { utcOffsetMinutes: utcOffsetMinutes() }),
  ]);
  courseStore.setState({ course, progress });
}

// Makes the Bootcamp workspace the open one; answers whether it now is.
export async function openBootcamp(): Promise<boolean> {
  if (courseStore.getState().bootcampPath === null) {
    const ws = await apiClient.call("academy.workspace");
    courseStore.setState({ bootcampPath: ws.path });
  }
  if (isBootcampOpen()) return true;
  if (!(await confirmLeaveWorkspace())) return false;
  try {
    leaveWorkspace();
    await openWorkspace(courseStore.getState().bootcampPath!);
  } catch (error) {
    notify("error", "Could not open the Training Bootcamp", errorText(error));
    // The workspace left open gets its tabs back (a workspace that did open restores its own).
    const still = workspaceStore.getState().info?.path;
    if (still) await restoreTabs(still);
    return false;
  }
  return isBootcampOpen();
}

export async function setMode(mode: "workbench" | "academy"): Promise<void> {
  if (mode === "workbench") {
    courseStore.setState({ mode });
    return;
  }
  if (courseStore.getState().mode === "academy" && isBootcampOpen()) return;
  try {
    const [opened] = await Promise.all([openBootcamp(), loadCourse()]);
    if (opened) courseStore.setState({ mode: "academy" });
  } catch (error) {
    notify("error", "Could not open the Academy", errorText(error));
  }
}

export async function showAcademy(page: CoursePage = courseStore.getState().page): Promise<void> {
  courseStore.setState({ page });
  await setMode("academy");
}

export function showHome(): void {
  courseStore.setState({ page: { kind: "home" } });
}

export function showLesson(id: string): void {
  courseStore.setState({ page: { kind: "lesson", id } });
  void apiClient.call("academy.lesson", { id }).catch(() => {});
}

export async function getLesson(id: string): Promise<LessonPage> {
  const cached = courseStore.getState().lessons[id];
  if (cached) return cached;
  const lesson = await callRpc<LessonPage>("academy.lesson", { id });
  courseStore.setState((s) => ({ lessons: { ...s.lessons, [id]: lesson } }));
  return lesson;
}

export async function startLab(id: string): Promise<void> {
  try {
    if (!(await openBootcamp())) return;
    const lab = await apiClient.call("academy.startLab", { id });
    courseStore.setState({ lab, mode: "workbench", guideFolded: false });
  } catch (error) {
    notify("error", "Could not start the lab", errorText(error));
    return;
  }
  // The lab wrote its requests, environment and servers: the workbench shows them.
  await Promise.all([reloadWorkspace(), refreshServers(), refreshRunning()].map((p) => p.catch(() => {})));
}

export async function stopLab(): Promise<void> {
  try {
    await apiClient.call("academy.stopLab");
    courseStore.setState({ lab: null });
  } catch (error) {
    notify("error", "Could not stop the lab", errorText(error));
    return;
  }
  await Promise.all([refreshServers(), refreshRunning()].map((p) => p.catch(() => {})));
}

export async function openLabGuide(): Promise<void> {
  if (await openBootcamp()) courseStore.setState({ mode: "workbench", guideFolded: false });
}

export async function requestHint(step: number): Promise<void> {
  courseStore.setState({ lab: await apiClient.call("academy.hint", { step }) });
}

export async function answerStep(step: number, value: string): Promise<boolean> {
  const got = await apiClient.call("academy.answer", { step, value });
  courseStore.setState({ lab: got.lab });
  return got.correct;
}

export async function doStep(step: number): Promise<void> {
  try {
    courseStore.setState({ lab: await apiClient.call("academy.doStep", { step }) });
  } catch (error) {
    notify("error", "Could not do the step", errorText(error));
    return;
  }
  await Promise.all([refreshTree(), refreshEnvironments(), refreshServers(), refreshRunning()].map((p) => p.catch(() => {})));
}

export async function checkLab(): Promise<void> {
  courseStore.setState({ lab: await apiClient.call("academy.check") });
}

export const submitQuiz = (id: string, answers: number[]) => apiClient.call("academy.quiz", { id, answers });
export const markLessonRead = (id: string) => apiClient.call("academy.markRead", { id });
export const startTestOut = (id: string) => apiClient.call("academy.testOut", { id });
export const submitTestOut = (id: string, answers: [string, number][]) => apiClient.call("academy.testOutSubmit", { id, answers });

export function dismissCelebration(id: number): void {
  courseStore.setState((s) => ({ celebrations: s.celebrations.filter((c) => c.id !== id) }));
}

// The course after an action ("academy" event): the running lab, the progress and, when the action
// earned something, a celebration of it.
export function applyAcademyUpdate(update: wire.AcademyUpdate): void {
  const { rewards } = update;
  courseStore.setState((s) => ({
    lab: update.lab,
    progress: update.progress,
    ...(rewards ? { celebrations: s.celebrations.concat([{ id: ++celebrationId, rewards }]) } : {}),
  }));
}

let started = false;
export function startCourse(): void {
  if (started) return;
  started = true;
  onApiEvent((e) => {
    if (e.type === "academy") applyAcademyUpdate(e.update);
  });
  // Leaving the Bootcamp workspace leaves the academy too.
  workspaceStore.subscribe(() => {
    if (courseStore.getState().mode === "academy" && !isBootcampOpen()) courseStore.setState({ mode: "workbench" });
  });
}

// Empties the Training Bootcamp workspace (requests, environments, servers; a running lab stops)
// and keeps the progress; an open Bootcamp is closed first and opened again with its tabs.
export async function resetBootcamp(): Promise<void> {
  const yes = await confirmDialog({
    title: "Reset the Training Bootcamp workspace?",
    message: "Its requests, environments and servers are removed and a running lab stops. Your progress, XP and badges stay.",
    confirmLabel: "Reset workspace",
    danger: true,
  });
  if (!yes) return;
  const wasOpen = isBootcampOpen();
  if (wasOpen) leaveWorkspace();
  try {
    await apiClient.call("academy.reset");
    courseStore.setState({ lab: null });
    notify("success", "Training Bootcamp reset", "Your progress is still here.");
  } catch (error) {
    notify("error", "Could not reset the workspace", errorText(error));
  }
  if (wasOpen) {
    try {
      const path = courseStore.getState().bootcampPath!;
      await openWorkspace(path);
      await restoreTabs(path);
    } catch (error) {
      notify("error", "Could not reopen the Training Bootcamp", errorText(error));
    }
  }
  await Promise.all([refreshServers(), refreshRunning()]);
}
