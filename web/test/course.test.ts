// The course's arithmetic and the lesson text dialect.
import { describe, expect, it } from "vitest";
import {
  levelFraction,
  celebrationKind,
  celebrationTitle,
  hintButtonLabel,
  labEnvironment,
  lessonFacts,
  nextLesson,
  parseLessonInline,
  parseLessonText,
  parseSequence,
  quizScoreLine,
  streakLabel,
  testOutPassMark,
  unitLabel,
  type CourseOutline,
  type CourseUnit,
} from "../src/lib/course";

const unit = (id: string, lessons: string[], capstone = false): CourseUnit => ({
  id,
  title: id,
  summary: "",
  color: "#000",
  image: `unit-${id}`,
  capstone,
  badge: { id: `${id}-badge`, name: id, description: "" },
  lessons: lessons.map((l) => ({ id: l, title: l, summary: "", minutes: 5, labMinutes: null, questions: 2 })),
});
const course: CourseOutline = { units: [unit("welcome", ["w1", "w2"]), unit("http", ["h1", "h2"]), unit("capstone", ["c1"], true)], extraBadges: [] };
const progress = (completed: string[], lastLesson: string | null = null) => ({
  lessons: completed.map((id) => ({ id, completed: true, new: false, labDone: false })),
  lastLesson,
});

describe("next lesson", () => {
  it.each([
    [[], null, "w1"],
    [["w1"], "w1", "w2"],
    [[], "h1", "h1"],
    [["h1", "h2", "c1"], "c1", "w1"],
    [["w1", "h1"], "w1", "w2"],
    [["w1", "w2", "h1", "h2", "c1"], "c1", null],
  ])("completed %j, last %j: %j", (done, last, expected) => {
    expect(nextLesson(course, progress(done, last))?.lesson.id ?? null).toBe(expected);
  });
});

describe("course arithmetic", () => {
  it.each([
    [{ xp: 150, levelXp: 100, nextLevelXp: 200 }, 0.5],
    [{ xp: 90, levelXp: 100, nextLevelXp: 200 }, 0],
    [{ xp: 500, levelXp: 100, nextLevelXp: 200 }, 1],
    [{ xp: 100, levelXp: 100, nextLevelXp: 100 }, 1],
  ])("level fraction of %j", (p, f) => {
    expect(levelFraction(p)).toBe(f);
  });

  it.each([
    [9, 8],
    [10, 8],
    [5, 4],
    [1, 1],
  ])("a test-out of %d needs %d", (total, mark) => {
    expect(testOutPassMark(total)).toBe(mark);
  });

  it("words streaks, units, facts and scores", () => {
    expect(streakLabel(5, false)).toBe("day streak · learn today to keep it");
    expect(streakLabel(0, false)).toBe("day streak");
    expect(streakLabel(5, true)).toBe("day streak");
    expect(unitLabel(course.units[0]!, 0)).toBe("UNIT 0");
    expect(unitLabel(course.units[2]!, 2)).toBe("CAPSTONE");
    expect(lessonFacts({ minutes: 6, labMinutes: 10, questions: 3 })).toBe("6 min read Lab · 10 min 3 questions");
    expect(lessonFacts({ minutes: 6, labMinutes: null, questions: 3 }, false)).toBe("6 min read");
    expect(quizScoreLine(3, 3, true)).toBe("3 of 3 right. Perfect!");
    expect(quizScoreLine(2, 3, true)).toBe("2 of 3 right. Nice work!");
    expect(quizScoreLine(1, 3, false)).toBe("1 of 3 right. Read the lesson again and have another go.");
  });
});

describe("lesson text", () => {
  it.each([
    [
      "# Title\ntext one\ntext two\n\nnext",
      [
        { kind: "heading", level: 1, text: "Title" },
        { kind: "paragraph", text: "text one text two" },
        { kind: "paragraph", text: "next" },
      ],
    ],
    ["```HTTP\nGET / HTTP/1.1\n```", [{ kind: "code", lang: "http", code: "GET / HTTP/1.1" }]],
    ["```\nnever closed", [{ kind: "code", lang: "", code: "never closed" }]],
    ["---", [{ kind: "rule" }]],
    ["> [!warning] Careful now\n> body", [{ kind: "callout", type: "warning", title: "Careful now", blocks: [{ kind: "paragraph", text: "body" }] }]],
    ["> [!shout]\n> body", [{ kind: "callout", type: "note", title: "Note", blocks: [{ kind: "paragraph", text: "body" }] }]],
    ["> plain", [{ kind: "callout", type: "note", title: "Note", blocks: [{ kind: "paragraph", text: "plain" }] }]],
    ["| a | b |\n|---|---|\n| 1 | 2 |", [{ kind: "table", head: ["a", "b"], rows: [["1", "2"]] }]],
    ["| a |\n|---|\n| 1 |", [{ kind: "table", head: ["a"], rows: [["1"]] }]],
    ["| a |\n|-|\n| 1 |", [{ kind: "paragraph", text: "| a | |-| | 1 |" }]],
    ["| a |\n| --- |\n| 1 |", [{ kind: "paragraph", text: "| a | | --- | | 1 |" }]],
    ["| a |\n|:--|\n| 1 |", [{ kind: "table", head: ["a"], rows: [["1"]] }]],
    ["- one\n  1. indented, another marker\n- two", [{ kind: "list", ordered: false, items: ["one 1. indented, another marker", "two"] }]],
    [
      "- one\n  more\n- two\n1. other",
      [
        { kind: "list", ordered: false, items: ["one more", "two"] },
        { kind: "list", ordered: true, items: ["other"] },
      ],
    ],
  ])("%j", (text, blocks) => {
    expect(parseLessonText(text)).toEqual(blocks);
  });

  const vars = new Map([["base_url", "http://127.0.0.1:4010"]]);
  it.each([
    ["`{{=base_url}}/users`", vars, [{ kind: "code", text: "http://127.0.0.1:4010/users" }]],
    ["`{{= base_url }}/users`", new Map(), [{ kind: "code", text: "{{base_url}}/users" }]],
    ["`{{ base_url }}`", vars, [{ kind: "variable", name: "base_url", value: "http://127.0.0.1:4010" }]],
    [
      "**bold *it* more** x",
      new Map(),
      [
        {
          kind: "strong",
          children: [
            { kind: "text", text: "bold " },
            { kind: "em", children: [{ kind: "text", text: "it" }] },
            { kind: "text", text: " more" },
          ],
        },
        { kind: "text", text: " x" },
      ],
    ],
    ["a * b * c", new Map(), [{ kind: "text", text: "a * b * c" }]],
    [
      "[docs](https://example.com/x) and [local](file:///etc)",
      new Map(),
      [
        { kind: "link", text: "docs", href: "https://example.com/x" },
        { kind: "text", text: " and " },
        { kind: "link", text: "local", href: null },
      ],
    ],
  ])("%j", (text, v, inline) => {
    expect(parseLessonInline(text, v as Map<string, string>)).toEqual(inline);
  });

  it("reads a sequence diagram, adding participants as they are named", () => {
    const d = parseSequence("# comment\nA -> B: hello\na --> A: self\nnote over B, A: both\nnonsense");
    expect(d.participants).toEqual(["A", "B"]);
    expect(d.rows).toEqual([
      { kind: "message", from: 0, to: 1, text: "hello", reply: false },
      { kind: "message", from: 0, to: 0, text: "self", reply: true },
      { kind: "note", from: 0, to: 1, text: "both" },
    ]);
    expect(parseSequence("participants: Client, Server\nServer -> Client: hi").participants).toEqual(["Client", "Server"]);
  });
});

describe("lab guide", () => {
  it.each([
    [1, 3, "Hint (2 left)"],
    [2, 3, "Show me how"],
    [3, 3, null],
    [0, 0, null],
  ])("%d of %d hints shown: %j", (shown, total, label) => {
    expect(hintButtonLabel(shown, total)).toBe(label);
  });

  it("leaves host and port variables out of the lab environment", () => {
    const vars = [
      { key: "base_url", value: "http://127.0.0.1:4010" },
      { key: "api_host", value: "127.0.0.1" },
      { key: "api_port", value: "4010" },
    ];
    expect(labEnvironment(vars).map((v) => v.key)).toEqual(["base_url"]);
  });
});

describe("celebrations", () => {
  const r = (extra: object) => ({ xp: 10, lessonCompleted: null, badges: [], levelUp: null, unitCompleted: null, graduated: false, ...extra });
  it.each([
    [r({ graduated: true, badges: ["graduate"] }), "big", "You graduated!"],
    [r({ unitCompleted: "http" }), "big", "HTTP: complete!"],
    [r({ badges: ["dns-detective"] }), "big", "New badge!"],
    [r({ badges: ["a", "b"] }), "big", "2 new badges!"],
    [r({ levelUp: 3 }), "big", "Level 3!"],
    [r({ lessonCompleted: "h1" }), "lesson", null],
    [r({}), "chip", null],
    [r({ xp: 0 }), "none", null],
  ])("%#", (rewards, kind, title) => {
    expect(celebrationKind(rewards)).toBe(kind);
    if (title) expect(celebrationTitle(rewards, "HTTP")).toBe(title);
  });
});
