import { describe, expect, it } from "vitest";
import { historyDraft } from "../src/ui/HistoryPane";
import type { HistoryEntry } from "../src/wire/generated";

const entry = (over: Partial<HistoryEntry>): HistoryEntry => ({
  id: 1,
  requestPath: null,
  method: "GET",
  url: "http://127.0.0.1:9/users",
  status: 200,
  error: null,
  durationMs: 12,
  size: 2,
  createdAt: 0,
  request: { name: "", seq: 0, method: "GET", url: "http://127.0.0.1:9/users" },
  ...over,
});

describe("reopening a history entry", () => {
  it.each([
    ["a named request keeps its name", { request: { name: "List users", seq: 3, method: "GET", url: "http://127.0.0.1:9/users" } }, "List users"],
    ["an unnamed one is named From history", { request: { name: "", seq: 0, method: "GET", url: "http://127.0.0.1:9/users" } }, "From history"],
  ])("%s", (_what, over, name) => {
    const draft = historyDraft(entry(over));
    expect(draft.name).toBe(name);
    expect([draft.method, draft.url]).toEqual(["GET", "http://127.0.0.1:9/users"]);
  });

  it("a GraphQL request comes back with its query, as a copy", () => {
    const request = {
      name: "",
      seq: 0,
      method: "POST",
      url: "http://127.0.0.1:9/graphql",
      body: { type: "graphql", graphql: { query: "{ me { id } }" } },
    } as HistoryEntry["request"];
    const e = entry({ method: "POST", request });
    const draft = historyDraft(e);
    expect(draft.body?.type).toBe("graphql");
    expect(draft.body?.graphql?.query).toBe("{ me { id } }");
    draft.body!.graphql!.query = "changed";
    expect(e.request.body?.graphql?.query).toBe("{ me { id } }");
  });
});
