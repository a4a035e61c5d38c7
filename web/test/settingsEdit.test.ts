import { describe, expect, it } from "vitest";
import { mergeSettings, readWholeNumber } from "../src/lib/settingsEdit";

describe("merging an outside change into the dialog", () => {
  const base = { theme: "system", request: { timeoutMs: 0, verifyTls: true }, proxy: { mode: "system" } };
  const cases: [string, object, object, object][] = [
    ["untouched copy takes the new value", base, { ...base, theme: "dark" }, { ...base, theme: "dark" }],
    [
      "an edit wins; a field the user did not touch follows",
      { ...base, request: { timeoutMs: 500, verifyTls: true } },
      { ...base, theme: "dark", request: { timeoutMs: 0, verifyTls: false } },
      { ...base, theme: "dark", request: { timeoutMs: 500, verifyTls: false } },
    ],
    [
      "a changed variant is kept whole",
      { ...base, proxy: { mode: "manual", url: "http://p:1", bypass: "" } },
      { ...base, proxy: { mode: "none" } },
      { ...base, proxy: { mode: "manual", url: "http://p:1", bypass: "" } },
    ],
  ];
  it.each(cases)("%s", (_name, working, incoming, expected) => {
    expect(mergeSettings<object>(base, working, incoming)).toEqual(expected);
  });
});

describe("number fields", () => {
  it.each([
    ["250", undefined, 250],
    ["12.9", undefined, 12],
    ["-5", undefined, 0],
    ["abc", undefined, 0],
    ["", undefined, 0],
    ["5000", 2048, 2048],
    ["1e400", 60000, 60000],
  ] as [string, number | undefined, number][])("%j (max %s) reads as %d", (text, max, expected) => {
    expect(readWholeNumber(text, max)).toBe(expected);
  });
});
