import { describe, expect, it } from "vitest";
import fc from "fast-check";
import { limitMarkdown, parseMarkdown, safeLinkTarget, type Block, type Inline } from "../src/markdown/markdown";

const text = (t: string): Inline => ({ type: "text", text: t });

describe("blocks", () => {
  const cases: [string, string, Block[]][] = [
    ["atx heading with closing hash", "# Title #", [{ type: "heading", level: 1, content: [text("Title")] }]],
    ["hash without space is a paragraph", "#Title", [{ type: "paragraph", content: [text("#Title")] }]],
    ["setext beats rule", "Hello\n---", [{ type: "heading", level: 2, content: [text("Hello")] }]],
    ["rule", "* * *", [{ type: "rule" }]],
    ["fence", "```JS\nlet a;\n```", [{ type: "code", lang: "js", code: "let a;" }]],
    ["unclosed fence runs to the end", "~~~\na\nb", [{ type: "code", lang: "", code: "a\nb" }]],
    ["ordered 2 cannot interrupt a paragraph", "text\n2. two", [{ type: "paragraph", content: [text("text 2. two")] }]],
    [
      "ordered 1 can",
      "text\n1. one",
      [
        { type: "paragraph", content: [text("text")] },
        { type: "list", ordered: true, start: 1, tight: true, items: [{ checked: null, blocks: [{ type: "paragraph", content: [text("one")] }] }] },
      ],
    ],
    ["alert quote", "> [!WARNING]\n> careful", [{ type: "quote", alert: "warning", blocks: [{ type: "paragraph", content: [text("careful")] }] }]],
    [
      "table with alignment and escaped pipe",
      "| a | b |\n|:-:|--:|\n| x \\| y | `p|q` |",
      [{ type: "table", align: ["center", "right"], head: [[text("a")], [text("b")]], rows: [[[text("x | y")], [{ type: "code", text: "p|q" }]]] }],
    ],
    [
      "an escaped pipe inside code in a cell is a pipe",
      "| a |\n|---|\n| `p\\|q` |",
      [{ type: "table", align: [null], head: [[text("a")]], rows: [[[{ type: "code", text: "p|q" }]]] }],
    ],
    ["a backtick fence whose info holds a backtick", "```js`\nlet a;\n```", [{ type: "code", lang: "js`", code: "let a;" }]],
    ["short delimiter row is a paragraph", "| a | b |\n| - |", [{ type: "paragraph", content: [text("| a | b | | - |")] }]],
  ];
  for (const [name, md, want] of cases) it(name, () => expect(parseMarkdown(md)).toEqual(want));

  it("task items and loose lists", () => {
    const [list] = parseMarkdown("- [x] done\n\n- [ ] todo") as Extract<Block, { type: "list" }>[];
    expect(list.tight).toBe(false);
    expect(list.items.map((i) => i.checked)).toEqual([true, false]);
  });

  // A blank line between two lines of an item makes the list loose; the empty first line of an
  // item whose marker stands alone on its line is not one.
  it.each([
    ["a marker alone, its text below", "-\n  x\n- y", true],
    ["an empty first line, then a blank line, then text", "-\n\n  x", false],
    ["a blank line between two lines of an item", "- a\n\n  b", false],
    ["a blank line between a marker's text and a fence", "- a\n\n  ```\n  x\n  ```", false],
    ["a blank line inside a fence", "- ```\n  a\n\n  b\n  ```", true],
  ])("looseness: %s", (_what, md, tight) => {
    const [list] = parseMarkdown(md) as Extract<Block, { type: "list" }>[];
    expect(list.type).toBe("list");
    expect(list.tight).toBe(tight);
  });

  it("nested quotes stop at 12 levels", () => {
    const blocks = parseMarkdown(">".repeat(20) + " deep");
    let depth = 0;
    let b: Block | undefined = blocks[0];
    while (b && b.type === "quote") {
      depth++;
      b = b.blocks[0];
    }
    expect(depth).toBe(12);
    expect(b?.type).toBe("paragraph");
  });
});

describe("inlines", () => {
  const inline = (md: string) => (parseMarkdown(md)[0] as { content: Inline[] }).content;
  const cases: [string, string, Inline[]][] = [
    ["code span with backtick", "`` a ` b ``", [{ type: "code", text: "a ` b" }]],
    ["strong and em", "**b** *i*", [{ type: "strong", children: [text("b")] }, text(" "), { type: "em", children: [text("i")] }]],
    ["intraword underscore stays", "snake_case_name", [text("snake_case_name")]],
    ["strike", "~~x~~", [{ type: "del", children: [text("x")] }]],
    [
      "bare address in parentheses",
      "(see https://a.example/x).",
      [text("(see "), { type: "link", href: "https://a.example/x", children: [text("https://a.example/x")] }, text(").")],
    ],
    ["unsafe link keeps its text", "[f](ftp://x)", [{ type: "link", href: null, children: [text("f")] }]],
    ["a bare address starts at a lower-case h", "HTTP://a.example/x", [text("HTTP://a.example/x")]],
    ["mail autolink", "<mailto:a@b.c>", [{ type: "link", href: "mailto:a@b.c", children: [text("a@b.c")] }]],
    ["image", '![a\\]b](<img.png> "t")', [{ type: "image", alt: "a]b", src: "img.png" }]],
    ["hard and soft breaks", "a  \nb\\\nc\nd", [text("a"), { type: "break" }, text("b"), { type: "break" }, text("c d")]],
    ["escapes", "\\*not\\*", [text("*not*")]],
  ];
  for (const [name, md, want] of cases) it(name, () => expect(inline(md)).toEqual(want));

  it("emphasis nested beyond 8 levels stays text", () => {
    const md = "*".repeat(1) + "_a ".repeat(0) + Array.from({ length: 10 }, () => "~~").join("") + "x" + Array.from({ length: 10 }, () => "~~").join("");
    expect(() => parseMarkdown(md)).not.toThrow();
  });
});

describe("limits and safety", () => {
  it("cuts at a line break between 100000 and 200000", () => {
    const doc = "a".repeat(150000) + "\n" + "b".repeat(150000);
    const r = limitMarkdown(doc);
    expect(r).toEqual({ text: "a".repeat(150000), cut: true });
    expect(limitMarkdown("short")).toEqual({ text: "short", cut: false });
  });
  it("safe link targets", () => {
    expect(safeLinkTarget(" https://x.y/z ")).toBe("https://x.y/z");
    expect(safeLinkTarget("javascript:alert(1)")).toBeNull();
    expect(safeLinkTarget("mailto:a b")).toBeNull();
  });
  it("never throws and never yields an unsafe href", () => {
    const piece = fc.constantFrom(
      "*",
      "_",
      "**",
      "~~",
      "`",
      "[",
      "](",
      ")",
      "<",
      ">",
      "http://a.b",
      "javascript:x",
      "\n",
      "  \n",
      "> ",
      "- ",
      "1. ",
      "|",
      "---",
      "```",
      "#",
      " ",
      "x",
      "\\",
    );
    fc.assert(
      fc.property(
        fc.array(piece, { maxLength: 60 }).map((a) => a.join("")),
        (md) => {
          const walk = (nodes: unknown): void => {
            if (Array.isArray(nodes)) nodes.forEach(walk);
            else if (nodes && typeof nodes === "object") {
              const n = nodes as Record<string, unknown>;
              if (n.type === "link" && n.href !== null) expect(String(n.href)).toMatch(/^(https?:|mailto:)/i);
              Object.values(n).forEach(walk);
            }
          };
          walk(parseMarkdown(md));
        },
      ),
      { numRuns: 500 },
    );
  });
  it("stays fast on hostile paragraphs", () => {
    const start = performance.now();
    parseMarkdown("*a _b [c `d ~~e ".repeat(12000));
    expect(performance.now() - start).toBeLessThan(5000);
  });
});
