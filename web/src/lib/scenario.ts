// The scenario editing model: step kinds and their vocabulary, addressing steps by
// path ("steps/2/elseIf/0/1"), pure edits on that address, titles, the values steps
// make, and the problems shown before a run. Every edit answers a new scenario and
// leaves the given one untouched; an edit that changes nothing answers the same one.

export interface Rule {
  value: string;
  op?: string;
  to?: string;
}
export interface Condition {
  rules: Rule[];
  any?: boolean;
}
export interface Pair {
  key: string;
  value: string;
  enabled?: boolean;
}
export interface Output {
  variable: string;
  from?: string;
  path?: string;
  enabled?: boolean;
}
export interface Check {
  from?: string;
  path?: string;
  op?: string;
  value?: string;
  to?: string;
  enabled?: boolean;
}

export interface Step {
  type: string;
  name?: string;
  enabled?: boolean;
  request?: string;
  scenario?: string;
  inputs?: Pair[];
  outputs?: (Output | { key: string; enabled?: boolean })[];
  checks?: Check[];
  when?: Condition;
  elseIf?: { when: Condition; steps: Step[] }[];
  else?: Step[];
  steps?: Step[];
  list?: string;
  as?: string;
  times?: number;
  until?: Condition;
  values?: Pair[];
  ms?: number;
  what?: string;
  code?: string;
  variable?: string;
  [key: string]: unknown;
}

export interface Scenario {
  name: string;
  seq?: number;
  variables?: Pair[];
  steps: Step[];
  always?: Step[];
  [key: string]: unknown;
}

// ------------------------------------------------------------ vocabulary

export const stepKinds = [
  { type: "request", label: "Request", about: "Send a saved request", group: "send" },
  { type: "scenario", label: "Run scenario", about: "Run another scenario with its own values", group: "send" },
  { type: "if", label: "If", about: "Run steps only when a condition holds", group: "flow" },
  { type: "forEach", label: "For each", about: "Run steps once per item of a list", group: "flow" },
  { type: "repeat", label: "Repeat", about: "Run steps several times, or until a condition holds", group: "flow" },
  { type: "parallel", label: "At the same time", about: "Run steps together", group: "flow" },
  { type: "set", label: "Set values", about: "Set or work out values", group: "other" },
  { type: "wait", label: "Wait", about: "Pause", group: "other" },
  { type: "stop", label: "Stop", about: "Leave a loop or end the scenario", group: "other" },
  { type: "script", label: "Script", about: "JavaScript with the pm API", group: "other" },
  { type: "ask", label: "Ask for a value", about: "Pause and ask you (a one-time code)", group: "other" },
] as const;

export function stepKindLabel(kind: string): string {
  if (kind === "round") return "Round";
  return stepKinds.find((k) => k.type === kind)?.label ?? kind;
}

export const sources = [
  { id: "json", label: "JSON path", placeholder: "$.id", needsPath: true },
  { id: "header", label: "Header", placeholder: "ETag", needsPath: true },
  { id: "cookie", label: "Cookie", placeholder: "session", needsPath: true },
  { id: "regex", label: "Regex", placeholder: "token=(\\w+)", needsPath: true },
  { id: "status", label: "Status", placeholder: "", needsPath: false },
  { id: "body", label: "Body", placeholder: "", needsPath: false },
  { id: "time", label: "Time (ms)", placeholder: "", needsPath: false },
] as const;

export const sourceOf = (id: string | undefined) => sources.find((s) => s.id === (id ?? "json")) ?? sources[0];

export const operators = [
  { id: "equals", label: "equals", takesValue: true },
  { id: "notEquals", label: "does not equal", takesValue: true },
  { id: "contains", label: "contains", takesValue: true },
  { id: "notContains", label: "does not contain", takesValue: true },
  { id: "matches", label: "matches (regex)", takesValue: true },
  { id: "greater", label: "is greater than", takesValue: true },
  { id: "greaterOrEqual", label: "is at least", takesValue: true },
  { id: "less", label: "is less than", takesValue: true },
  { id: "lessOrEqual", label: "is at most", takesValue: true },
  { id: "in", label: "is one of", takesValue: true },
  { id: "notIn", label: "is none of", takesValue: true },
  { id: "exists", label: "exists", takesValue: false },
  { id: "notExists", label: "does not exist", takesValue: false },
  { id: "isTrue", label: "is true", takesValue: false },
  { id: "isFalse", label: "is false", takesValue: false },
] as const;

export const operatorOf = (id: string | undefined) => operators.find((o) => o.id === id) ?? operators[0];

export function newStep(type: string): Step {
  switch (type) {
    case "request":
      return { type, request: "" };
    case "if":
      return { type, when: { rules: [{ value: "" }] }, steps: [] };
    case "forEach":
      return { type, list: "", steps: [] };
    case "repeat":
      return { type, times: 3, steps: [] };
    case "parallel":
      return { type, steps: [] };
    case "set":
      return { type, values: [{ key: "", value: "" }] };
    case "wait":
      return { type, ms: 1000 };
    case "stop":
      return { type, what: "scenario" };
    case "scenario":
      return { type, scenario: "" };
    case "script":
      return { type, code: "" };
    case "ask":
      return { type, variable: "" };
    default:
      return { type };
  }
}

export const scenarioFromRequests = (name: string, paths: string[]): Scenario => ({
  name,
  seq: 0,
  steps: paths.map((request) => ({ type: "request", request })),
});

// ------------------------------------------------------------ paths

// The lists inside a step with their path parts, in walking order.
function childLists(step: Step): [string, Step[]][] {
  const out: [string, Step[]][] = [];
  if (step.type === "if") {
    out.push(["steps", step.steps ?? []]);
    (step.elseIf ?? []).forEach((b, i) => out.push([`elseIf/${i}`, b.steps ?? []]));
    out.push(["else", step.else ?? []]);
  } else if (step.type === "forEach" || step.type === "repeat" || step.type === "parallel") {
    out.push(["steps", step.steps ?? []]);
  }
  return out;
}

export function walkSteps(scenario: Scenario, visit: (step: Step, path: string) => void): void {
  const walk = (list: Step[], at: string) =>
    list.forEach((s, i) => {
      const p = `${at}/${i}`;
      visit(s, p);
      for (const [part, inner] of childLists(s)) walk(inner, `${p}/${part}`);
    });
  walk(scenario.steps ?? [], "steps");
  walk(scenario.always ?? [], "always");
}

export function countSteps(scenario: Scenario): number {
  let n = 0;
  walkSteps(scenario, () => n++);
  return n;
}

// A list path splits into the owning step's path (none at the top) and the part.
function splitListPath(listPath: string): { owner: string | null; part: string } | null {
  if (listPath === "steps" || listPath === "always") return { owner: null, part: listPath };
  const m = /^(.*\/\d+)\/(steps|else|elseIf\/\d+)$/.exec(listPath);
  return m ? { owner: m[1], part: m[2] } : null;
}

function splitStepPath(path: string): { list: string; index: number } | null {
  const m = /^(.*)\/(\d+)$/.exec(path);
  return m ? { list: m[1], index: Number(m[2]) } : null;
}

function listOf(step: Step, part: string): Step[] | undefined {
  if (part === "steps")
    return step.type === "if" || step.type === "forEach" || step.type === "repeat" || step.type === "parallel" ? (step.steps ?? []) : undefined;
  if (step.type !== "if") return undefined;
  if (part === "else") return step.else ?? [];
  const m = /^elseIf\/(\d+)$/.exec(part);
  return m ? step.elseIf?.[Number(m[1])]?.steps : undefined;
}

function withList(step: Step, part: string, list: Step[]): Step {
  if (part === "steps") return { ...step, steps: list };
  if (part === "else") return { ...step, else: list };
  const i = Number(part.slice("elseIf/".length));
  return { ...step, elseIf: (step.elseIf ?? []).map((b, j) => (j === i ? { ...b, steps: list } : b)) };
}

export function listAt(scenario: Scenario, listPath: string): Step[] | undefined {
  const split = splitListPath(listPath);
  if (!split) return undefined;
  if (split.owner === null) return split.part === "steps" ? (scenario.steps ?? []) : (scenario.always ?? []);
  const owner = stepAt(scenario, split.owner);
  return owner ? listOf(owner, split.part) : undefined;
}

export function stepAt(scenario: Scenario, path: string): Step | undefined {
  const split = splitStepPath(path);
  if (!split) return undefined;
  return listAt(scenario, split.list)?.[split.index];
}

// Answers the scenario with the list at `listPath` replaced by `change(list)`.
function updateList(scenario: Scenario, listPath: string, change: (list: Step[]) => Step[]): Scenario {
  const split = splitListPath(listPath);
  const list = listAt(scenario, listPath);
  if (!split || !list) return scenario;
  const next = change(list);
  if (next === list) return scenario;
  if (split.owner === null) return { ...scenario, [split.part]: next };
  return replaceStep(scenario, split.owner, (owner) => withList(owner, split.part, next));
}

export function replaceStep(scenario: Scenario, path: string, change: Partial<Step> | ((step: Step) => Step)): Scenario {
  const split = splitStepPath(path);
  if (!split || !stepAt(scenario, path)) return scenario;
  return updateList(scenario, split.list, (list) =>
    list.map((s, i) => (i === split.index ? (typeof change === "function" ? change(s) : { ...s, ...change }) : s)),
  );
}

export function removeStep(scenario: Scenario, path: string): Scenario {
  const split = splitStepPath(path);
  if (!split || !stepAt(scenario, path)) return scenario;
  return updateList(scenario, split.list, (list) => list.filter((_, i) => i !== split.index));
}

export function insertSteps(scenario: Scenario, listPath: string, index: number, steps: Step[]): Scenario {
  if (steps.length === 0) return scenario;
  return updateList(scenario, listPath, (list) => {
    const at = Math.max(0, Math.min(list.length, index));
    return [...list.slice(0, at), ...steps, ...list.slice(at)];
  });
}

export function duplicateStep(scenario: Scenario, path: string): Scenario {
  const step = stepAt(scenario, path);
  const split = splitStepPath(path);
  if (!step || !split) return scenario;
  return insertSteps(scenario, split.list, split.index + 1, [structuredClone(step)]);
}

export function parentStepPath(path: string): string | null {
  const split = splitStepPath(path);
  const list = split && splitListPath(split.list);
  return list?.owner ?? null;
}

export function moveStep(scenario: Scenario, path: string, target: string, index: number): Scenario {
  const step = stepAt(scenario, path);
  const from = splitStepPath(path);
  const to = listAt(scenario, target);
  if (!step || !from || !to) return scenario;
  if (target === path || target.startsWith(path + "/")) return scenario;
  const at = Math.max(0, Math.min(to.length, index));
  if (from.list === target && (at === from.index || at === from.index + 1)) return scenario;
  const inserted = insertSteps(scenario, target, at, [step]);
  // The old path shifts by one when the insertion lands before it in its own list or an enclosing one.
  let old = path;
  const prefix = target + "/";
  if (path.startsWith(prefix)) {
    const rest = path.slice(prefix.length);
    const slash = rest.indexOf("/");
    const i = Number(slash < 0 ? rest : rest.slice(0, slash));
    if (i >= at) old = `${prefix}${i + 1}${slash < 0 ? "" : rest.slice(slash)}`;
  }
  return removeStep(inserted, old);
}

export function mapStepLists(scenario: Scenario, change: (list: Step[]) => Step[]): Scenario {
  const mapList = (list: Step[]): Step[] =>
    change(
      list.map((s) => {
        let next = s;
        for (const [part, inner] of childLists(s)) next = withList(next, part, mapList(inner));
        return next;
      }),
    );
  return { ...scenario, steps: mapList(scenario.steps ?? []), ...(scenario.always ? { always: mapList(scenario.always) } : {}) };
}

function pathsByStep(scenario: Scenario): Map<Step, string> {
  const m = new Map<Step, string>();
  walkSteps(scenario, (s, p) => m.set(s, p));
  return m;
}

// For every step of the new version, the path it had in the old one (steps keep their
// identity across edits); null when nothing moved.
export function pathsAfterEdit(before: Scenario, after: Scenario): Map<string, string> | null {
  if (before.steps === after.steps && before.always === after.always) return null;
  const old = pathsByStep(before);
  const oldAt = new Map<string, Step>();
  for (const [s, p] of old) oldAt.set(p, s);
  const present = new Set<Step>();
  walkSteps(after, (s) => present.add(s));
  const map = new Map<string, string>();
  let moved = false;
  walkSteps(after, (s, p) => {
    let was = old.get(s);
    if (was === undefined && oldAt.has(p) && !present.has(oldAt.get(p)!)) was = p;
    if (was === undefined) {
      for (const [, inner] of childLists(s))
        for (const child of inner) {
          const childOld = old.get(child);
          const parent = childOld && parentStepPath(childOld);
          if (parent && !present.has(oldAt.get(parent)!)) was = parent;
        }
    }
    if (was !== undefined) {
      map.set(p, was);
      if (was !== p) moved = true;
    } else moved = true;
  });
  if (!moved && countSteps(before) === countSteps(after)) return null;
  return map;
}

export function rekeyByPaths<T>(state: Record<string, T>, map: Map<string, string> | null): Record<string, T> {
  if (!map) return state;
  const out: Record<string, T> = {};
  for (const [now, was] of map) if (was in state) out[now] = state[was];
  return out;
}

export function retargetRequestSteps(scenario: Scenario, oldPath: string, newPath: string): Scenario {
  let changed = false;
  const next = mapStepLists(scenario, (list) =>
    list.map((s) => {
      if (s.type !== "request" || !s.request || !(s.request === oldPath || s.request.startsWith(oldPath + "/"))) return s;
      changed = true;
      return { ...s, request: newPath + s.request.slice(oldPath.length) };
    }),
  );
  return changed ? next : scenario;
}

export function retargetScenarioSteps(scenario: Scenario, mapping: (id: string) => string | null): Scenario {
  let changed = false;
  const next = mapStepLists(scenario, (list) =>
    list.map((s) => {
      if (s.type !== "scenario" || !s.scenario) return s;
      const to = mapping(s.scenario);
      if (to === null || to === s.scenario) return s;
      changed = true;
      return { ...s, scenario: to };
    }),
  );
  return changed ? next : scenario;
}

// ------------------------------------------------------------ texts

const cut = (text: string, n = 60) => (text.length > n ? text.slice(0, n) + "…" : text);

export function conditionText(condition: Condition | undefined): string {
  const rules = (condition?.rules ?? []).filter((r) => (r.value ?? "").trim() !== "" || (r.to ?? "").trim() !== "");
  if (rules.length === 0) return "always";
  return rules
    .map((r) => {
      const op = operatorOf(r.op);
      const label = op.id === "matches" ? "matches" : op.label;
      return `${cut((r.value ?? "").trim())} ${label}${op.takesValue ? ` ${cut((r.to ?? "").trim())}` : ""}`;
    })
    .join(condition?.any ? " or " : " and ");
}

export interface RequestInfo {
  name: string;
  error?: string;
}
export interface ScenarioInfo {
  id: string;
  name: string;
}

export function stepTitle(step: Step, requests: Map<string, RequestInfo>, scenarios: ScenarioInfo[]): string {
  if (step.name && step.name.trim() !== "") return step.name;
  switch (step.type) {
    case "request":
      if (!step.request) return "Choose a request";
      return requests.get(step.request)?.name ?? (step.request.split("/").pop() ?? "").replace(/\.yaml$/, "");
    case "if":
      return `If ${conditionText(step.when)}`;
    case "forEach":
      return `For each ${step.as?.trim() || "item"} in ${step.list?.trim() ? cut(step.list.trim()) : "…"}`;
    case "repeat":
      if (step.until) return `Repeat until ${conditionText(step.until)}`;
      return `Repeat ${step.times ?? 0} ${step.times === 1 ? "time" : "times"}`;
    case "parallel":
      return "At the same time";
    case "set": {
      const keys = (step.values ?? []).filter((v) => v.enabled !== false && v.key.trim() !== "").map((v) => v.key.trim());
      return keys.length ? `Set ${keys.join(", ")}` : "Set values";
    }
    case "wait":
      return `Wait ${step.ms ?? 0} ms`;
    case "stop":
      return step.what === "loop" ? "Leave the loop" : step.what === "fail" ? "Fail the scenario" : "End the scenario";
    case "scenario":
      if (!step.scenario) return "Choose a scenario";
      return `Run scenario ${scenarios.find((s) => s.id === step.scenario)?.name ?? step.scenario}`;
    case "script":
      return "Script";
    case "ask":
      return `Ask for ${step.variable?.trim() || "a value"}`;
    default:
      return step.type;
  }
}

export function valuesMadeBy(step: Step): string[] {
  switch (step.type) {
    case "request":
      return (step.outputs ?? []).map((o) => ("variable" in o ? o.variable : "").trim()).filter(Boolean);
    case "set":
      return (step.values ?? [])
        .filter((v) => v.enabled !== false)
        .map((v) => v.key.trim())
        .filter(Boolean);
    case "scenario":
      return (step.outputs ?? [])
        .filter((o) => o.enabled !== false)
        .map((o) => ("key" in o ? o.key : "").trim())
        .filter(Boolean);
    case "ask":
      return step.variable?.trim() ? [step.variable.trim()] : [];
    default:
      return [];
  }
}

export function suggestOutputName(path: string, taken: string[]): string {
  const names: string[] = [];
  for (const m of path.matchAll(/\.([^.[\]]+)|\[\s*(?:"((?:[^"\\]|\\.)*)"|'((?:[^'\\]|\\.)*)')\s*\]/g)) {
    const name = (m[1] ?? m[2] ?? m[3] ?? "").replace(/[^A-Za-z0-9_]/g, "");
    if (name) names.push(name);
  }
  const base = names[names.length - 1] ?? "value";
  let suggestion = base;
  if (names.length > 1 && /^(id|name|value|key|type|status|url)$/i.test(base)) {
    let before = names[names.length - 2];
    if (before.length > 3 && before.endsWith("s")) before = before.slice(0, -1);
    suggestion = before + base[0].toUpperCase() + base.slice(1);
  }
  if (!taken.includes(suggestion)) return suggestion;
  for (let n = 2; ; n++) if (!taken.includes(`${suggestion}${n}`)) return `${suggestion}${n}`;
}

export function jsonPathChoices(text: string, limit = 400): { path: string; preview: string }[] {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return [];
  }
  const out: { path: string; preview: string }[] = [];
  const visit = (value: unknown, path: string) => {
    if (out.length >= limit) return;
    const entries: [string, unknown][] = Array.isArray(value)
      ? value.map((v, i) => [`[${i}]`, v])
      : value && typeof value === "object"
        ? Object.entries(value).map(([k, v]) => [/^[A-Za-z_][A-Za-z0-9_]*$/.test(k) ? `.${k}` : `[${JSON.stringify(k)}]`, v])
        : [];
    for (const [part, v] of entries) {
      if (out.length >= limit) return;
      const p = path + part;
      const preview = v && typeof v === "object" ? JSON.stringify(v) : String(v);
      out.push({ path: p, preview: preview.length > 80 ? preview.slice(0, 80) : preview });
      visit(v, p);
    }
  };
  visit(doc, "$");
  return out;
}

// ------------------------------------------------------------ problems

const badName = (name: string | undefined) => !name || name.trim() === "" || /[\s{}]/.test(name);
const counted = (p: { key?: string; value?: string; enabled?: boolean }) =>
  p.enabled !== false && ((p.key ?? "").trim() !== "" || (p.value ?? "").trim() !== "");
const lower = (t: string) => t.charAt(0).toLowerCase() + t.slice(1);

export function outputProblem(o: Output): string | null {
  if (!o.variable || o.variable.trim() === "") return "Give the variable a name";
  if (badName(o.variable)) return "A variable name has no spaces or braces";
  const source = sourceOf(o.from);
  if (source.needsPath && (o.path ?? "").trim() === "") return `Give the ${source.label.toLowerCase()}`;
  return null;
}

export function stepProblem(step: Step, requests: Map<string, RequestInfo>, scenarios: ScenarioInfo[], ownId: string | null): string | null {
  switch (step.type) {
    case "request": {
      if (!step.request) return "Choose a request";
      const r = requests.get(step.request);
      if (!r) return "The request is no longer in the collection";
      if (r.error) return "The request's file can't be read";
      if ((step.inputs ?? []).some((i) => counted(i) && badName(i.key))) return "An input needs a name without spaces or braces";
      for (const o of step.outputs ?? []) {
        const p = outputProblem(o as Output);
        if (p) return `An output: ${lower(p)}`;
      }
      if ((step.checks ?? []).some((c) => c.enabled !== false && sourceOf(c.from).needsPath && (c.path ?? "").trim() === ""))
        return "A check needs its path, header or pattern";
      return null;
    }
    case "forEach":
      if ((step.list ?? "").trim() === "") return "Give the list to go through";
      if (badName(step.as ?? "item")) return "The item's name has no spaces or braces";
      return null;
    case "repeat":
      return (step.times ?? 0) < 1 ? "Repeat at least once" : null;
    case "set":
      return (step.values ?? []).some((v) => counted(v) && badName(v.key)) ? "A value needs a name without spaces or braces" : null;
    case "scenario": {
      if (!step.scenario) return "Choose a scenario";
      if (ownId !== null && step.scenario === ownId) return "A scenario can't run itself";
      if (!scenarios.some((s) => s.id === step.scenario)) return "That scenario is no longer there";
      const pairs = [...(step.inputs ?? []), ...((step.outputs ?? []) as { key: string; enabled?: boolean }[])];
      return pairs.some((p) => counted(p) && badName(p.key)) ? "A value needs a name without spaces or braces" : null;
    }
    case "ask":
      return badName(step.variable) ? "Give the variable the answer goes in" : null;
    default:
      return null;
  }
}

export function scenarioProblem(scenario: Scenario, requests: Map<string, RequestInfo>, scenarios: ScenarioInfo[], ownId: string | null): string | null {
  const top = [...(scenario.steps ?? []), ...(scenario.always ?? [])];
  if (top.length === 0) return "Add a step";
  if (top.every((s) => s.enabled === false)) return "Switch a step on";
  if ((scenario.variables ?? []).some((v) => counted(v) && badName(v.key))) return "A variable needs a name without spaces or braces";
  let found: string | null = null;
  const visit = (list: Step[]) => {
    for (const s of list) {
      if (found || s.enabled === false) continue;
      const p = stepProblem(s, requests, scenarios, ownId);
      if (p) {
        found = `${stepTitle(s, requests, scenarios)}: ${lower(p)}`;
        return;
      }
      for (const [, inner] of childLists(s)) visit(inner);
    }
  };
  visit(scenario.steps ?? []);
  visit(scenario.always ?? []);
  return found;
}

// ------------------------------------------------------------ editing helpers

// The request kinds a step can send.
export const stepRequestKinds: ReadonlySet<string> = new Set(["http", "sse", "websocket", "socketio", "grpc", "mcp"]);

export const MAX_WAIT_MS = 600000;
export const MAX_ROUNDS = 10000;
export const MAX_RETRIES = 99;

// Clamps a typed number to a field's range; an empty or unreadable text gives `empty`.
export function fieldNumber(text: string, min: number, max: number, empty: number): number {
  const digits = text.replace(/\D/g, "");
  if (digits === "") return empty;
  return Math.max(min, Math.min(max, Number(digits)));
}

// A record key that holds its default is left out of the step.
export function setStepField(step: Step, key: string, value: unknown, fallback: unknown = undefined): Step {
  const next = { ...step };
  const empty = value === undefined || value === fallback || (Array.isArray(value) && value.length === 0) || value === "";
  if (empty) delete next[key];
  else next[key] = value;
  return next;
}

export const setStepEnabled = (step: Step, on: boolean): Step => setStepField(step, "enabled", on ? undefined : false);

// "Try again when it fails": a count sets the tries, none or 0 removes the retry with its pause.
export function setRetryTimes(step: Step, times: number | null): Step {
  if (!times) return setStepField(step, "retry", undefined);
  const old = (step.retry ?? {}) as { delayMs?: number };
  return { ...step, retry: { times, ...(old.delayMs ? { delayMs: old.delayMs } : {}) } };
}

export function setRetryDelay(step: Step, delayMs: number): Step {
  const old = step.retry as { times: number } | undefined;
  if (!old) return step;
  return { ...step, retry: { times: old.times, ...(delayMs > 0 ? { delayMs } : {}) } };
}

// Steps that hold nested lists start open.
export const holdsSteps = (step: Step) => step.type === "if" || step.type === "forEach" || step.type === "repeat" || step.type === "parallel";

// A name that a key/value row, output or condition cannot use.
export const invalidName = (key: string) => /[\s{}]/.test(key.trim());

// A variable name for a picked header: "." then the header name without its non-word characters.
export function headerOutputName(header: string, taken: string[]): string {
  return suggestOutputName(`.${header.replace(/\W/g, "")}`, taken);
}

// The saved requests at or under a dragged collection item that a step can send, in tree order.
export function stepRequestsUnder(requests: { path: string; kind: string; error?: string }[], itemPath: string): string[] {
  return requests
    .filter((r) => (r.path === itemPath || itemPath === "" || r.path.startsWith(itemPath + "/")) && stepRequestKinds.has(r.kind) && !r.error)
    .map((r) => r.path);
}

// Where a drop over a row goes: before it in its upper half, after it otherwise.
export const dropIndex = (index: number, offsetY: number, height: number) => (offsetY < height / 2 ? index : index + 1);

// What the last run did at each step: for every current path, the runs, the failures among them and the last one.
export interface StepOutcome {
  runs: number;
  failures: number;
  last: { error?: string | null; skipped?: boolean; seq: number; status?: number | null };
}

// A result names its step by `step.path` (its own `path` is the request's). Rounds (one pass of a
// data file) and the steps of called scenarios (their path holds ">") are not steps of this one.
export function stepRunStats(
  results: { step?: { path?: string; kind?: string } | null; seq: number; passed: boolean; skipped?: boolean; error?: string | null; status?: number | null }[],
  pathsNow: Map<string, string> | null,
): Record<string, StepOutcome> {
  // pathsNow maps a path the run reported to where that step is now (absent: unchanged).
  const out: Record<string, StepOutcome> = {};
  for (const r of results) {
    const path = r.step?.path;
    if (!path || r.step?.kind === "round" || path.includes(">")) continue;
    const at = pathsNow ? pathsNow.get(path) : path;
    if (at === undefined) continue;
    const o = out[at] ?? { runs: 0, failures: 0, last: { seq: 0 } };
    o.runs++;
    if (!r.passed && !r.skipped) o.failures++;
    o.last = { error: r.error ?? null, skipped: r.skipped, seq: r.seq, status: r.status ?? null };
    out[at] = o;
  }
  return out;
}

// Composes the run's map (reported path -> path before the edit) with an edit's map
// (path after -> path before) into reported path -> path after. Steps the edit removed drop out.
export function composeRunPaths(runPaths: Map<string, string> | null, edit: Map<string, string>): Map<string, string> {
  const back = new Map<string, string>();
  for (const [after, before] of edit) back.set(before, after);
  const out = new Map<string, string>();
  if (runPaths === null) {
    for (const [before, after] of back) out.set(before, after);
    return out;
  }
  for (const [reported, before] of runPaths) {
    const after = back.get(before);
    if (after !== undefined) out.set(reported, after);
  }
  return out;
}

// A name a step can use and where it comes from: "Variables" for the scenario's own values,
// else the title of the step that first defines it.
export interface ScopeName {
  name: string;
  origin: string;
}

// The names known at the step at `path` (every name of the scenario when `path` is null): the
// scenario's values, then in walking order up to that step the item name and "index" of the
// loops around it (of every loop without a step) and the values each switched-on step makes.
export function variablesInScope(scenario: Scenario, path: string | null, requests: Map<string, RequestInfo>, scenarios: ScenarioInfo[]): ScopeName[] {
  const seen = new Map<string, string>();
  const add = (name: string, origin: string) => {
    if (name !== "" && !seen.has(name)) seen.set(name, origin);
  };
  for (const v of scenario.variables ?? []) if (v.enabled !== false && v.key.trim() !== "") add(v.key.trim(), "Variables");
  let reached = false;
  walkSteps(scenario, (step, p) => {
    if (reached) return;
    if (p === path) {
      reached = true;
      return;
    }
    const around = path === null || path.startsWith(p + "/");
    if (around && step.type === "forEach") {
      const title = stepTitle(step, requests, scenarios);
      add(step.as?.trim() || "item", title);
      add("index", title);
    } else if (around && step.type === "repeat") add("index", stepTitle(step, requests, scenarios));
    if (step.enabled !== false) {
      const made = valuesMadeBy(step);
      if (made.length > 0) {
        const title = stepTitle(step, requests, scenarios);
        for (const n of made) add(n, title);
      }
    }
  });
  return [...seen].map(([name, origin]) => ({ name, origin }));
}

// The names a step at `path` can use, without their origins.
export function namesInScope(scenario: Scenario, path: string): string[] {
  return variablesInScope(scenario, path, new Map(), []).map((v) => v.name);
}

// The {{names}} the scenario's steps and values use, each once: the docs, examples and scripts
// are not looked at, and dynamic values ("$…") and anything that is not a plain name are left out.
export function templateNamesUsed(scenario: Scenario): string[] {
  const { docs: _docs, examples: _examples, scripts: _scripts, ...rest } = scenario;
  const names = new Set<string>();
  for (const m of JSON.stringify(rest).matchAll(/\{\{([^{}]*)\}\}/g)) {
    const name = m[1].trim();
    if (!name.startsWith("$") && /^[A-Za-z0-9_.-]+$/.test(name)) names.add(name);
  }
  return [...names];
}

// The {{names}} a saved request uses anywhere in its record, each once, in order.
export function templateVariables(request: unknown): string[] {
  const names = new Set<string>();
  const text = JSON.stringify(request ?? null);
  for (const m of text.matchAll(/\{\{\s*([^{}\s]+)\s*\}\}/g)) if (!m[1].startsWith("$")) names.add(m[1]);
  return [...names];
}
