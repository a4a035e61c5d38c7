// JSON helpers shared by the screens: formatting JSON that may hold {{…}}
// placeholders, expanding JSON hidden in strings, a small JSON path language
// for conditions, the message filter and the pairing of requests with replies.
// None of them throws; problems come back as texts.

// Reads a JSON string starting at the quote at `start`; answers the index just
// past its closing quote (or the end of the text when it is never closed).
function stringEnd(text: string, start: number): number {
  let i = start + 1;
  while (i < text.length) {
    const c = text[i];
    if (c === "\\") i += 2;
    else if (c === '"') return i + 1;
    else i += 1;
  }
  return text.length;
}

// A placeholder "{{" … "}}" without braces inside; answers its end or -1.
function placeholderEnd(text: string, start: number): number {
  if (!text.startsWith("{{", start)) return -1;
  for (let i = start + 2; i < text.length; i++) {
    const c = text[i];
    if (c === "{") return -1;
    if (c === "}") return text.startsWith("}}", i) ? i + 2 : -1;
  }
  return -1;
}

function parses(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

const isBlank = (c: string) => c === " " || c === "\t" || c === "\n" || c === "\r";

export function formatJsonWithPlaceholders(text: string): string | null {
  // Validation copy: placeholders outside strings stand in as empty strings.
  let copy = "";
  for (let i = 0; i < text.length;) {
    const c = text[i];
    if (c === '"') {
      const end = stringEnd(text, i);
      copy += text.slice(i, end);
      i = end;
      continue;
    }
    const ph = placeholderEnd(text, i);
    if (ph > 0) {
      copy += '""';
      i = ph;
      continue;
    }
    copy += c;
    i += 1;
  }
  if (!parses(copy)) return null;

  const out: string[] = [];
  let depth = 0;
  const newline = () => "\n" + "  ".repeat(Math.max(0, depth));
  for (let i = 0; i < text.length;) {
    const c = text[i];
    if (c === '"') {
      const end = stringEnd(text, i);
      out.push(text.slice(i, end));
      i = end;
      continue;
    }
    const ph = placeholderEnd(text, i);
    if (ph > 0) {
      out.push(text.slice(i, ph));
      i = ph;
      continue;
    }
    if (c === "{" || c === "[") {
      const close = c === "{" ? "}" : "]";
      let j = i + 1;
      while (j < text.length && isBlank(text[j])) j++;
      if (text[j] === close) {
        out.push(c + close);
        i = j + 1;
        continue;
      }
      depth += 1;
      out.push(c + newline());
      i += 1;
      continue;
    }
    if (c === "}" || c === "]") {
      depth -= 1;
      out.push(newline() + c);
      i += 1;
      continue;
    }
    if (c === ",") {
      out.push("," + newline());
      i += 1;
      continue;
    }
    if (c === ":") {
      out.push(": ");
      i += 1;
      continue;
    }
    if (isBlank(c)) {
      i += 1;
      continue;
    }
    out.push(c);
    i += 1;
  }
  return out.join("");
}

const MAX_NESTED_DEPTH = 20;

export function expandNestedJson(text: string): string | null {
  const formatted = formatJsonWithPlaceholders(text);
  if (formatted === null) return null;
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return formatted;
  }
  let replaced = false;
  const walk = (value: unknown, level: number): unknown => {
    if (typeof value === "string") {
      if (level >= MAX_NESTED_DEPTH) return value;
      const t = value.trim();
      if ((t.startsWith("{") && t.endsWith("}")) || (t.startsWith("[") && t.endsWith("]"))) {
        try {
          const inner = JSON.parse(t);
          replaced = true;
          return walk(inner, level + 1);
        } catch {
          return value;
        }
      }
      return value;
    }
    if (Array.isArray(value)) return value.map((v) => walk(v, level));
    if (value && typeof value === "object") {
      const out: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(value)) out[k] = walk(v, level);
      return out;
    }
    return value;
  };
  const expanded = walk(doc, 0);
  return replaced ? JSON.stringify(expanded, null, 2) : formatted;
}

export type PathStep = string | number;
export type Parsed<T> = { ok: true; value: T } | { ok: false; error: string };

export function parseJsonPath(input: string): Parsed<PathStep[]> {
  const fail = (reason: string): Parsed<PathStep[]> => ({
    ok: false,
    error: `'${input}' is not a JSON path (${reason}); use one like $.items[0].id`,
  });
  let text = input.trim();
  if (text === "") return { ok: false, error: "give a JSON path, e.g. $.id" };
  let first = true;
  if (text.startsWith("$")) {
    text = text.slice(1);
    first = false;
  }
  const steps: PathStep[] = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === "[") {
      // Find the closing "]" outside quotes.
      let j = i + 1;
      let quote: string | null = null;
      let found = -1;
      while (j < text.length) {
        const d = text[j];
        if (quote) {
          if (d === "\\") j += 1;
          else if (d === quote) quote = null;
        } else if (d === "'" || d === '"') quote = d;
        else if (d === "]") {
          found = j;
          break;
        }
        j += 1;
      }
      if (found < 0) return quote ? fail("a quoted name is not closed") : fail("a [ is never closed");
      const inner = text.slice(i + 1, found).trim();
      const q = inner[0];
      if ((q === "'" || q === '"') && inner.length >= 2 && inner.endsWith(q)) {
        let name = "";
        let closed = false;
        for (let k = 1; k < inner.length; k++) {
          const d = inner[k];
          // Only the quote itself is escaped; any other backslash is part of the name.
          if (d === "\\" && inner[k + 1] === q && k + 1 < inner.length - 1) {
            name += q;
            k += 1;
          } else if (d === q) {
            closed = k === inner.length - 1;
            if (!closed) return fail("[…] needs a number or a quoted name");
            break;
          } else name += d;
        }
        if (!closed) return fail("a quoted name is not closed");
        steps.push(name);
      } else if (q === "'" || q === '"') {
        return fail("a quoted name is not closed");
      } else if (/^-?\d+$/.test(inner)) {
        steps.push(Number.parseInt(inner, 10));
      } else if (inner === "*") {
        return fail("wildcards and .. are not supported");
      } else {
        return fail("[…] needs a number or a quoted name");
      }
      i = found + 1;
      first = false;
      continue;
    }
    let start: number;
    if (c === ".") {
      if (text[i + 1] === ".") return fail("wildcards and .. are not supported");
      start = i + 1;
    } else if (first) {
      start = i;
    } else {
      return fail("expected . or [");
    }
    let j = start;
    while (j < text.length && text[j] !== "." && text[j] !== "[") j++;
    const name = text.slice(start, j).trim();
    if (name === "*") return fail("wildcards and .. are not supported");
    if (name === "") return fail("a name is empty");
    steps.push(name);
    i = j;
    first = false;
  }
  return { ok: true, value: steps };
}

const ABSENT = Symbol("absent");

export function evaluatePath(doc: unknown, steps: PathStep[]): unknown {
  let value: unknown = doc;
  for (const step of steps) {
    if (typeof step === "number") {
      if (!Array.isArray(value)) return ABSENT;
      const index = step < 0 ? value.length + step : step;
      if (index < 0 || index >= value.length) return ABSENT;
      value = value[index];
    } else {
      if (value === null || typeof value !== "object" || Array.isArray(value)) return ABSENT;
      if (!Object.prototype.hasOwnProperty.call(value, step)) return ABSENT;
      value = (value as Record<string, unknown>)[step];
    }
  }
  return value;
}

// The comparison text of a value: none for absent or null, a string's own
// text, else its JSON text.
export function comparisonText(value: unknown): string | null {
  if (value === ABSENT || value === null || value === undefined) return null;
  if (typeof value === "string") return value;
  return JSON.stringify(value);
}

export interface JsonCondition {
  steps: PathStep[];
  // The expected comparison text; null when the expected value is JSON null
  // (which matches an absent or null value).
  compare?: { op: "==" | "!="; expected: string | null };
}

function findOperator(text: string): number {
  let quote: string | null = null;
  for (let i = 0; i < text.length - 1; i++) {
    const c = text[i];
    if (quote) {
      if (c === "\\") i += 1;
      else if (c === quote) quote = null;
    } else if (c === "'" || c === '"') quote = c;
    else if ((c === "=" || c === "!") && text[i + 1] === "=") return i;
  }
  return -1;
}

export function parseJsonCondition(text: string): Parsed<JsonCondition> {
  const at = findOperator(text);
  if (at < 0) {
    const path = parseJsonPath(text);
    return path.ok ? { ok: true, value: { steps: path.value } } : path;
  }
  const path = parseJsonPath(text.slice(0, at));
  if (!path.ok) return path;
  const op = text.slice(at, at + 2) as "==" | "!=";
  const raw = text.slice(at + 2).trim();
  let expected: string | null;
  try {
    expected = comparisonText(JSON.parse(raw));
  } catch {
    expected = raw.length >= 2 && raw.startsWith("'") && raw.endsWith("'") ? raw.slice(1, -1) : raw;
  }
  return { ok: true, value: { steps: path.value, compare: { op, expected } } };
}

export function evaluateCondition(condition: JsonCondition, doc: unknown): boolean {
  const value = evaluatePath(doc, condition.steps);
  if (!condition.compare) return value !== ABSENT && value !== null && value !== undefined;
  const actual = comparisonText(value);
  const { op, expected } = condition.compare;
  const equal = actual === expected;
  return op === "==" ? equal : !equal;
}

export function matchKindProblem(kind: string, pattern: string): string | null {
  if (kind !== "json") return null;
  const parsed = parseJsonCondition(pattern);
  return parsed.ok ? null : parsed.error;
}

export function parseMessageJson(text: string | null | undefined): unknown | undefined {
  if (!text) return undefined;
  const t = text.trim();
  if (!t.startsWith("{") && !t.startsWith("[")) return undefined;
  try {
    return JSON.parse(t);
  } catch {
    return undefined;
  }
}

export interface PairMessage {
  id: number | string;
  timestamp: number;
  direction: string;
  text?: string | null;
  detail?: string | null;
}

export type MessageFilter = (message: PairMessage, json: () => unknown | undefined) => boolean;

export function messageFilter(text: string): MessageFilter | null {
  if (text.trim() === "") return null;
  if (text.startsWith("$")) {
    const condition = parseJsonCondition(text);
    if (condition.ok) {
      return (_message, json) => {
        const doc = json();
        return doc !== undefined && evaluateCondition(condition.value, doc);
      };
    }
  }
  const needle = text.toLowerCase();
  return (message) => (message.text ?? "").toLowerCase().includes(needle);
}

export interface Pair {
  partner: number | string;
  ms: number;
}
export type Pairing = Map<number | string, Pair>;

export function pairReplies(messages: PairMessage[], jsonOf: (id: number | string) => unknown | undefined, pathText: string, previous?: Pairing): Pairing {
  const result: Pairing = new Map();
  const path = parseJsonPath(pathText.trim() === "" ? "$.id" : pathText);
  if (!path.ok) return result;
  const queues = new Map<string, PairMessage[]>();
  for (const message of messages) {
    if (message.direction !== "sent" && message.direction !== "received") continue;
    const doc = jsonOf(message.id);
    if (doc === undefined) continue;
    const key = comparisonText(evaluatePath(doc, path.value));
    if (key === null) continue;
    if (message.direction === "sent") {
      const queue = queues.get(key) ?? [];
      queue.push(message);
      queues.set(key, queue);
    } else {
      const sent = queues.get(key)?.shift();
      if (!sent) continue;
      const ms = Math.max(0, message.timestamp - sent.timestamp);
      const old = previous?.get(message.id);
      result.set(message.id, old && old.partner === sent.id && old.ms === ms ? old : { partner: sent.id, ms });
    }
  }
  return result;
}

const ASK_PREFIX = /^asks for an acknowledgement \(#(\d+)\)/;
const ACK_PREFIX = /^acknowledgement of #(\d+)/;

export function pairAcks(messages: PairMessage[]): Pairing {
  const result: Pairing = new Map();
  const waiting = new Map<string, PairMessage>();
  for (const message of messages) {
    const detail = message.detail ?? "";
    if (message.direction === "sent") {
      const m = ASK_PREFIX.exec(detail);
      if (m) waiting.set(m[1], message);
    } else if (message.direction === "received") {
      const m = ACK_PREFIX.exec(detail);
      const sent = m ? waiting.get(m[1]) : undefined;
      if (m && sent) {
        waiting.delete(m[1]);
        result.set(message.id, { partner: sent.id, ms: Math.max(0, message.timestamp - sent.timestamp) });
      }
    }
  }
  return result;
}
