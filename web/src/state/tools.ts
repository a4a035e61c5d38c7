import { useEffect } from "react";
import { errorText } from "../bridge/rpc";
import { useSlice } from "../ui/hooks";
import { getTab, tabStore, updateTab, type ToolTab } from "./tabs";
export { findTool, toolRegistry, type ToolEntry } from "./toolRegistry";

// A tool screen's state: its defaults overlaid with what the tab holds.
export function useToolState<T extends object>(tabId: string, defaults: T): [T, (patch: Partial<T>) => void] {
  const stored = useSlice(tabStore, (s) => (s.tabs.find((t) => t.id === tabId) as ToolTab | undefined)?.state);
  const state = { ...defaults, ...(stored ?? {}) } as T;
  const set = (patch: Partial<T>) => updateTab<ToolTab>(tabId, (t) => ({ state: { ...t.state, ...patch } }));
  return [state, set];
}

// An edit of an evaluated input: bumps the revision the next evaluation answers.
export function editToolInput(tabId: string, patch: Record<string, unknown>): void {
  updateTab<ToolTab>(tabId, (t) => ({ state: { ...t.state, ...patch, rev: ((t.state.rev as number | undefined) ?? 0) + 1 } }));
}

interface Evaluated<T> {
  rev: number;
  value: T | null;
  error: string | null;
}

export interface Evaluation<T> {
  value: T | null;
  error: string | null;
  stale: boolean;
  busy: boolean;
}

// Evaluates the tab's inputs `delay` ms after the last edit. A result is kept
// only when no edit came after the one it answers; until then the previous
// result stays, marked stale.
export function useDebouncedEvaluation<T>(tabId: string, evaluate: (() => Promise<T>) | null, delay = 200): Evaluation<T> {
  const state = useSlice(tabStore, (s) => (s.tabs.find((t) => t.id === tabId) as ToolTab | undefined)?.state ?? {});
  const rev = (state.rev as number | undefined) ?? 0;
  const out = state.out as Evaluated<T> | undefined;
  const active = evaluate !== null;
  useEffect(() => {
    if (!active) {
      if (out) updateTab<ToolTab>(tabId, (t) => ({ state: { ...t.state, out: undefined } }));
      return;
    }
    if (out && out.rev === rev) return;
    const run = evaluate;
    const timer = setTimeout(() => {
      const settle = (value: T | null, error: string | null) => {
        const tab = getTab(tabId) as ToolTab | undefined;
        if (!tab || ((tab.state.rev as number | undefined) ?? 0) !== rev) return;
        updateTab<ToolTab>(tabId, (t) => ({ state: { ...t.state, out: { rev, value, error } } }));
      };
      run().then(
        (value) => settle(value, null),
        (error) => settle(null, errorText(error)),
      );
    }, delay);
    return () => clearTimeout(timer);
    // The evaluation function changes on every render; the revision says when the inputs did.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tabId, rev, active, out?.rev, delay]);
  if (!active) return { value: null, error: null, stale: false, busy: false };
  const stale = !out || out.rev !== rev;
  return { value: out?.value ?? null, error: out?.error ?? null, stale, busy: stale };
}
