// The Markdown view's HTML against the commonmark reference implementation
// (npm "commonmark"), for the CommonMark constructs the docs parser shares
// with it; then what the view does on its own: safe links, images, callouts,
// the length cut, and diagrams that cannot be drawn.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { HtmlRenderer, Parser } from "commonmark";
import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it, vi } from "vitest";
import { sanitizeHtml, sanitizeSvg } from "../src/lib/sanitize";
import { DocsEditor, MarkdownView } from "../src/ui/MarkdownView";

vi.mock("../src/ui/platform", async (real) => ({ ...(await real<object>()), openExternal: vi.fn() }));
const { openExternal } = await import("../src/ui/platform");
afterEach(cleanup);

// Element structure and text only: attributes the view adds (titles, classes)
// and whitespace between tags do not count.
function shape(html: string): string {
  const box = document.createElement("div");
  box.innerHTML = html;
  const walk = (node: Node): string => {
    if (node.nodeType === Node.TEXT_NODE) return (node.textContent ?? "").replace(/\s+/g, " ");
    if (node.nodeType !== Node.ELEMENT_NODE) return "";
    const el = node as Element;
    const keep = ["href", "start", "src", "alt"].filter((a) => el.hasAttribute(a)).map((a) => ` ${a}="${el.getAttribute(a)}"`);
    return `<${el.tagName.toLowerCase()}${keep.join("")}>${[...el.childNodes].map(walk).join("")}</${el.tagName.toLowerCase()}>`;
  };
  return [...box.childNodes]
    .map(walk)
    .join("")
    .replace(/\s+<\/code>/g, "</code>")
    .replace(/<\/br>\s+/g, "</br>")
    .replace(/> </g, "><")
    .replace(/\s*(<\/?(p|h\d|ul|ol|li|pre|blockquote|hr)\b)/g, "$1")
    .trim();
}

const reference = (md: string) => new HtmlRenderer().render(new Parser().parse(md));
const ours = (md: string) => {
  const html = renderToStaticMarkup(<MarkdownView source={md} />);
  return html.replace(/^<div[^>]*>/, "").replace(/<\/div>$/, "");
};

describe("same HTML as commonmark", () => {
  const cases: [string, string][] = [
    ["headings", "# One\n\n## Two ##\n\nThree\n-----\n\n###### Six"],
    ["emphasis, strong, code", "Some *em*, **strong**, `code` and **nested *em***."],
    ["links", "[site](https://example.com/a?b=1) and <https://example.com>"],
    ["fenced code", "```js\nlet a = 1 < 2;\n```\n\n~~~\ntilde\n~~~"],
    ["quotes", "> quoted\n> more\n\n> - in a list"],
    ["loose and tight lists", "- a\n- b\n\n1. one\n\n2. two\n\n3) three"],
    ["ordered start", "7. seven\n8. eight"],
    ["rule and hard break", "a  \nb\n\n***\n\nc\\\nd"],
    ["escapes", "\\*not em\\* and \\[not a link\\](x)"],
  ];
  it.each(cases)("%s", (_name, md) => {
    expect(shape(ours(md))).toBe(shape(reference(md)));
  });
});

describe("what the view adds", () => {
  it("never makes a link of an unsafe address, and opens safe ones outside", () => {
    render(<MarkdownView source={"[bad](javascript:alert(1)) [good](https://example.com)"} />);
    expect(screen.queryByRole("link", { name: "bad" })).toBeNull();
    fireEvent.click(screen.getByRole("link", { name: "good" }));
    expect(openExternal).toHaveBeenCalledWith("https://example.com");
  });

  it.each([
    ["a PNG data URL is drawn inline", "![dot](data:image/png;base64,iVBORw0KGgo=)", "img"],
    ["an SVG data URL is not", "![pic](data:image/svg+xml;base64,PHN2Zy8+)", "none"],
    ["a web image becomes a link", "![pic](https://example.com/a.png)", "link"],
  ])("%s", (_name, md, expected) => {
    const { container } = render(<MarkdownView source={md} />);
    expect(container.querySelector("img") ? "img" : container.querySelector("a") ? "link" : "none").toBe(expected);
  });

  it("shows raw HTML as text, never as elements", () => {
    const { container } = render(<MarkdownView source={'Hi <b>raw</b> <img src=x onerror="alert(1)">\n\n<script>alert(1)</script>'} />);
    expect(container.querySelector("b, img, script")).toBeNull();
    expect(container.textContent).toContain("<script>alert(1)</script>");
  });

  it("labels callouts and task items", () => {
    render(<MarkdownView source={"> [!WARNING]\n> Careful\n\n- [x] done\n- [ ] open"} />);
    expect(screen.getByText("Warning")).toBeTruthy();
    // The header line carries the kind's icon before its label.
    const head = document.querySelector(".md-callout-head")!;
    expect([head.firstElementChild?.tagName.toLowerCase(), head.textContent?.trim()]).toEqual(["svg", "Warning"]);
    expect(screen.getByRole("checkbox", { name: "Done" })).toBeTruthy();
    expect(screen.getByRole("checkbox", { name: "Not done" })).toBeTruthy();
  });

  it("cuts a long source at a line break and says so", () => {
    const line = "word ".repeat(19) + "\n";
    const { container } = render(<MarkdownView source={line.repeat(3000)} />);
    expect(screen.getByText("The rest of these docs is too long to preview; switch to Edit to see it all.")).toBeTruthy();
    expect(container.textContent!.length).toBeLessThan(200_100);
  });
});

describe("docs editor", () => {
  it.each([
    ["pane with docs opens in preview", "pane", "# Hi", "preview"],
    ["empty pane opens in edit", "pane", "", "edit"],
    ["empty section opens in preview with its empty text", "section", "", "empty"],
  ] as const)("%s", (_name, form, value, expected) => {
    render(<DocsEditor value={value} onChange={() => {}} form={form} emptyText="No docs for this server yet." />);
    const state = screen.queryByRole("region", { name: "Docs preview. Press Enter to edit." })
      ? "preview"
      : screen.queryByText("No docs for this server yet.")
        ? "empty"
        : "edit";
    expect(state).toBe(expected);
  });

  it("Enter on the preview switches to edit", async () => {
    render(<DocsEditor value="text" onChange={() => {}} />);
    await act(async () => {
      fireEvent.keyDown(screen.getByRole("region", { name: "Docs preview. Press Enter to edit." }), { key: "Enter" });
    });
    expect(screen.getByText(/Markdown: # heading/)).toBeTruthy();
  });
});

describe("sanitizer", () => {
  it.each([
    ["script", '<svg><script>alert(1)</script><rect width="1"/></svg>', /script/],
    ["event handler", '<svg><rect onload="alert(1)" width="1"/></svg>', /onload/],
    ["foreign HTML", "<svg><foreignObject><iframe src=x></iframe></foreignObject></svg>", /foreignObject|iframe/i],
  ])("drops %s from a drawing", (_name, svg, gone) => {
    const clean = sanitizeSvg(svg);
    expect(clean).not.toMatch(gone);
  });

  it("keeps text and links of imported HTML but no form, frame or handler", () => {
    const clean = sanitizeHtml('<p onclick="x()">Hi <a href="https://a.test">a</a></p><form action="/x"><input></form><iframe src="https://b.test"></iframe>');
    expect(clean).toBe('<p>Hi <a href="https://a.test">a</a></p>');
  });
});
