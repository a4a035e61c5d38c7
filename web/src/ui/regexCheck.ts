import { useEffect, useState } from "react";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";

// Patterns the core has already judged (null: valid), shared by every screen for the whole session.
const checked = new Map<string, string | null>();
const CACHE_LIMIT = 500;
const DELAY_MS = 300;
const NO_FLAGS = { ignoreCase: false, multiLine: false, dotAll: false, ignoreWhitespace: false };

function remember(pattern: string, problem: string | null) {
  if (checked.size > CACHE_LIMIT) checked.clear();
  checked.set(pattern, problem);
}

// Whether the core's regular-expression dialect accepts a pattern: null while it is valid or not
// yet known, else "invalid regex: " and the core's reason. Asked 300 ms after the pattern last
// changed; a late answer is kept for next time but not shown.
export function useRegexCheck(pattern: string | null | undefined): string | null {
  const known = pattern ? checked.get(pattern) : undefined;
  const [answer, setAnswer] = useState<{ pattern: string; problem: string | null } | null>(null);
  useEffect(() => {
    if (!pattern || checked.has(pattern)) return;
    let live = true;
    const timer = setTimeout(() => {
      apiClient.regexTest(pattern, NO_FLAGS, "").then(
        () => {
          remember(pattern, null);
          if (live) setAnswer({ pattern, problem: null });
        },
        (error: unknown) => {
          const problem = `invalid regex: ${errorText(error)}`;
          remember(pattern, problem);
          if (live) setAnswer({ pattern, problem });
        },
      );
    }, DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [pattern]);
  if (!pattern) return null;
  if (known !== undefined) return known;
  return answer?.pattern === pattern ? answer.problem : null;
}

// Forgets every judged pattern (for tests).
export function forgetRegexChecks() {
  checked.clear();
}
