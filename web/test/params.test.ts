import { describe, expect, it } from "vitest";
import { buildQuery, paramsFromUrl, pathVariableRows, pathVariables, urlFromParams } from "../src/lib/params";

describe("query parameters", () => {
  it("reads a query with a hash and rebuilds it with a row switched off", () => {
    const rows = paramsFromUrl("https://x.test/a?a=1&b#top");
    expect(rows).toEqual([
      { key: "a", value: "1" },
      { key: "b", value: "" },
    ]);
    const out = urlFromParams("https://x.test/a?a=1&b#top", [rows[0], { ...rows[1], enabled: false }]);
    expect(out.url).toBe("https://x.test/a?a=1#top");
    expect(out.disabledParams).toEqual([{ key: "b", value: "", enabled: false }]);
  });

  it.each([
    ["an empty value is written as the key alone", "https://x.test/?q=", "https://x.test/?q"],
    ["a piece without = stays the key alone", "https://x.test/?flag", "https://x.test/?flag"],
    ["both kinds side by side", "https://x.test/?q=&flag&x=1", "https://x.test/?q&flag&x=1"],
    ["two & in a row give no empty row", "https://x.test/?a=1&&b=2", "https://x.test/?a=1&b=2"],
    ["a value holding = stays unencoded", "https://x.test/?f=a=b", "https://x.test/?f=a=b"],
  ])("%s", (_name, url, rebuilt) => {
    expect(urlFromParams(url, paramsFromUrl(url)).url).toBe(rebuilt);
  });

  it.each([
    ["?a=1", [{ key: "a", value: "1" }]],
    ["#x?a=1", []],
    ["https://x.test/?=v", [{ key: "", value: "v" }]],
  ])("reads the query of %j", (url, rows) => {
    expect(paramsFromUrl(url)).toEqual(rows);
  });

  it("encodes = in keys and & # in keys and values", () => {
    expect(buildQuery([{ key: "a=b", value: "c&d#e" }])).toBe("a%3Db=c%26d%23e");
  });

  it("switching off every row drops the ?", () => {
    const rows = paramsFromUrl("https://x.test/p?a=1&b=2").map((r) => ({ ...r, enabled: false }));
    expect(urlFromParams("https://x.test/p?a=1&b=2", rows).url).toBe("https://x.test/p");
  });

  it("keeps descriptions beside the URL", () => {
    const out = urlFromParams("https://x.test/?a=1", [{ key: "a", value: "1", description: "the a" }]);
    expect(out.paramDescriptions).toEqual([{ key: "a", value: "", description: "the a" }]);
    expect(paramsFromUrl(out.url, [], out.paramDescriptions)[0].description).toBe("the a");
  });
});

describe("path variables", () => {
  it.each([
    ["https://x.test/users/:id/posts/:id", ["id"]],
    ["https://x.test/a/:/b", []],
    ["{{base}}/items/:itemId", ["itemId"]],
    ["https://x.test", []],
    ["https://x.test/:a/:b?c=:d#:e", ["a", "b"]],
    ["/:id", ["id"]],
  ])("%s", (url, names) => {
    expect(pathVariables(url)).toEqual(names);
  });

  it("keeps the values of names still in the URL", () => {
    expect(
      pathVariableRows("https://x.test/:a/:c", [
        { key: "a", value: "1" },
        { key: "b", value: "2" },
      ]),
    ).toEqual([
      { key: "a", value: "1" },
      { key: "c", value: "" },
    ]);
  });
});
