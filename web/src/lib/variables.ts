import type { Variable } from "../bridge/records";

// A {{reference}}: no braces or line breaks inside; the name is trimmed.
export const REFERENCE = /\{\{([^{}\n]*)\}\}/g;

export interface HintLine {
  text: string;
  style: "name" | "value" | "empty" | "muted" | "faint" | "source" | "danger";
}

export interface Catalogue {
  name: string;
  description?: string;
  example?: string;
  args?: string;
}

export function isKnown(name: string, known: Set<string>, scenarioValues?: Map<string, string>): boolean {
  if (name.startsWith("$")) return true;
  if (known.has(name)) return true;
  return !!scenarioValues?.has(name.split(".")[0]);
}

const sourceLabels: Record<string, string> = {
  environment: "the active environment",
  workspace: "workspace variables",
  globals: "globals",
};

export function variableHint(name: string, variables: Variable[], catalogue: Map<string, Catalogue>, scenarioValues?: Map<string, string>): HintLine[] {
  const lines: HintLine[] = [{ text: `{{${name}}}`, style: "name" }];
  const scenario = scenarioValues?.get(name.split(".")[0]);
  if (scenario !== undefined) {
    lines.push({ text: "A value of this scenario", style: "muted" }, { text: `From ${scenario}`, style: "source" });
    return lines;
  }
  if (name.startsWith("$")) {
    const entry = catalogue.get(name.split("(")[0].trim());
    if (entry) {
      if (entry.description) lines.push({ text: entry.description, style: "muted" });
      if (entry.example) lines.push({ text: `e.g. ${entry.example}`, style: "faint" });
      // The signature: the entry's own name with its argument text, also when the reference
      // already carries arguments of its own.
      if (entry.args) lines.push({ text: `{{${entry.name}${entry.args}}}`, style: "faint" });
    } else {
      lines.push({ text: "Dynamic value, generated on every send", style: "muted" });
    }
    return lines;
  }
  const variable = variables.find((v) => v.key === name);
  if (!variable) {
    lines.push({ text: "Not defined in the active environment or workspace", style: "danger" });
    return lines;
  }
  lines.push(variable.value ? { text: variable.value, style: "value" } : { text: "empty", style: "empty" });
  const source = sourceLabels[variable.source ?? ""] ?? variable.source ?? "";
  lines.push({ text: `From ${source}${variable.local ? " · set by a script (this computer only)" : ""}`, style: "source" });
  return lines;
}

// The completion that typing after "{{" offers, from the text before the caret.
// What may be typed after "{{" while names are offered: letters (Unicode Alphabetic, so the
// vowel signs of Indic scripts too) and digits of any script,
// "_", "$", "." and "-".
export const NAME_PART = /^[\p{Alphabetic}\p{Nd}_$.-]*$/u;

export function referenceQuery(before: string): { start: number; query: string } | null {
  const open = before.lastIndexOf("{{");
  if (open < 0 || before.indexOf("}}", open) >= 0) return null;
  const query = before.slice(open + 2).replace(/^\s+/, "");
  if (!NAME_PART.test(query)) return null;
  return { start: open, query };
}

export function matchNames(query: string, scenarioNames: string[], known: string[], limit = 50): string[] {
  const q = query.toLowerCase();
  const out: string[] = [];
  const seen = new Set<string>();
  for (const name of [...scenarioNames, ...known]) {
    if (seen.has(name) || !name.toLowerCase().includes(q)) continue;
    seen.add(name);
    out.push(name);
    if (out.length >= limit) break;
  }
  return out;
}
