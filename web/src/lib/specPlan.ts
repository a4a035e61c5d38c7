// The plan of an update from a newer API description, as the dialog words it. Pure.

export interface SpecPlan {
  added: { operation: string; name: string }[];
  changed: { operation: string; fields: string[]; kept: string[] }[];
  restored: { operation: string; fields: string[]; kept: string[] }[];
  removed: { operation: string; path: string | null }[];
  unchanged: number;
  variables: string[];
  warnings: string[];
}

export const planChanges = (p: SpecPlan) => p.added.length + p.changed.length + p.restored.length + p.removed.length + p.variables.length > 0;

export function planSummary(p: SpecPlan): string {
  if (!planChanges(p)) return "Nothing to change: the folder already matches this version.";
  return `${p.added.length} added · ${p.changed.length + p.restored.length} changed · ${p.removed.length} removed · ${p.unchanged} unchanged`;
}

export function changedNote(c: { fields: string[]; kept: string[] }): string {
  return [c.fields.length > 0 ? `updates ${c.fields.join(", ")}` : "", c.kept.length > 0 ? `keeps your ${c.kept.join(", ")}` : ""]
    .filter((x) => x !== "")
    .join(" · ");
}
