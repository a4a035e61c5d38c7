import { cleanup, renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { forgetRegexChecks, useRegexCheck } from "../src/ui/regexCheck";
import { fakeBridge } from "./fakeBridge";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});
beforeEach(forgetRegexChecks);

const core = (params: Record<string, unknown>) => {
  if (String(params.pattern).includes("(") && !String(params.pattern).includes(")")) throw { code: "invalidRegex", message: "missing )", networkKind: null };
  return { pattern: params.pattern, groupNames: [], matches: [], count: 0, countCapped: false, capture: null };
};

describe("useRegexCheck", () => {
  it("asks the core once with no flags and no text, then answers from the cache", async () => {
    const calls = fakeBridge({ "tools.regexTest": core });
    const first = renderHook(() => useRegexCheck("(ab"));
    expect(first.result.current).toBeNull();
    await waitFor(() => expect(first.result.current).toBe("invalid regex: missing )"));
    expect(calls).toEqual([
      {
        method: "tools.regexTest",
        params: { pattern: "(ab", flags: { ignoreCase: false, multiLine: false, dotAll: false, ignoreWhitespace: false }, text: "" },
      },
    ]);
    const again = renderHook(() => useRegexCheck("(ab"));
    expect(again.result.current).toBe("invalid regex: missing )");
    expect(calls).toHaveLength(1);
  });

  it("waits until the pattern stops changing and never asks for none", async () => {
    const calls = fakeBridge({ "tools.regexTest": core });
    const view = renderHook(({ p }: { p: string | null }) => useRegexCheck(p), { initialProps: { p: null as string | null } });
    view.rerender({ p: "a" });
    view.rerender({ p: "ab" });
    view.rerender({ p: "abc" });
    await waitFor(() => expect(calls).toHaveLength(1));
    expect(calls[0].params.pattern).toBe("abc");
    expect(view.result.current).toBeNull();
  });

  it("answers a pattern checked before at once when it comes back", async () => {
    const calls = fakeBridge({ "tools.regexTest": core });
    const view = renderHook(({ p }: { p: string }) => useRegexCheck(p), { initialProps: { p: "(x" } });
    await waitFor(() => expect(view.result.current).toBe("invalid regex: missing )"));
    view.rerender({ p: "x)" });
    expect(view.result.current).toBeNull();
    await waitFor(() => expect(calls).toHaveLength(2));
    view.rerender({ p: "(x" });
    expect(view.result.current).toBe("invalid regex: missing )");
    expect(calls).toHaveLength(2);
  });
});
