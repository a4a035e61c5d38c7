// Markdown for the docs that users write (requests, folders, scenarios,
// servers): a block and inline tree for the viewers to draw. The grammar is
// deliberately small and never throws; nesting is bounded (12 block levels,
// 8 inline levels) so hostile input cannot exhaust the stack.

export type Inline =
  | { type: "text"; text: string }
  | { type: "break" }
  | { type: "code"; text: string }
  | { type: "image"; alt: string; src: string }
  | { type: "link"; href: string | null; children: Inline[] }
  | { type: "del" | "strong" | "em"; children: Inline[] };

export type Align = "left" | "center" | "right" | null;
export type Alert = "note" | "tip" | "important" | "warning" | "caution" | null;

export interface ListItem {
  checked: boolean | null;
  blocks: Block[];
}

export type Block =
  | { type: "paragraph"; content: Inline[] }
  | { type: "heading"; level: number; content: Inline[] }
  | { type: "code"; lang: string; code: string }
  | { type: "rule" }
  | { type: "quote"; alert: Alert; blocks: Block[] }
  | { type: "table"; align: Align[]; head: Inline[][]; rows: Inline[][][] }
  | { type: "list"; ordered: boolean; start: number; tight: boolean; items: ListItem[] };

const MAX_BLOCK_DEPTH = 12;
const MAX_INLINE_DEPTH = 8;
const LIMIT = 200000;
const MIN_CUT = 100000;
const MAX_LINK = 2048;

export function limitMarkdown(text: string): { text: string; cut: boolean } {
  if (text.length <= LIMIT) return { text, cut: false };
  const lastBreak = text.lastIndexOf("\n", LIMIT - 1);
  if (lastBreak > MIN_CUT) return { text: text.slice(0, lastBreak), cut: true };
  let end = LIMIT;
  const code = text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff) end -= 1;
  return { text: text.slice(0, end), cut: true };
}

export function safeLinkTarget(text: string): string | null {
  const t = text.trim();
  if (/^https?:\/\/[^\s/?#]+[^\s]*$/i.test(t)) return t;
  if (/^mailto:[^\s]+$/i.test(t)) return t;
  return null;
}

export function isInlineImage(source: string): boolean {
  return /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=\s]*$/i.test(source.trim());
}

// ---------------------------------------------------------------- blocks

const FENCE = /^( {0,3})(`{3,}|~{3,})(.*)$/;
const SETEXT = /^ {0,3}(=+|-+)[ \t]*$/;
const ATX = /^ {0,3}(#{1,6})(?:[ \t]+(.*)|[ \t]*)$/;
const RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const QUOTE = /^ {0,3}>/;
const ITEM = /^( {0,3})([-*+]|\d{1,9}[.)])( +|$)/;
const ALERT = /^\s*\[!(note|tip|important|warning|caution)\]\s*$/i;
const DELIM_CELL = /^:?-+:?$/;

interface Fence {
  indent: number;
  char: string;
  length: number;
  lang: string;
}

function openFence(line: string): Fence | null {
  const m = FENCE.exec(line);
  if (!m) return null;
  const rest = m[3];
  const info = rest.trim().split(/\s+/)[0] ?? "";
  return { indent: m[1].length, char: m[2][0], length: m[2].length, lang: info.toLowerCase() };
}

function closesFence(line: string, fence: Fence): boolean {
  const m = /^ {0,3}(`+|~+)[ \t]*$/.exec(line);
  return !!m && m[1][0] === fence.char && m[1].length >= fence.length;
}

const isBlankLine = (line: string) => line.trim() === "";

function isRule(line: string): boolean {
  return RULE.test(line);
}

interface ItemStart {
  ordered: boolean;
  marker: string; // the marker character: "-", "*", "+", "." or ")"
  start: number;
  contentIndent: number;
  firstLine: string;
  empty: boolean;
}

function itemStart(line: string): ItemStart | null {
  if (isRule(line)) return null;
  const m = ITEM.exec(line);
  if (!m) return null;
  const indent = m[1].length;
  const marker = m[2];
  const spaces = m[3].length;
  const counted = Math.min(4, Math.max(1, spaces));
  const ordered = /\d/.test(marker[0]);
  const rest = line.slice(indent + marker.length);
  const firstLine = rest.length === 0 ? "" : rest.slice(Math.min(counted, spaces));
  return {
    ordered,
    marker: ordered ? marker[marker.length - 1] : marker,
    start: ordered ? Number.parseInt(marker.slice(0, -1), 10) : 1,
    contentIndent: indent + marker.length + counted,
    firstLine,
    empty: firstLine.trim() === "",
  };
}

function splitCells(line: string): string[] {
  let text = line.trim();
  if (text.startsWith("|")) text = text.slice(1);
  if (text.endsWith("|") && !text.endsWith("\\|")) text = text.slice(0, -1);
  const cells: string[] = [];
  let current = "";
  let tick = 0; // length of the open backtick run, 0 outside code
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "\\" && text[i + 1] === "|") {
      current += "|";
      i += 1;
      continue;
    }
    if (c === "`") {
      let n = 1;
      while (text[i + n] === "`") n++;
      if (tick === 0) tick = n;
      else if (tick === n) tick = 0;
      current += "`".repeat(n);
      i += n - 1;
      continue;
    }
    if (c === "|" && tick === 0) {
      cells.push(current.trim());
      current = "";
      continue;
    }
    current += c;
  }
  cells.push(current.trim());
  return cells;
}

function delimiterRow(line: string): Align[] | null {
  if (!line.includes("-")) return null;
  const cells = splitCells(line);
  const align: Align[] = [];
  for (const cell of cells) {
    if (!DELIM_CELL.test(cell)) return null;
    const left = cell.startsWith(":");
    const right = cell.endsWith(":");
    align.push(left && right ? "center" : right ? "right" : left ? "left" : null);
  }
  return align;
}

function tableStart(lines: string[], i: number): Align[] | null {
  const line = lines[i];
  if (!line.includes("|") || i + 1 >= lines.length) return null;
  const align = delimiterRow(lines[i + 1]);
  if (!align) return null;
  return splitCells(line).length === align.length ? align : null;
}

// Whether a line starts a block other than a paragraph (used for lazy
// continuation and the end of table bodies).
function startsBlock(lines: string[], i: number, depth: number): boolean {
  const line = lines[i];
  if (openFence(line) || ATX.test(line) || isRule(line)) return true;
  if (depth < MAX_BLOCK_DEPTH && (QUOTE.test(line) || itemStart(line))) return true;
  return tableStart(lines, i) !== null;
}

function stripIndent(line: string, n: number): string {
  let k = 0;
  while (k < n && line[k] === " ") k++;
  return line.slice(k);
}

function leadingSpaces(line: string): number {
  let k = 0;
  while (line[k] === " ") k++;
  return k;
}

export function parseMarkdown(text: string): Block[] {
  const normal = text.replace(/\r\n?/g, "\n").replace(/\t/g, "    ");
  return parseBlocks(normal.split("\n"), 0);
}

function parseBlocks(lines: string[], depth: number): Block[] {
  const blocks: Block[] = [];
  let para: string[] = [];
  const flush = () => {
    if (para.length) blocks.push({ type: "paragraph", content: inlineOf(para) });
    para = [];
  };

  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (isBlankLine(line)) {
      flush();
      i++;
      continue;
    }

    const fence = openFence(line);
    if (fence) {
      flush();
      const code: string[] = [];
      i++;
      while (i < lines.length && !closesFence(lines[i], fence)) {
        code.push(stripIndent(lines[i], fence.indent));
        i++;
      }
      i++; // the closing line, or past the end
      blocks.push({ type: "code", lang: fence.lang, code: code.join("\n") });
      continue;
    }

    if (para.length) {
      const setext = SETEXT.exec(line);
      if (setext) {
        blocks.push({ type: "heading", level: setext[1][0] === "=" ? 1 : 2, content: inlineOf(para) });
        para = [];
        i++;
        continue;
      }
    }

    const atx = ATX.exec(line);
    if (atx) {
      flush();
      let content = (atx[2] ?? "").replace(/[ \t]+#+[ \t]*$/, "");
      if (/^#+[ \t]*$/.test(content)) content = "";
      blocks.push({ type: "heading", level: atx[1].length, content: parseInline(content.trim(), 0, false) });
      i++;
      continue;
    }

    if (isRule(line)) {
      flush();
      blocks.push({ type: "rule" });
      i++;
      continue;
    }

    if (depth < MAX_BLOCK_DEPTH && QUOTE.test(line)) {
      flush();
      const inner: string[] = [];
      while (i < lines.length && QUOTE.test(lines[i])) {
        inner.push(lines[i].replace(/^ {0,3}> ?/, ""));
        i++;
      }
      let alert: Alert = null;
      const m = inner.length ? ALERT.exec(inner[0]) : null;
      if (m) {
        alert = m[1].toLowerCase() as Alert;
        inner.shift();
      }
      blocks.push({ type: "quote", alert, blocks: parseBlocks(inner, depth + 1) });
      continue;
    }

    const align = tableStart(lines, i);
    if (align) {
      flush();
      const width = align.length;
      const cellsOf = (row: string) => {
        const cells = splitCells(row).slice(0, width);
        while (cells.length < width) cells.push("");
        return cells.map((cell) => parseInline(cell, 0, false));
      };
      const head = cellsOf(line);
      i += 2;
      const rows: Inline[][][] = [];
      while (i < lines.length && !isBlankLine(lines[i]) && !startsBlock(lines, i, depth)) {
        rows.push(cellsOf(lines[i]));
        i++;
      }
      blocks.push({ type: "table", align, head, rows });
      continue;
    }

    const item = depth < MAX_BLOCK_DEPTH ? itemStart(line) : null;
    if (item && !(para.length && ((item.ordered && item.start !== 1) || item.empty))) {
      flush();
      i = parseList(lines, i, depth, blocks);
      continue;
    }

    para.push(line.replace(/^[ ]+/, ""));
    i++;
  }
  flush();
  return blocks;
}

function parseList(lines: string[], from: number, depth: number, out: Block[]): number {
  const first = itemStart(lines[from])!;
  const items: ListItem[] = [];
  let loose = false;
  let i = from;
  let start: ItemStart | null = first;

  while (start && start.ordered === first.ordered && start.marker === first.marker) {
    const body: string[] = [start.firstLine];
    const indent = start.contentIndent;
    let inCode = openFence(start.firstLine) !== null;
    let codeFence: Fence | null = inCode ? openFence(start.firstLine) : null;
    i++;
    while (i < lines.length) {
      const line = lines[i];
      if (isBlankLine(line)) {
        body.push("");
        i++;
        continue;
      }
      const prevBlank = body[body.length - 1] === "";
      if (leadingSpaces(line) >= indent) {
        const stripped = stripIndent(line, indent);
        if (codeFence) {
          if (closesFence(stripped, codeFence)) codeFence = null;
        } else {
          const f = openFence(stripped);
          if (f) codeFence = f;
        }
        inCode = codeFence !== null;
        body.push(stripped);
        i++;
        continue;
      }
      // Lazy continuation: only right after a text line of this item.
      if (!prevBlank && !inCode && !startsBlock(lines, i, depth)) {
        body.push(line);
        i++;
        continue;
      }
      break;
    }
    // Trailing blank lines belong to no item; between two items they make the
    // list loose.
    let trailing = 0;
    while (body.length > 1 && body[body.length - 1] === "") {
      body.pop();
      trailing++;
    }
    if (hasInnerBlank(body)) loose = true;

    let checked: boolean | null = null;
    const task = /^\[([ xX])\][ \t]/.exec(body[0]);
    if (task) {
      checked = task[1] !== " ";
      body[0] = body[0].slice(task[0].length);
    }
    items.push({ checked, blocks: parseBlocks(body, depth + 1) });

    start = i < lines.length ? itemStart(lines[i]) : null;
    if (start && start.ordered === first.ordered && start.marker === first.marker && trailing > 0) loose = true;
  }

  out.push({ type: "list", ordered: first.ordered, start: first.start, tight: !loose, items });
  return i;
}

// A blank line between two lines of one item, outside fenced code.
function hasInnerBlank(body: string[]): boolean {
  let fence: Fence | null = null;
  let sawBlank = false;
  for (let k = 0; k < body.length; k++) {
    const line = body[k];
    if (fence) {
      if (closesFence(line, fence)) fence = null;
      continue;
    }
    const f = openFence(line);
    if (f) {
      if (sawBlank && k > 0) return true;
      fence = f;
      continue;
    }
    // The empty first line of an item whose marker stands alone is not between two lines.
    if (line === "") sawBlank ||= k > 0;
    else if (sawBlank) return true;
  }
  return false;
}

// ---------------------------------------------------------------- inlines

function inlineOf(paragraphLines: string[]): Inline[] {
  return parseInline(paragraphLines.join("\n").trim(), 0, false);
}

const PUNCT = /[!-/:-@[-`{-~]/;
const isAlnum = (c: string | undefined) => !!c && /[\p{L}\p{N}]/u.test(c);
const isSpace = (c: string | undefined) => c === undefined || /\s/.test(c);
const TRAILING = new Set([".", ",", ":", ";", "!", "?", "'", '"', "*", "_", "~"]);

function pushText(out: Inline[], text: string): void {
  if (!text) return;
  const last = out[out.length - 1];
  if (last && last.type === "text") last.text += text;
  else out.push({ type: "text", text });
}

function unescape(text: string): string {
  return text.replace(/\\([!-/:-@[-`{-~])/g, "$1");
}

// Positions of the candidates that the scanners look for, computed once per
// text so that unmatched openers cost a binary search instead of a rescan
// (keeps long hostile paragraphs linear-logarithmic).
class Index {
  private cache = new Map<string, number[]>();
  constructor(private text: string) {}

  private list(key: string, build: () => number[]): number[] {
    let found = this.cache.get(key);
    if (!found) {
      found = build();
      this.cache.set(key, found);
    }
    return found;
  }

  // First entry of `list` that is at least `from`, or -1.
  static next(list: number[], from: number): number {
    let lo = 0;
    let hi = list.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (list[mid] < from) lo = mid + 1;
      else hi = mid;
    }
    return lo < list.length ? list[lo] : -1;
  }

  // "]" not preceded by a backslash.
  bracket(from: number): number {
    const t = this.text;
    return Index.next(
      this.list("]", () => {
        const out: number[] = [];
        for (let i = 0; i < t.length; i++) {
          if (t[i] === "\\") i++;
          else if (t[i] === "]") out.push(i);
        }
        return out;
      }),
      from,
    );
  }

  // Start of a backtick run of exactly n characters.
  ticks(n: number, from: number): number {
    const t = this.text;
    return Index.next(
      this.list("`" + n, () => {
        const out: number[] = [];
        for (let i = 0; i < t.length;) {
          if (t[i] !== "`") {
            i++;
            continue;
          }
          const m = runLength(t, i);
          if (m === n) out.push(i);
          i += m;
        }
        return out;
      }),
      from,
    );
  }

  // "~~" not preceded by a blank.
  tildes(from: number): number {
    const t = this.text;
    return Index.next(
      this.list("~~", () => {
        const out: number[] = [];
        for (let i = 1; i + 1 < t.length; i++) if (t[i] === "~" && t[i + 1] === "~" && !isSpace(t[i - 1])) out.push(i);
        return out;
      }),
      from,
    );
  }

  // A closing emphasis delimiter of `size` characters of `ch`: for size 2 the
  // last pair of a run, for size 1 a run of exactly one; not after a blank,
  // and for "_" not before a letter or digit.
  closer(ch: string, size: number, from: number): number {
    const t = this.text;
    return Index.next(
      this.list(ch + size, () => {
        const out: number[] = [];
        for (let i = 0; i < t.length;) {
          if (t[i] === "\\") {
            i += 2;
            continue;
          }
          if (t[i] !== ch) {
            i++;
            continue;
          }
          const n = runLength(t, i);
          if ((size === 1 && n === 1) || (size === 2 && n >= 2)) {
            const at = size === 1 ? i : i + n - 2;
            if (!isSpace(t[at - 1]) && (ch !== "_" || !isAlnum(t[at + size]))) out.push(at);
          }
          i += n;
        }
        return out;
      }),
      from,
    );
  }
}

// Parses "(" destination [title] ")" at `at`; answers the destination and the
// index past ")".
function destination(text: string, at: number): { dest: string; end: number } | null {
  if (text[at] !== "(") return null;
  let i = at + 1;
  while (text[i] === " ") i++;
  let dest = "";
  if (text[i] === "<") {
    const close = text.indexOf(">", i + 1);
    if (close < 0 || text.slice(i + 1, close).includes("\n")) return null;
    dest = text.slice(i + 1, close);
    i = close + 1;
  } else {
    let level = 0;
    const begin = i;
    while (i < text.length) {
      const c = text[i];
      if (c === "\\" && i + 1 < text.length) {
        i += 2;
        continue;
      }
      if (/\s/.test(c)) break;
      if (c === "(") {
        if (level >= 1) return null;
        level++;
      } else if (c === ")") {
        if (level === 0) break;
        level--;
      }
      i++;
    }
    if (level !== 0) return null;
    dest = unescape(text.slice(begin, i));
  }
  while (text[i] === " " || text[i] === "\n") i++;
  if (text[i] === '"') {
    const close = text.indexOf('"', i + 1);
    if (close < 0 || close - i - 1 > 300) return null;
    i = close + 1;
    while (text[i] === " ") i++;
  }
  if (text[i] !== ")") return null;
  return { dest, end: i + 1 };
}

function bareAddress(text: string, at: number): string | null {
  const m = /^https?:\/\/[^\s<>]+/.exec(text.slice(at, at + MAX_LINK + 16));
  if (!m) return null;
  let url = m[0];
  if (url.length > MAX_LINK) return null;
  for (;;) {
    const last = url[url.length - 1];
    if (TRAILING.has(last)) {
      url = url.slice(0, -1);
      continue;
    }
    if (last === ")") {
      const open = url.split("(").length - 1;
      const close = url.split(")").length - 1;
      if (close > open) {
        url = url.slice(0, -1);
        continue;
      }
    }
    break;
  }
  return /^https?:\/\/./i.test(url) ? url : null;
}

function runLength(text: string, at: number): number {
  let n = 0;
  while (text[at + n] === text[at]) n++;
  return n;
}

export function parseInline(text: string, depth: number, inLink: boolean): Inline[] {
  if (depth >= MAX_INLINE_DEPTH) return text ? [{ type: "text", text }] : [];
  const out: Inline[] = [];
  const index = new Index(text);
  let i = 0;
  while (i < text.length) {
    const c = text[i];

    if (c === "\\") {
      const next = text[i + 1];
      if (next === "\n") {
        out.push({ type: "break" });
        i += 2;
        while (text[i] === " ") i++;
        continue;
      }
      if (next !== undefined && PUNCT.test(next)) {
        pushText(out, next);
        i += 2;
        continue;
      }
      pushText(out, c);
      i++;
      continue;
    }

    if (c === "\n") {
      // Blanks before the break were kept to tell a hard break.
      const last = out[out.length - 1];
      let hard = false;
      if (last && last.type === "text") {
        const m = / +$/.exec(last.text);
        if (m) {
          hard = m[0].length >= 2;
          last.text = last.text.slice(0, -m[0].length);
          if (!last.text) out.pop();
        }
      }
      if (hard) out.push({ type: "break" });
      else pushText(out, " ");
      i++;
      while (text[i] === " ") i++;
      continue;
    }

    if (c === "`") {
      const n = runLength(text, i);
      const found = index.ticks(n, i + n);
      if (found < 0) {
        pushText(out, "`".repeat(n));
        i += n;
        continue;
      }
      let code = text.slice(i + n, found).replace(/\n/g, " ");
      if (code.length > 2 && code.startsWith(" ") && code.endsWith(" ") && code.trim() !== "") {
        code = code.slice(1, -1);
      }
      out.push({ type: "code", text: code });
      i = found + n;
      continue;
    }

    if (c === "!" && text[i + 1] === "[") {
      const close = index.bracket(i + 2);
      const dest = close >= 0 ? destination(text, close + 1) : null;
      if (dest) {
        out.push({ type: "image", alt: unescape(text.slice(i + 2, close)), src: dest.dest });
        i = dest.end;
        continue;
      }
    }

    if (c === "[" && !inLink) {
      const close = index.bracket(i + 1);
      const dest = close >= 0 ? destination(text, close + 1) : null;
      if (dest) {
        out.push({
          type: "link",
          href: safeLinkTarget(dest.dest),
          children: parseInline(text.slice(i + 1, close), depth + 1, true),
        });
        i = dest.end;
        continue;
      }
    }

    if (c === "<" && !inLink) {
      const m = /^<((?:https?:\/\/|mailto:)[^<>\s]+)>/i.exec(text.slice(i, i + MAX_LINK + 2));
      if (m && m[1].length <= MAX_LINK) {
        const shown = m[1].replace(/^mailto:/i, "");
        out.push({ type: "link", href: safeLinkTarget(m[1]), children: [{ type: "text", text: shown }] });
        i += m[0].length;
        continue;
      }
    }

    if (c === "h" && !inLink && !isAlnum(text[i - 1])) {
      const url = bareAddress(text, i);
      if (url) {
        out.push({ type: "link", href: safeLinkTarget(url), children: [{ type: "text", text: url }] });
        i += url.length;
        continue;
      }
    }

    if (c === "~" && text[i + 1] === "~" && !isSpace(text[i + 2])) {
      const k = index.tildes(i + 3);
      if (k > i + 2) {
        out.push({ type: "del", children: parseInline(text.slice(i + 2, k), depth + 1, inLink) });
        i = k + 2;
        continue;
      }
    }

    if (c === "*" || c === "_") {
      const n = runLength(text, i);
      const opens = !isSpace(text[i + n]) && (c === "*" || !isAlnum(text[i - 1]));
      if (opens) {
        if (n >= 2) {
          const close = index.closer(c, 2, i + 3);
          if (close > i + 2) {
            out.push({ type: "strong", children: parseInline(text.slice(i + 2, close), depth + 1, inLink) });
            i = close + 2;
            continue;
          }
        }
        if (n === 1) {
          const close = index.closer(c, 1, i + 2);
          if (close > i + 1) {
            out.push({ type: "em", children: parseInline(text.slice(i + 1, close), depth + 1, inLink) });
            i = close + 1;
            continue;
          }
        }
      }
      pushText(out, c.repeat(n));
      i += n;
      continue;
    }

    pushText(out, c);
    i++;
  }
  return out;
}
