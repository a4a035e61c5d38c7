// The course ("Training Bootcamp"): its records as the screens read them, the
// next lesson, level and pass arithmetic, and the lesson text dialect (blocks,
// inline marks, lab variables, diagrams). Pure.

export interface CourseLesson {
  id: string;
  title: string;
  summary: string;
  minutes: number;
  labMinutes?: number | null;
  questions: number;
}

export interface CourseBadge {
  id: string;
  name: string;
  description: string;
}

export interface CourseUnit {
  id: string;
  title: string;
  summary: string;
  color: string;
  image: string;
  capstone: boolean;
  badge: CourseBadge;
  lessons: CourseLesson[];
}

export interface CourseOutline {
  units: CourseUnit[];
  extraBadges: CourseBadge[];
}

export interface LessonProgress {
  id: string;
  completed: boolean;
  new: boolean;
  quizBest?: number | null;
  labDone: boolean;
}

export interface ProgressSummary {
  xp: number;
  level: number;
  levelXp: number;
  nextLevelXp: number;
  rank: string;
  streak: number;
  activeToday: boolean;
  completedLessons: number;
  totalLessons: number;
  newLessons: number;
  badges: { id: string; at: number | string | null }[];
  units: string[];
  lessons: LessonProgress[];
  lastLesson?: string | null;
  graduatedAt?: number | string | null;
}

export interface LessonPage {
  id: string;
  title: string;
  summary: string;
  body: string;
  quiz: { question: string; options: string[] }[];
  lab?: { title: string; goal: string; minutes: number; steps: string[] } | null;
  prev?: string | null;
  next?: string | null;
}

export function levelFraction(p: Pick<ProgressSummary, "xp" | "levelXp" | "nextLevelXp">): number {
  const span = p.nextLevelXp - p.levelXp;
  if (span <= 0) return 1;
  return Math.min(1, Math.max(0, (p.xp - p.levelXp) / span));
}

// The lesson to go on with: the last one when unfinished, else the first
// unfinished one after it, else the first unfinished one of the course.
export function nextLesson(
  course: CourseOutline,
  progress: Pick<ProgressSummary, "lessons" | "lastLesson">,
): { unit: CourseUnit; lesson: CourseLesson } | null {
  const all = course.units.flatMap((unit) => unit.lessons.map((lesson) => ({ unit, lesson })));
  const done = new Set(progress.lessons.filter((l) => l.completed).map((l) => l.id));
  const last = progress.lastLesson ? all.findIndex((x) => x.lesson.id === progress.lastLesson) : -1;
  if (last >= 0 && !done.has(all[last]!.lesson.id)) return all[last]!;
  const after = all.slice(last + 1).find((x) => !done.has(x.lesson.id));
  return after ?? all.find((x) => !done.has(x.lesson.id)) ?? null;
}

// A lesson's facts, in the order they are shown (after the clock): the reading time, the lab's
// time when it has a lab, the question count when asked for and there are questions.
export function lessonFacts(lesson: Pick<CourseLesson, "minutes" | "labMinutes" | "questions">, withQuestions = true): string {
  let text = `${lesson.minutes} min read`;
  if (lesson.labMinutes !== null && lesson.labMinutes !== undefined) text += ` Lab · ${lesson.labMinutes} min`;
  if (withQuestions && lesson.questions > 0) text += ` ${lesson.questions} questions`;
  return text;
}

export const testOutPassMark = (total: number) => Math.ceil((total * 80) / 100);

export function streakLabel(streak: number, activeToday: boolean): string {
  return streak > 0 && !activeToday ? "day streak · learn today to keep it" : "day streak";
}

export function unitLabel(unit: CourseUnit, position: number): string {
  return unit.capstone ? "CAPSTONE" : `UNIT ${position}`;
}

export function allBadges(course: CourseOutline): { badge: CourseBadge; unit: CourseUnit | null }[] {
  return course.units
    .map((unit) => ({ badge: unit.badge, unit: unit as CourseUnit | null }))
    .concat(course.extraBadges.map((badge) => ({ badge, unit: null })));
}

export function quizScoreLine(right: number, total: number, passed: boolean): string {
  const tail = right === total ? ". Perfect!" : passed ? ". Nice work!" : ". Read the lesson again and have another go.";
  return `${right} of ${total} right${tail}`;
}

// ------------------------------------------------------------ lesson text

export type LessonInline =
  | { kind: "text"; text: string }
  | { kind: "code"; text: string }
  | { kind: "variable"; name: string; value: string | null }
  | { kind: "strong"; children: LessonInline[] }
  | { kind: "em"; children: LessonInline[] }
  | { kind: "link"; text: string; href: string | null };

export type LessonBlock =
  | { kind: "paragraph"; text: string }
  | { kind: "heading"; level: number; text: string }
  | { kind: "rule" }
  | { kind: "code"; lang: string; code: string }
  | { kind: "callout"; type: "note" | "tip" | "warning" | "info"; title: string; blocks: LessonBlock[] }
  | { kind: "table"; head: string[]; rows: string[][] }
  | { kind: "list"; ordered: boolean; items: string[] };

const calloutLabels = { note: "Note", tip: "Tip", warning: "Watch out", info: "Info" } as const;
const listMarker = /^([-*]|\d+[.)])\s+(.*)$/;

const tableCells = (line: string) =>
  line
    .replace(/^\|/, "")
    .replace(/\|$/, "")
    .split("|")
    .map((c) => c.trim());

export function parseLessonText(text: string): LessonBlock[] {
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  const blocks: LessonBlock[] = [];
  let paragraph: string[] = [];
  const endParagraph = () => {
    if (paragraph.length > 0) blocks.push({ kind: "paragraph", text: paragraph.join(" ") });
    paragraph = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const raw = lines[i]!;
    const line = raw.trim();
    if (line.startsWith("```")) {
      endParagraph();
      const lang = (/^```([A-Za-z0-9_-]*)/.exec(line)?.[1] ?? "").toLowerCase();
      const code: string[] = [];
      i++;
      while (i < lines.length && !lines[i]!.trim().startsWith("```")) code.push(lines[i++]!);
      blocks.push({ kind: "code", lang, code: code.join("\n") });
      continue;
    }
    if (line === "") {
      endParagraph();
      continue;
    }
    const heading = /^(#{1,4})\s+(.*)$/.exec(line);
    if (heading) {
      endParagraph();
      blocks.push({ kind: "heading", level: heading[1]!.length, text: heading[2]! });
      continue;
    }
    if (/^(-{3,}|\*{3,})$/.test(line)) {
      endParagraph();
      blocks.push({ kind: "rule" });
      continue;
    }
    if (line.startsWith(">")) {
      endParagraph();
      const body: string[] = [];
      while (i < lines.length && lines[i]!.trim().startsWith(">")) body.push(lines[i++]!.trim().replace(/^> ?/, ""));
      i--;
      let type: "note" | "tip" | "warning" | "info" = "note";
      let title = "";
      const head = /^\[!([A-Za-z]+)\]\s*(.*)$/.exec(body[0] ?? "");
      if (head) {
        const word = head[1]!.toLowerCase();
        type = word in calloutLabels ? (word as typeof type) : "note";
        title = head[2]!.trim();
        body.shift();
      }
      blocks.push({ kind: "callout", type, title: title || calloutLabels[type], blocks: parseLessonText(body.join("\n")) });
      continue;
    }
    if (line.startsWith("|") && i + 1 < lines.length && /^\|?:?-{2,}/.test(lines[i + 1]!.trim())) {
      endParagraph();
      const head = tableCells(line);
      const rows: string[][] = [];
      i += 2;
      while (i < lines.length && lines[i]!.trim().startsWith("|")) rows.push(tableCells(lines[i++]!.trim()));
      i--;
      blocks.push({ kind: "table", head, rows });
      continue;
    }
    const item = listMarker.exec(line);
    if (item) {
      endParagraph();
      const ordered = /\d/.test(item[1]!);
      const items = [item[2]!];
      while (i + 1 < lines.length) {
        const nextRaw = lines[i + 1]!;
        const next = listMarker.exec(nextRaw.trim());
        if (next && /\d/.test(next[1]!) === ordered) {
          items.push(next[2]!);
          i++;
        } else if (nextRaw.trim() !== "" && /^ {2,}/.test(nextRaw)) {
          items[items.length - 1] += ` ${nextRaw.trim()}`;
          i++;
        } else break;
      }
      blocks.push({ kind: "list", ordered, items });
      continue;
    }
    paragraph.push(line);
  }
  endParagraph();
  return blocks;
}

const VAR_NAME = "[A-Za-z0-9_.-]+";

// Inline marks: code (with lab variables), bold, italic and links.
export function parseLessonInline(text: string, vars: Map<string, string> = new Map()): LessonInline[] {
  const out: LessonInline[] = [];
  let plain = "";
  const flush = () => {
    if (plain !== "") out.push({ kind: "text", text: plain });
    plain = "";
  };
  let i = 0;
  while (i < text.length) {
    const rest = text.slice(i);
    let m: RegExpExecArray | null;
    if ((m = /^`([^`]+)`/.exec(rest))) {
      flush();
      const whole = new RegExp(`^\\{\\{\\s*(${VAR_NAME})\\s*\\}\\}$`).exec(m[1]!);
      if (whole) out.push({ kind: "variable", name: whole[1]!, value: vars.get(whole[1]!) ?? null });
      else
        out.push({
          kind: "code",
          text: m[1]!.replace(new RegExp(`\\{\\{=\\s*(${VAR_NAME})\\s*\\}\\}`, "g"), (_all, name: string) => vars.get(name) ?? `{{${name}}}`),
        });
      i += m[0].length;
    } else if ((m = /^\*\*(.+?)\*\*/.exec(rest))) {
      flush();
      out.push({ kind: "strong", children: parseLessonInline(m[1]!, vars) });
      i += m[0].length;
    } else if ((m = /^\*(\S(?:[^*]*\S)?)\*/.exec(rest))) {
      flush();
      out.push({ kind: "em", children: parseLessonInline(m[1]!, vars) });
      i += m[0].length;
    } else if ((m = /^\[([^\]]*)\]\((\S+?)\)/.exec(rest))) {
      flush();
      out.push({ kind: "link", text: m[1]!, href: /^https?:\/\//i.test(m[2]!) ? m[2]! : null });
      i += m[0].length;
    } else {
      plain += text[i];
      i++;
    }
  }
  flush();
  return out;
}

export interface SequenceDiagram {
  participants: string[];
  rows: ({ kind: "message"; from: number; to: number; text: string; reply: boolean } | { kind: "note"; from: number; to: number; text: string })[];
}

export function parseSequence(source: string): SequenceDiagram {
  const participants: string[] = [];
  const index = (name: string) => {
    const at = participants.findIndex((p) => p.toLowerCase() === name.toLowerCase());
    if (at >= 0) return at;
    participants.push(name);
    return participants.length - 1;
  };
  const rows: SequenceDiagram["rows"] = [];
  for (const raw of source.split("\n")) {
    const line = raw.trim();
    if (line === "" || line.startsWith("#")) continue;
    let m: RegExpExecArray | null;
    if ((m = /^participants\s*:\s*(.*)$/i.exec(line))) {
      for (const p of m[1]!
        .split(",")
        .map((x) => x.trim())
        .filter((x) => x !== ""))
        index(p);
    } else if ((m = /^note\s+over\s+([^:]+):\s*(.*)$/i.exec(line))) {
      const at = m[1]!.split(",").map((x) => index(x.trim()));
      rows.push({ kind: "note", from: Math.min(...at), to: Math.max(...at), text: m[2]! });
    } else if ((m = /^(.+?)\s*(-->|->)\s*(.+?)\s*:\s*(.*)$/.exec(line))) {
      rows.push({ kind: "message", from: index(m[1]!), to: index(m[3]!), text: m[4]!, reply: m[2] === "-->" });
    }
  }
  return { participants, rows };
}

// The hint button of a lab step: none once every hint is shown.
export function hintButtonLabel(shown: number, total: number): string | null {
  const left = total - shown;
  if (left <= 0) return null;
  return left === 1 ? "Show me how" : `Hint (${left} left)`;
}

// The lab variables listed under "Lab environment": not the host and port parts.
export function labEnvironment(vars: { key: string; value: string }[]): { key: string; value: string }[] {
  return vars.filter((v) => !v.key.endsWith("_host") && !v.key.endsWith("_port"));
}

export interface RewardsLike {
  xp: number;
  lessonCompleted: string | null;
  badges: string[];
  levelUp?: number | null;
  unitCompleted?: string | null;
  graduated: boolean;
}

export function celebrationKind(r: RewardsLike): "big" | "lesson" | "chip" | "none" {
  if (r.badges.length > 0 || (r.levelUp !== null && r.levelUp !== undefined) || r.unitCompleted || r.graduated) return "big";
  if (r.lessonCompleted) return "lesson";
  return r.xp > 0 ? "chip" : "none";
}

export function celebrationTitle(r: RewardsLike, unitTitle: string | null): string {
  if (r.graduated) return "You graduated!";
  if (r.unitCompleted && unitTitle) return `${unitTitle}: complete!`;
  if (r.badges.length === 1) return "New badge!";
  if (r.badges.length > 1) return `${r.badges.length} new badges!`;
  return `Level ${r.levelUp}!`;
}
