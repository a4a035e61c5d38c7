// The editor of an HTTP mock: its routes (list and the selected route), the answer for
// requests no route matches, and browser access. It only changes the tab's draft.
import { AlertTriangle, ChevronDown, ChevronRight, Clock, Copy, GripVertical, ListOrdered, MoreHorizontal, Wand2 } from "lucide-react";
import { useId, useState, type DragEvent, type KeyboardEvent } from "react";
import { formatJsonWithPlaceholders, parseJsonCondition, type PathStep } from "../../lib/json";
import type * as wire from "../../wire/generated";
import type { RunningServer } from "../../wire/generated";
import type { DraftOf, ServerDraft } from "../../lib/servers";
import {
  bodyLanguage,
  contentTypeOf,
  displayMethod,
  moveItem,
  newRoute,
  pathParamNames,
  routeMethods,
  selectedRouteIndex,
  selectionAfterMove,
  selectionAfterRemove,
  statusHasNoBody,
} from "../../lib/servers";
import { statusTone } from "../../lib/format";
import { badgeColor, headerSuggestions } from "../../lib/vocab";
import { updateTab } from "../../state/tabs";
import { notify } from "../../state/toasts";
import { knownVariableNames, workspaceStore } from "../../state/workspace";
import { CodeEditor } from "../../editor/CodeEditor";
import { Button, Checkbox, DropdownMenu, EmptyState, IconButton, Segmented, Switch, TextInput, Tooltip, type MenuEntry } from "../controls";
import { useSlice } from "../hooks";
import { KeyValueTable } from "../KeyValueTable";
import { copyText } from "../platform";
import { VariableInput } from "../VariableInput";
import { Code, FormSection, NumberField, withKey } from "./form";

type HttpMockConfig = DraftOf<wire.HttpMockConfig>;
type MockRoute = DraftOf<wire.MockRoute>;
type MockStep = DraftOf<wire.MockStep>;
type MockFault = NonNullable<wire.MockRoute["fault"]>;

export type DraftChange = (update: (draft: ServerDraft) => ServerDraft) => void;

export const routeFaults: { id: MockFault; label: string; explanation: string }[] = [
  { id: "none", label: "None", explanation: "" },
  { id: "error", label: "Error (500)", explanation: "Answers 500 Internal Server Error instead." },
  { id: "reset", label: "Drop the connection", explanation: "Closes the connection without answering." },
  { id: "hang", label: "Never answer", explanation: "Keeps the request open until the client gives up." },
];
const stepAnswers: { id: MockFault; label: string }[] = [
  { id: "none", label: "Answer" },
  { id: "error", label: "Error (500)" },
  { id: "reset", label: "Drop the connection" },
  { id: "hang", label: "Never answer" },
];
export const statusSuggestions: [number, string][] = [
  [200, "OK"],
  [201, "Created"],
  [202, "Accepted"],
  [204, "No Content"],
  [301, "Moved Permanently"],
  [302, "Found"],
  [304, "Not Modified"],
  [400, "Bad Request"],
  [401, "Unauthorized"],
  [403, "Forbidden"],
  [404, "Not Found"],
  [405, "Method Not Allowed"],
  [409, "Conflict"],
  [422, "Unprocessable Content"],
  [429, "Too Many Requests"],
  [500, "Internal Server Error"],
  [502, "Bad Gateway"],
  [503, "Service Unavailable"],
  [504, "Gateway Timeout"],
];

const httpPart = (d: ServerDraft): HttpMockConfig => d.http ?? { routes: [] };

const STATUS_LIST = "mock-status-suggestions";

function StatusList() {
  return (
    <datalist id={STATUS_LIST}>
      {statusSuggestions.map(([code, label]) => (
        <option key={code} value={code}>
          {label}
        </option>
      ))}
    </datalist>
  );
}

export function HttpMockEditor({
  draft,
  change,
  running,
  tabId,
  section,
}: {
  draft: ServerDraft;
  change: DraftChange;
  running?: RunningServer;
  tabId: string;
  section?: string;
}) {
  const http = httpPart(draft);
  const routes = http.routes ?? [];
  const selected = selectedRouteIndex(section, routes.length);
  const select = (i: number) => updateTab(tabId, { section: `route:${i}` });
  const setHttp = (update: (h: HttpMockConfig) => HttpMockConfig) => change((d) => ({ ...d, http: update({ routes: [], ...httpPart(d) }) }));
  const setRoutes = (update: (r: MockRoute[]) => MockRoute[]) => setHttp((h) => ({ ...h, routes: update(h.routes ?? []) }));

  const add = () => {
    setRoutes((r) => [...r, newRoute(r)]);
    select(routes.length);
  };
  const duplicate = (i: number) => {
    setRoutes((r) => [...r.slice(0, i + 1), structuredClone(r[i]), ...r.slice(i + 1)]);
    select(i + 1);
  };
  const remove = (i: number) => {
    setRoutes((r) => r.filter((_, k) => k !== i));
    select(selectionAfterRemove(selected, i));
  };
  const move = (from: number, to: number) => {
    setRoutes((r) => moveItem(r, from, to));
    select(selectionAfterMove(selected, from, to, routes.length));
  };
  const mergeRoute = (patch: Partial<MockRoute> | ((r: MockRoute) => MockRoute)) =>
    setRoutes((r) => r.map((route, k) => (k === selected ? (typeof patch === "function" ? patch(route) : { ...route, ...patch }) : route)));
  const fallback = http.fallback ?? "notFound";
  const base = running?.url;

  return (
    <div className="kind-editor">
      <StatusList />
      <FormSection
        title={routes.length ? `Routes · ${routes.length}` : "Routes"}
        right={
          <Button size="sm" onClick={add}>
            Add route
          </Button>
        }
      >
        {routes.length === 0 ? (
          <EmptyState title="No routes yet" text="Every request gets the answer for unmatched requests below. Add a route to answer a path." />
        ) : (
          <>
            <RouteList
              routes={routes}
              selected={selected}
              onSelect={select}
              onToggle={(i, on) => setRoutes((r) => r.map((x, k) => (k === i ? withEnabled(x, on) : x)))}
              onMove={move}
              onDuplicate={duplicate}
              onRemove={remove}
            />
            {routes.length >= 2 && <p className="faint small">The first enabled route that matches answers. Drag to reorder.</p>}
          </>
        )}
      </FormSection>
      {selected >= 0 && <RouteEditor key={selected} route={routes[selected]} change={mergeRoute} base={base} />}
      <FormSection title="Requests no route matches">
        <Segmented
          options={[
            { id: "notFound", label: "Answer 404" },
            { id: "proxy", label: "Forward to a backend" },
          ]}
          value={fallback}
          onChange={(v) => setHttp((h) => (v === "notFound" ? withoutKey({ ...h }, "fallback") : { ...h, fallback: v }))}
        />
        {fallback === "notFound" ? (
          <p className="faint small">Answered with 404 and a JSON list of the routes, so a typo is easy to spot.</p>
        ) : (
          <div className="field">
            <span className="field-label">Backend URL</span>
            <VariableInput
              label="Backend URL"
              placeholder="http://127.0.0.1:8080 or {{baseUrl}}"
              value={http.proxyUrl ?? ""}
              onChange={(v) => setHttp((h) => withKey(h, "proxyUrl", v === "" ? undefined : v))}
            />
            <span className="field-hint">
              Unmatched requests go there unchanged (method, path, query, headers, body); its answer comes back as it is. Redirects are passed on, not followed.
            </span>
          </div>
        )}
      </FormSection>
      <FormSection title="Browser access">
        <Switch
          label="Allow cross-origin requests (CORS)"
          checked={http.cors === true}
          onChange={(on) => setHttp((h) => (on ? { ...h, cors: true } : withoutKey({ ...h }, "cors")))}
        />
        <p className="faint small">
          Answers preflight requests and adds Access-Control-Allow-* headers to every answer, so a web app on another origin can call the mock.
        </p>
      </FormSection>
    </div>
  );
}

function withoutKey<T extends object>(o: T, key: string): T {
  delete (o as Record<string, unknown>)[key];
  return o;
}
const withEnabled = (r: MockRoute, on: boolean): MockRoute => (on ? withoutKey({ ...r }, "enabled") : { ...r, enabled: false });

function RouteList({
  routes,
  selected,
  onSelect,
  onToggle,
  onMove,
  onDuplicate,
  onRemove,
}: {
  routes: MockRoute[];
  selected: number;
  onSelect: (i: number) => void;
  onToggle: (i: number, on: boolean) => void;
  onMove: (from: number, to: number) => void;
  onDuplicate: (i: number) => void;
  onRemove: (i: number) => void;
}) {
  const [drag, setDrag] = useState<{ from: number; over: number | null } | null>(null);
  const onKey = (e: KeyboardEvent, i: number) => {
    const target = e.target as HTMLElement;
    if (target.tagName === "INPUT" || target.tagName === "TEXTAREA") return;
    const next = e.key === "ArrowDown" ? i + 1 : e.key === "ArrowUp" ? i - 1 : null;
    if (next === null || next < 0 || next >= routes.length) return;
    e.preventDefault();
    onSelect(next);
    (e.currentTarget.parentElement?.children[next] as HTMLElement | undefined)?.focus();
  };
  return (
    <div className="route-list" role="list" aria-label="Routes">
      {routes.map((r, i) => {
        const on = r.enabled !== false;
        const steps = r.sequence?.length ?? 0;
        const fault = routeFaults.find((f) => f.id === (r.fault ?? "none"));
        const mark = drag && drag.over === i && drag.from !== i ? (drag.from < i ? "drop-below" : "drop-above") : "";
        const menu: MenuEntry[] = [
          { label: "Duplicate", onSelect: () => onDuplicate(i) },
          { label: "Move up", disabled: i === 0, onSelect: () => onMove(i, i - 1) },
          { label: "Move down", disabled: i === routes.length - 1, onSelect: () => onMove(i, i + 1) },
          { separator: true },
          { label: "Delete", danger: true, onSelect: () => onRemove(i) },
        ];
        return (
          <div
            key={i}
            role="listitem"
            aria-current={i === selected ? "true" : undefined}
            tabIndex={i === selected ? 0 : -1}
            className={`route-row ${i === selected ? "selected" : ""} ${on ? "" : "off"} ${mark}`}
            onClick={() => onSelect(i)}
            onKeyDown={(e) => onKey(e, i)}
            draggable
            onDragStart={(e: DragEvent) => {
              e.dataTransfer.setData("text/plain", String(i));
              setDrag({ from: i, over: null });
            }}
            onDragOver={(e) => {
              if (!drag) return;
              e.preventDefault();
              if (drag.over !== i) setDrag({ ...drag, over: i });
            }}
            onDrop={(e) => {
              e.preventDefault();
              if (drag) onMove(drag.from, i);
              setDrag(null);
            }}
            onDragEnd={() => setDrag(null)}
          >
            <GripVertical size={12} className="drag-handle faint" aria-hidden />
            <span onClick={(e) => e.stopPropagation()}>
              <Checkbox
                checked={on}
                title={on ? "Turn this route off" : "Turn this route on"}
                label={`Use the route ${displayMethod(r.method)} ${r.path || "/"}`}
                onChange={(v) => onToggle(i, v)}
              />
            </span>
            <span className="route-method" style={{ color: !r.method || r.method === "*" ? "var(--muted)" : badgeColor(r.method) }}>
              {displayMethod(r.method)}
            </span>
            <span className="route-path">
              <span className={on ? "" : "struck"}>{r.path || "/"}</span>
              {r.name && <small className="faint"> {r.name}</small>}
            </span>
            {(r.delayMs ?? 0) > 0 && (
              <Tooltip content={`Waits ${r.delayMs} ms`}>
                <Clock size={12} className="faint" aria-label={`Waits ${r.delayMs} ms`} />
              </Tooltip>
            )}
            {steps > 0 && (
              <Tooltip content={`The first ${steps === 1 ? "call gets" : `${steps} calls get`} other answers${r.sequenceRepeat ? ", over and over" : ""}`}>
                <ListOrdered size={12} className="faint" aria-label="Answer sequence" />
              </Tooltip>
            )}
            {fault && fault.id !== "none" && (
              <Tooltip content={`Fault: ${fault.label} (${r.faultPercent ?? 100}%)`}>
                <AlertTriangle size={12} className="tone-warning" aria-label={`Fault: ${fault.label}`} />
              </Tooltip>
            )}
            <span className={`route-status tone-${statusTone(r.status)}`}>{r.status ?? 0}</span>
            <span onClick={(e) => e.stopPropagation()}>
              <DropdownMenu
                align="end"
                items={menu}
                trigger={
                  <button type="button" className="icon-btn" aria-label="Route actions">
                    <MoreHorizontal size={13} />
                  </button>
                }
              />
            </span>
          </div>
        );
      })}
    </div>
  );
}

function pathText(steps: PathStep[]): string {
  return steps.map((s) => (typeof s === "number" ? `[${s}]` : /^[A-Za-z_][A-Za-z0-9_-]*$/.test(s) ? `.${s}` : `['${s}']`)).join("");
}

export function routeTemplateNames(route: MockRoute): string[] {
  const names = ["request.method", "request.path", "request.url", "request.body", "request.json"];
  for (const p of pathParamNames(route.path ?? "")) names.push(`request.params.${p}`);
  for (const r of route.matchQuery ?? []) if (r.key.trim()) names.push(`request.query.${r.key.trim()}`);
  for (const r of route.matchHeaders ?? []) if (r.key.trim()) names.push(`request.headers.${r.key.trim().toLowerCase()}`);
  if (route.matchJson?.trim()) {
    const parsed = parseJsonCondition(route.matchJson);
    if (parsed.ok && parsed.value.steps.length > 0) names.push(`request.json${pathText(parsed.value.steps)}`);
  }
  return [...new Set(names)];
}

export function routeAddress(base: string, path: string | undefined): string {
  const p = (path ?? "").trim() || "/";
  return base.replace(/\/+$/, "") + (p.startsWith("/") ? p : `/${p}`);
}

function conditionCount(r: MockRoute): number {
  return (
    (r.matchQuery ?? []).filter((x) => x.key.trim()).length +
    (r.matchHeaders ?? []).filter((x) => x.key.trim()).length +
    (r.matchBody ? 1 : 0) +
    (r.matchJson?.trim() ? 1 : 0)
  );
}

function RouteEditor({
  route,
  change,
  base,
}: {
  route: MockRoute;
  change: (patch: Partial<MockRoute> | ((r: MockRoute) => MockRoute)) => void;
  base?: string;
}) {
  const known = useSlice(workspaceStore, (s) => s.variables);
  const names = [...knownVariableNames({ ...workspaceStore.getState(), variables: known }), ...routeTemplateNames(route)];
  const [matchOpen, setMatchOpen] = useState(conditionCount(route) > 0);
  const method = route.method ?? "GET";
  const status = route.status ?? 200;
  const contentType = contentTypeOf(route.headers);
  const hasContentType = (route.headers ?? []).some((h) => h.enabled !== false && h.key.trim().toLowerCase() === "content-type");
  const language = bodyLanguage(contentType, route.body ?? "");
  const fault = route.fault ?? "none";
  const faultInfo = routeFaults.find((f) => f.id === fault);
  const jsonProblem = route.matchJson?.trim()
    ? (() => {
        const parsed = parseJsonCondition(route.matchJson);
        return parsed.ok ? null : parsed.error;
      })()
    : null;
  const set = <K extends keyof MockRoute>(key: K, value: MockRoute[K] | undefined) =>
    change((r) => (value === undefined ? withoutKey({ ...r }, key as string) : { ...r, [key]: value }));
  const format = () => {
    const pretty = formatJsonWithPlaceholders(route.body ?? "");
    if (pretty === null) notify("error", "The body is not valid JSON");
    else set("body", pretty);
  };
  const conditions = conditionCount(route);
  // The JSON condition's hint, or the parser's complaint, is read with the field.
  const jsonHintId = useId();
  return (
    <>
      <FormSection title="Route">
        <div className="route-head">
          <select aria-label="Method" value={method} onChange={(e) => set("method", e.target.value)}>
            {!routeMethods.includes(method) && <option value={method}>{method.toUpperCase()}</option>}
            {routeMethods.map((m) => (
              <option key={m} value={m}>
                {displayMethod(m)}
              </option>
            ))}
          </select>
          <TextInput aria-label="Path" placeholder="/users/:id" value={route.path ?? ""} onChange={(e) => set("path", e.target.value)} />
          <NumberField label="Status" list={STATUS_LIST} value={status} min={0} max={999} fallback={0} onChange={(n) => set("status", n ?? 0)} />
        </div>
        {base ? (
          <div className="call-at">
            Call it at <code className="selectable">{routeAddress(base, route.path)}</code>
            <IconButton label="Copy route address" tooltip="Copy address" onClick={() => void copyText(routeAddress(base, route.path))}>
              <Copy size={13} />
            </IconButton>
          </div>
        ) : (
          <p className="faint small">
            <Code>:name</Code> matches one path segment (<Code>{"{{request.params.name}}"}</Code>), a final <Code>*</Code> matches the rest. Paths are
            case-sensitive; a trailing slash doesn't matter.
          </p>
        )}
        <label className="field">
          <span className="field-label">Name</span>
          <TextInput
            placeholder={`${displayMethod(method)} ${route.path ?? ""}`}
            value={route.name ?? ""}
            onChange={(e) => set("name", e.target.value || undefined)}
          />
          <span className="field-hint">Shown in the traffic log instead of the path (optional).</span>
        </label>
      </FormSection>
      <FormSection title="Response headers">
        <KeyValueTable
          rows={route.headers ?? []}
          onChange={(rows) => set("headers", rows)}
          keyPlaceholder="Header"
          valuePlaceholder="Value"
          keySuggestions={headerSuggestions}
          // A mock writes its header values as typed: nothing in them is looked up as a variable.
          renderValue={(row, _i, update) => (
            <TextInput aria-label="Header value" placeholder="Value" value={row.value} onChange={(e) => update({ value: e.target.value })} />
          )}
        />
      </FormSection>
      <FormSection
        title="Response body"
        right={
          language === "json" && !statusHasNoBody(status) ? (
            <IconButton label="Format JSON" onClick={format}>
              <Wand2 size={13} />
            </IconButton>
          ) : undefined
        }
      >
        {statusHasNoBody(status) ? (
          <p className="faint">{`A ${status} answer has no body.`}</p>
        ) : (
          <>
            <CodeEditor
              value={route.body ?? ""}
              onChange={(text) => set("body", text)}
              language={language === "text" ? "text" : language}
              variables={{ names }}
              placeholder={'{\n  "id": "{{request.params.id}}"\n}'}
              style={{ minHeight: 120, maxHeight: 360 }}
              ariaLabel="Response body"
            />
            <p className="faint small">
              Use <Code>{"{{request.params.id}}"}</Code>, <Code>{"{{request.query.q}}"}</Code>, <Code>{"{{request.headers.name}}"}</Code>,{" "}
              <Code>{"{{request.body}}"}</Code>, <Code>{"{{request.json.user.id}}"}</Code> (one value of a JSON body), <Code>{"{{$uuid}}"}</Code> and
              environment variables. {!hasContentType && "Without a Content-Type header, JSON, XML, HTML or plain text is detected."}
            </p>
          </>
        )}
      </FormSection>
      <FormSection title="Behavior">
        <div className="form-grid">
          <label className="field">
            <span className="field-label">Delay (ms)</span>
            <NumberField label="Delay in milliseconds" value={route.delayMs ?? 0} fallback={0} onChange={(n) => set("delayMs", n ? n : undefined)} />
          </label>
          <label className="field">
            <span className="field-label">Fault</span>
            <select value={fault} onChange={(e) => set("fault", e.target.value === "none" ? undefined : routeFaults.find((f) => f.id === e.target.value)?.id)}>
              {routeFaults.map((f) => (
                <option key={f.id} value={f.id}>
                  {f.label}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span className="field-label">How often (%)</span>
            <NumberField
              label="Fault percent"
              value={route.faultPercent ?? 100}
              max={100}
              disabled={fault === "none"}
              onChange={(n) => set("faultPercent", n === null || n === 100 ? undefined : n)}
            />
          </label>
        </div>
        {faultInfo && fault !== "none" && <p className="faint small">{`${faultInfo.explanation} The delay still applies first.`}</p>}
      </FormSection>
      <AnswerSequenceEditor route={route} change={change} names={names} />
      <section className="form-section">
        <button type="button" className="disclosure" aria-expanded={matchOpen} onClick={() => setMatchOpen(!matchOpen)}>
          {matchOpen ? <ChevronDown size={13} /> : <ChevronRight size={13} />} Match only when <span className="strip-badge">{conditions}</span>
        </button>
        {matchOpen && (
          <div className="match-when">
            <p className="faint small">
              All conditions must hold. An empty value only requires the parameter or header to be there. Values can use environment variables.
            </p>
            <h4 className="small-heading">Query parameters</h4>
            <KeyValueTable rows={route.matchQuery ?? []} onChange={(rows) => set("matchQuery", rows)} keyPlaceholder="Parameter" valuePlaceholder="Any value" />
            <h4 className="small-heading">Headers</h4>
            <KeyValueTable
              rows={route.matchHeaders ?? []}
              onChange={(rows) => set("matchHeaders", rows)}
              keyPlaceholder="Header"
              valuePlaceholder="Any value"
              keySuggestions={headerSuggestions}
            />
            <label className="field">
              <span className="field-label">Body contains</span>
              <TextInput placeholder={'"role": "admin"'} value={route.matchBody ?? ""} onChange={(e) => set("matchBody", e.target.value || undefined)} />
            </label>
            <label className="field">
              <span className="field-label">JSON body</span>
              <TextInput
                aria-label="JSON body condition"
                placeholder={'$.user.role == "admin"'}
                invalid={!!jsonProblem}
                aria-describedby={jsonHintId}
                value={route.matchJson ?? ""}
                onChange={(e) => set("matchJson", e.target.value || undefined)}
              />
              <span id={jsonHintId} className={`field-hint ${jsonProblem ? "tone-danger" : ""}`}>
                {jsonProblem ?? 'A condition on a JSON body: $.type == "admin", $.items[0].id != 0, or just $.user.id (the value is there).'}
              </span>
            </label>
          </div>
        )}
      </section>
    </>
  );
}

function AnswerSequenceEditor({ route, change, names }: { route: MockRoute; change: (patch: (r: MockRoute) => MockRoute) => void; names: string[] }) {
  const steps = route.sequence ?? [];
  const [open, setOpen] = useState(steps.length > 0);
  const [bodyOpen, setBodyOpen] = useState<number | null>(null);
  const setSteps = (update: (s: MockStep[]) => MockStep[]) =>
    change((r) => {
      const next = update(r.sequence ?? []);
      const out = { ...r };
      if (next.length === 0) {
        delete out.sequence;
        delete out.sequenceRepeat;
      } else out.sequence = next;
      return out;
    });
  const setStep = (i: number, update: (s: MockStep) => MockStep) => setSteps((s) => s.map((x, k) => (k === i ? update(x) : x)));
  const repeat = route.sequenceRepeat === true;
  return (
    <section className="form-section">
      <button type="button" className="disclosure" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />} Answer sequence <span className="strip-badge">{steps.length}</span>
      </button>
      {open && (
        <div className="sequence">
          <p className="faint small">
            The first calls get these answers in order, later calls the route's own answer, e.g. 503, 503, then 200 to test a client's retries. Counting starts
            again when the server starts or the route changes; the traffic shows which answer each call got.
          </p>
          {steps.map((step, i) => {
            const n = i + 1;
            const answer = step.fault ?? "none";
            const headers = step.headers?.length ?? 0;
            return (
              <div key={i} className="sequence-step">
                <div className="sequence-row">
                  <span className="faint">{`Call ${n}`}</span>
                  <select
                    aria-label={`Call ${n} answer`}
                    value={answer}
                    onChange={(e) =>
                      setStep(i, (s) =>
                        e.target.value === "none" ? withoutKey({ ...s }, "fault") : { ...s, fault: stepAnswers.find((f) => f.id === e.target.value)?.id },
                      )
                    }
                  >
                    {stepAnswers.map((a) => (
                      <option key={a.id} value={a.id}>
                        {a.label}
                      </option>
                    ))}
                  </select>
                  <NumberField
                    label={`Call ${n} status`}
                    list={STATUS_LIST}
                    value={answer === "error" ? 500 : (step.status ?? 200)}
                    min={100}
                    max={999}
                    disabled={answer !== "none"}
                    onChange={(v) => v !== null && setStep(i, (s) => ({ ...s, status: v }))}
                  />
                  <NumberField
                    label={`Call ${n} delay in milliseconds`}
                    title="Delay in ms (empty: the route's delay)"
                    placeholder={`${route.delayMs ?? 0} ms`}
                    value={step.delayMs ?? null}
                    optional
                    onChange={(v) => setStep(i, (s) => (v === null ? withoutKey({ ...s }, "delayMs") : { ...s, delayMs: v }))}
                  />
                  {answer === "none" && (
                    <button type="button" className="link-btn" aria-expanded={bodyOpen === i} onClick={() => setBodyOpen(bodyOpen === i ? null : i)}>
                      {`Body${step.body ? " ·" : ""}${headers ? ` ${headers} ${headers === 1 ? "header" : "headers"}` : ""}`}
                    </button>
                  )}
                  <Button size="sm" variant="ghost" aria-label={`Remove call ${n}`} onClick={() => setSteps((s) => s.filter((_, k) => k !== i))}>
                    ×
                  </Button>
                </div>
                {bodyOpen === i && answer === "none" && (
                  <div className="sequence-body">
                    <CodeEditor
                      value={step.body ?? ""}
                      onChange={(text) => setStep(i, (s) => (text ? { ...s, body: text } : withoutKey({ ...s }, "body")))}
                      language={bodyLanguage("", step.body ?? "")}
                      variables={{ names }}
                      placeholder={'{ "error": "try again" }'}
                      style={{ minHeight: 60, maxHeight: 200 }}
                      ariaLabel={`Call ${n} body`}
                    />
                    <p className="faint small">Extra headers: added to the route's (one of the same name replaces it), e.g. Retry-After.</p>
                    <KeyValueTable
                      rows={step.headers ?? []}
                      onChange={(rows) => setStep(i, (s) => (rows.length ? { ...s, headers: rows } : withoutKey({ ...s }, "headers")))}
                      keyPlaceholder="Header"
                      valuePlaceholder="Value"
                      keySuggestions={headerSuggestions}
                    />
                  </div>
                )}
              </div>
            );
          })}
          {steps.length > 0 && (
            <p className="faint small">
              <span>{repeat ? `Call ${steps.length + 1}` : "Then"}</span>{" "}
              {`The route's own answer (${route.status ?? 200})${repeat ? ", then the sequence starts over" : ", from then on"}`}
            </p>
          )}
          <div className="row-gap">
            <Button
              size="sm"
              disabled={steps.length >= 100}
              onClick={() => {
                setOpen(true);
                setSteps((s) => [...s, { status: 503 }]);
              }}
            >
              Add answer
            </Button>
            {steps.length > 0 && (
              <Switch
                label="Start over after the route's answer"
                checked={repeat}
                onChange={(on) => change((r) => (on ? { ...r, sequenceRepeat: true } : withoutKey({ ...r }, "sequenceRepeat")))}
              />
            )}
          </div>
        </div>
      )}
    </section>
  );
}
