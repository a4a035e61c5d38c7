// The import dialog's catalog search, counts and order, and its summaries.
import { describe, expect, it } from "vitest";
import {
  catalogCounts,
  catalogList,
  entryTags,
  folderChoices,
  needsGroupPicker,
  noMatchText,
  requestCount,
  summaryLine,
  type CatalogEntryLike,
} from "../src/lib/importCatalog";

const entry = (
  id: string,
  name: string,
  category: string,
  description = "",
  source: CatalogEntryLike["source"] = { type: "download", url: "https://x/openapi.json" },
  format = "OpenAPI 3",
): CatalogEntryLike => ({ id, name, description, category, format, source });
const entries = [
  entry("stripe", "Stripe", "payments", "Online payments"),
  entry("paypal", "PayPal", "payments", "Pay online"),
  entry("shop", "Émile Shop", "commerce", "Take payments in a shop"),
  entry("openai", "OpenAI", "ai", "Models", { type: "download", url: "https://x" }),
  entry("groq", "Groq", "ai", "Fast models", { type: "compatible", of: "openai" }, "openai-compatible"),
  entry("legacy", "Legacy", "cloud", "Not importable", { type: "link", reason: "no description" }),
];

describe("catalog", () => {
  it("ranks names starting with the phrase before other matches", () => {
    expect(catalogList(entries, "pay", "all").map((e) => e.id)).toEqual(["paypal", "shop", "stripe"]);
  });

  it.each([
    ["", "all", ["shop", "groq", "legacy", "openai", "paypal", "stripe"]],
    ["", "ai", ["groq", "openai"]],
    ["models fast", "all", ["groq"]],
    ["payments", "all", ["shop", "paypal", "stripe"]],
    ["nothing", "all", []],
  ])("%j in %s", (query, category, ids) => {
    expect(catalogList(entries, query, category).map((e) => e.id)).toEqual(ids);
  });

  it("counts matches per category", () => {
    const counts = catalogCounts(entries, "pay");
    expect(counts.all).toBe(3);
    expect(counts.payments).toBe(2);
    expect(counts.commerce).toBe(1);
    expect(counts.ai).toBe(0);
  });

  it("tags entries without repeats", () => {
    expect(entryTags(entries[4]!)).toEqual(["openai-compatible"]);
    expect(entryTags(entries[5]!)).toEqual(["OpenAPI 3", "Link only"]);
  });

  it.each([
    [" stripe ", "all", "No API matches “stripe”."],
    ["", "ai", "No API matches this category in AI."],
    ["x", "data", "No API matches “x” in Databases & search."],
  ])("nothing found for %j in %s", (q, c, text) => {
    expect(noMatchText(q, c)).toBe(text);
  });

  it.each([
    [{ groups: [1, 2], operations: 250 }, false],
    [{ groups: [1, 2, 3], operations: 301 }, true],
    [{ groups: [1, 2], operations: 301 }, true],
    [{ groups: [1, 2], operations: 300 }, false],
    [{ groups: [1], operations: 5000 }, false],
  ])("group picker for %j: %s", (p, yes) => {
    expect(needsGroupPicker(p)).toBe(yes);
  });
});

describe("summaries", () => {
  it("words counts", () => {
    expect(requestCount(1)).toBe("1 request");
    expect(requestCount(12345)).toBe("12,345 requests");
    expect(summaryLine({ requests: 3, folders: 1, environments: 0, workspaceVariables: 0 })).toBe("3 requests · 1 folders");
    expect(summaryLine({ requests: 3, folders: 1, environments: 1, workspaceVariables: 1 })).toBe(
      "3 requests · 1 folders · 1 environment · 1 workspace variable",
    );
    expect(summaryLine({ requests: 3, folders: 1, environments: 0, workspaceVariables: 2 })).toBe("3 requests · 1 folders · 2 workspace variables");
  });

  it("offers the root and every folder, indented by depth", () => {
    const f = (path: string, name: string, children: object[] = []) => ({ kind: "folder", path, name, seq: 0, children });
    const tree = [f("a", "A", [f("a/b", "B"), { kind: "request", path: "a/r", name: "R", seq: 1, children: [] }]), f("c", "C")];
    expect(folderChoices(tree as never)).toEqual([
      { path: "", label: "Workspace root" },
      { path: "a", label: "A" },
      { path: "a/b", label: "\u00a0\u00a0B" },
      { path: "c", label: "C" },
    ]);
  });
});
