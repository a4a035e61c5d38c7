import { describe, expect, it } from "vitest";
import fc from "fast-check";
import {
  evaluateCondition,
  expandNestedJson,
  formatJsonWithPlaceholders,
  messageFilter,
  pairAcks,
  pairReplies,
  parseJsonCondition,
  parseJsonPath,
  parseMessageJson,
} from "../src/lib/json";

describe("formatJsonWithPlaceholders", () => {
  it("keeps unquoted placeholders and indents", () => {
    expect(formatJsonWithPlaceholders('{"a":{{n}},"b":[1,2],"c":{}, "d":[ ]}')).toBe(
      '{\n  "a": {{n}},\n  "b": [\n    1,\n    2\n  ],\n  "c": {},\n  "d": []\n}',
    );
  });
  it("gives nothing for broken JSON", () => {
    expect(formatJsonWithPlaceholders('{"a":{{n}}')).toBeNull();
  });
  it("formats like JSON.stringify for any JSON value", () => {
    fc.assert(
      fc.property(fc.jsonValue(), (value) => {
        const text = JSON.stringify(value);
        const out = formatJsonWithPlaceholders(text);
        expect(out).not.toBeNull();
        expect(JSON.parse(out!)).toEqual(JSON.parse(text));
      }),
    );
  });
});

describe("expandNestedJson", () => {
  it("expands JSON inside strings, leaves braces that are not JSON", () => {
    expect(expandNestedJson('{"a":"{\\"b\\":1}","c":"{nope}"}')).toBe('{\n  "a": {\n    "b": 1\n  },\n  "c": "{nope}"\n}');
  });

  it("expands 20 levels of JSON in strings and leaves the 21st as text", () => {
    let doc: unknown = [];
    for (let i = 0; i < 21; i++) doc = [JSON.stringify(doc)];
    let value = JSON.parse(expandNestedJson(JSON.stringify(doc))!) as unknown;
    let arrays = 0;
    while (Array.isArray(value) && value.length > 0) {
      value = value[0];
      arrays += 1;
    }
    expect(arrays).toBe(21);
    expect(value).toBe("[]");
  });
});

describe("parseJsonPath", () => {
  const ok: [string, (string | number)[]][] = [
    ["$", []],
    ["$.items[0].id", ["items", 0, "id"]],
    ["$['a b']", ["a b"]],
    ['$["q\\"x"]', ['q"x']],
    ['$["a\\""]', ['a"']],
    ["$['a\\b']", ["a\\b"]],
    ['$["C:\\\\temp"]', ["C:\\\\temp"]],
    ["items[-1]", ["items", -1]],
  ];
  for (const [text, steps] of ok) it(`accepts ${text}`, () => expect(parseJsonPath(text)).toEqual({ ok: true, value: steps }));
  const bad: [string, string][] = [
    ["$..id", "wildcards and .. are not supported"],
    ["$.items[*]", "wildcards and .. are not supported"],
    ["$.items[", "a [ is never closed"],
    ["$['a]", "a quoted name is not closed"],
    ["$[abc]", "[…] needs a number or a quoted name"],
    ["$.a.", "a name is empty"],
    ["$x", "expected . or ["],
  ];
  for (const [text, reason] of bad) {
    it(`rejects ${text}`, () => {
      const r = parseJsonPath(text);
      expect(r).toEqual({ ok: false, error: `'${text}' is not a JSON path (${reason}); use one like $.items[0].id` });
    });
  }
  it("never throws", () => fc.assert(fc.property(fc.string(), (s) => void parseJsonPath(s))));
});

describe("conditions and filters", () => {
  const table: [string, unknown, boolean][] = [
    ["$", { a: 1 }, true],
    ["$", null, false],
    ["$.status != 200", { status: "201" }, true],
    ["$.status != 200", {}, true],
    ["$.status == 5", { status: "5" }, true],
    ["$.name == 'bob'", { name: "bob" }, true],
    ["$.x == null", {}, true],
    ["$.a[0] == 7", { a: [7] }, true],
    ["$.a[1]", { a: [7] }, false],
    ["$.a[-1] == 7", { a: [7] }, true],
    ["$.a[-1] == 8", { a: [7, 8] }, true],
    ["$.a[-2]", { a: [7] }, false],
    ["$.name == ''", { name: "" }, true],
    ["$.name == '", { name: "'" }, true],
  ];
  for (const [text, doc, want] of table) {
    it(`${text} on ${JSON.stringify(doc)}`, () => {
      const c = parseJsonCondition(text);
      expect(c.ok).toBe(true);
      if (c.ok) expect(evaluateCondition(c.value, doc)).toBe(want);
    });
  }
  it("asks for a path when a condition starts with its operator", () => {
    expect(parseJsonCondition("== 5")).toEqual({ ok: false, error: "give a JSON path, e.g. $.id" });
  });
  it("filters by condition or by text", () => {
    const msg = { id: 1, timestamp: 0, direction: "received", text: '{"type":"Ping"}' };
    expect(messageFilter("  ")).toBeNull();
    expect(messageFilter("$.type == 'Ping'")!(msg, () => parseMessageJson(msg.text))).toBe(true);
    expect(messageFilter("ping")!(msg, () => undefined)).toBe(true);
  });
  it("reads a filter as a condition only when its first character is $", () => {
    const priced = { id: 2, timestamp: 0, direction: "received", text: "price $.5 each" };
    expect(messageFilter(" $.5")!(priced, () => undefined)).toBe(true);
    expect(messageFilter("$.5")!(priced, () => undefined)).toBe(false);
  });
  it("pairs replies in send order and acknowledgements by number", () => {
    const msgs = [
      { id: 1, timestamp: 10, direction: "sent", text: '{"id":7}' },
      { id: 2, timestamp: 20, direction: "sent", text: '{"id":7}' },
      { id: 3, timestamp: 25, direction: "received", text: '{"id":7}' },
      { id: 4, timestamp: 40, direction: "received", text: '{"id":7}' },
    ];
    const byId = new Map(msgs.map((m) => [m.id, parseMessageJson(m.text)]));
    const first = pairReplies(msgs, (id) => byId.get(id as number), "");
    expect([...first]).toEqual([
      [3, { partner: 1, ms: 15 }],
      [4, { partner: 2, ms: 20 }],
    ]);
    const again = pairReplies(msgs, (id) => byId.get(id as number), "$.id", first);
    expect(again.get(3)).toBe(first.get(3));
    const acks = pairAcks([
      { id: 1, timestamp: 5, direction: "sent", detail: "asks for an acknowledgement (#3)" },
      { id: 2, timestamp: 9, direction: "received", detail: "acknowledgement of #3" },
    ]);
    expect(acks.get(2)).toEqual({ partner: 1, ms: 4 });
  });
});
