// Pure helpers of the settings dialog.

const isPlainObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

// Three-way merge of an outside change into the dialog's working copy: what
// the user did not touch follows the new value; the user's edits win where
// both changed.
export function mergeSettings<T>(base: T, working: T, incoming: T): T {
  if (JSON.stringify(working) === JSON.stringify(base)) return incoming;
  if (!isPlainObject(base) || !isPlainObject(working) || !isPlainObject(incoming)) return working;
  const out: Record<string, unknown> = { ...incoming };
  for (const key of Object.keys(working)) out[key] = mergeSettings(base[key], working[key], incoming[key]);
  return out as T;
}

// A typed number: cut to a whole number, anything else counts as 0, clamped
// to 0 below and to `max` above.
export function readWholeNumber(text: string, max = Number.MAX_SAFE_INTEGER): number {
  const n = Math.trunc(Number(text));
  if (!Number.isFinite(n)) return n > 0 ? max : 0;
  return Math.min(max, Math.max(0, n));
}
