import { javascriptLanguage } from "@codemirror/lang-javascript";
import { syntaxTree } from "@codemirror/language";
import type { CompletionContext, CompletionResult } from "@codemirror/autocomplete";
import { useMemo, useState } from "react";
import type { MessageScript, RequestSettings, Scripts } from "../wire/generated";
import { CodeEditor } from "../editor/CodeEditor";
import { matchKindProblem } from "../lib/json";
import { useRegexCheck } from "./regexCheck";
import {
  appendSnippet,
  defaultStream,
  directions,
  matchers,
  messageScriptTitle,
  messageSnippets,
  newMessageScript,
  postResponseSnippets,
  preRequestSnippets,
  scriptCompletions,
  settingsNumber,
  storedMessageScript,
  withSetting,
  type Snippet,
} from "../lib/scripts";
import { Button, Checkbox, DropdownMenu, FieldRow, Segmented, Switch } from "./controls";

// ------------------------------------------------------------ settings

function Tri({ label, value, onChange }: { label: string; value: boolean | undefined; onChange: (v: boolean | undefined) => void }) {
  const id = `set-${label.replace(/\W+/g, "-")}`;
  return (
    <FieldRow label={label} htmlFor={id}>
      <select
        id={id}
        value={value === undefined ? "" : value ? "on" : "off"}
        onChange={(e) => onChange(e.target.value === "" ? undefined : e.target.value === "on")}
      >
        <option value="">App default</option>
        <option value="on">On</option>
        <option value="off">Off</option>
      </select>
    </FieldRow>
  );
}

// A number field that shows what is typed and stores what the rule makes of it.
function NumberField({
  label,
  hint,
  value,
  placeholder,
  min = 0,
  onChange,
  list,
}: {
  label: string;
  hint?: string;
  value: number | undefined;
  placeholder?: string;
  min?: number;
  onChange: (v: number | undefined) => void;
  list?: string;
}) {
  const [typed, setTyped] = useState<string | null>(null);
  const id = `set-${label.replace(/\W+/g, "-")}`;
  return (
    <FieldRow label={label} htmlFor={id} hint={hint}>
      <input
        id={id}
        className="text-input"
        inputMode="numeric"
        list={list}
        placeholder={placeholder}
        value={typed ?? (value === undefined ? "" : String(value))}
        onChange={(e) => {
          setTyped(e.target.value);
          onChange(settingsNumber(e.target.value, min));
        }}
        onBlur={() => setTyped(null)}
      />
    </FieldRow>
  );
}

function TextField({
  label,
  hint,
  value,
  placeholder,
  onChange,
}: {
  label: string;
  hint?: string;
  value: string;
  placeholder?: string;
  onChange: (v: string) => void;
}) {
  const id = `set-${label.replace(/\W+/g, "-")}`;
  return (
    <FieldRow label={label} htmlFor={id} hint={hint}>
      <input id={id} className="text-input" spellCheck={false} placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
    </FieldRow>
  );
}

export function SettingsTab({
  settings,
  onChange,
  kind,
  subscription = false,
  extra,
}: {
  settings: RequestSettings | undefined;
  onChange: (s: RequestSettings | undefined) => void;
  kind: string;
  subscription?: boolean;
  extra?: React.ReactNode;
}) {
  const http = ["http", "graphql", "sse", "websocket"].includes(kind);
  const timeout = !["tcp", "udp", "mqtt"].includes(kind);
  const s = settings ?? {};
  const set = <K extends keyof RequestSettings>(key: K, value: RequestSettings[K] | undefined) => onChange(withSetting(settings, key, value));
  const stream: NonNullable<RequestSettings["stream"]> = s.stream ?? defaultStream;
  const setStream = (patch: Partial<NonNullable<RequestSettings["stream"]>>) => {
    const next = { ...defaultStream, ...s.stream, ...patch };
    if (next.event === undefined || next.event === "") delete next.event;
    set("stream", next);
  };
  const repeat = s.repeat;
  return (
    <div className="sub-tab-body settings-tab">
      <p className="note">
        Overrides for this request only. Defaults are in Settings{http ? "" : " (connect timeout and proxy apply to this connection too)"}.
      </p>
      {timeout && (
        <NumberField
          label="Timeout"
          hint="Milliseconds for the whole request. Empty = app default, 0 = no limit."
          placeholder="default"
          value={s.timeoutMs}
          onChange={(v) => set("timeoutMs", v)}
        />
      )}
      {http && (
        <>
          <Tri label="Follow redirects" value={s.followRedirects} onChange={(v) => set("followRedirects", v)} />
          <datalist id="max-redirects">
            {Array.from({ length: 101 }, (_, i) => (
              <option key={i} value={i} />
            ))}
          </datalist>
          <NumberField label="Max redirects" placeholder="default" list="max-redirects" value={s.maxRedirects} onChange={(v) => set("maxRedirects", v)} />
        </>
      )}
      <Tri label="Verify TLS certificates" value={s.verifyTls} onChange={(v) => set("verifyTls", v)} />
      {http && (
        <>
          <FieldRow label="HTTP version" htmlFor="set-http-version" hint={s.httpVersion === "http3" ? "QUIC over UDP: https only, no proxy." : undefined}>
            <select
              id="set-http-version"
              value={s.httpVersion ?? ""}
              onChange={(e) => set("httpVersion", e.target.value === "" ? undefined : (e.target.value as RequestSettings["httpVersion"]))}
            >
              <option value="">App default</option>
              <option value="auto">Auto (HTTP/2 if offered)</option>
              <option value="http1">HTTP/1.1 only</option>
              <option value="http2">HTTP/2 only</option>
              <option value="http3">HTTP/3 (QUIC)</option>
            </select>
          </FieldRow>
          <Tri label="Decompress responses" value={s.decompress} onChange={(v) => set("decompress", v)} />
        </>
      )}
      {extra}
      {(kind === "sse" || kind === "grpc" || subscription) && (
        <section className="settings-section">
          <h2 className="pane-heading">In collection runs</h2>
          <p className="note">
            {kind === "grpc" ? (
              <>
                A run (or an AI agent) reads a streaming call's messages until the first of these, then ends the call; its post-response scripts test them (
                <code>pm.response.json()</code> is the list of received messages). Stopping here is not a failure.
              </>
            ) : subscription ? (
              <>
                A run reads the subscription's results (events named <code>next</code>) until the first of these, then its post-response scripts test them (
                <code>pm.response.json()</code> is the list of results).
              </>
            ) : (
              <>
                A run reads events until the first of these, then its post-response scripts test them (<code>pm.response.events</code>).
              </>
            )}
          </p>
          {kind !== "grpc" && (
            <TextField
              label="Stop at event"
              hint="Event name; empty = any event may be the last."
              placeholder="e.g. done"
              value={stream.event ?? ""}
              onChange={(event) => setStream({ event })}
            />
          )}
          <NumberField
            label="Stop after"
            hint={kind === "grpc" ? "Received messages; 0 = only the time limit." : "Events; 0 = only the time limit."}
            value={stream.maxEvents}
            onChange={(v) => setStream({ maxEvents: v ?? 0 })}
          />
          <NumberField label="Time limit" hint="Milliseconds." min={100} value={stream.timeoutMs} onChange={(v) => setStream({ timeoutMs: v ?? 100 })} />
        </section>
      )}
      {(kind === "http" || kind === "graphql" || kind === "sse") && (
        <section className="settings-section">
          <h2 className="pane-heading">Repeat until</h2>
          <Switch
            checked={!!repeat}
            onChange={(on) => set("repeat", on ? { condition: "", intervalMs: 1000, timeoutMs: 30000 } : undefined)}
            label={`Repeat in collection runs: ${repeat ? "On" : "Off"}`}
          />
          <span className="field-hint">Send again until the condition holds, e.g. to wait for a job to finish.</span>
          {repeat && (
            <>
              <TextField
                label="Condition"
                hint="JavaScript checked after the post-response scripts. Empty: until this request's tests pass."
                placeholder={'pm.response.json().status === "done"'}
                value={repeat.condition}
                onChange={(condition) => set("repeat", { ...repeat, condition })}
              />
              <NumberField
                label="Every"
                hint="Milliseconds between sends."
                value={repeat.intervalMs}
                onChange={(v) => set("repeat", { ...repeat, intervalMs: v ?? 0 })}
              />
              <NumberField
                label="Give up after"
                hint="Milliseconds; then the request fails."
                value={repeat.timeoutMs}
                onChange={(v) => set("repeat", { ...repeat, timeoutMs: v ?? 0 })}
              />
            </>
          )}
        </section>
      )}
    </div>
  );
}

// ------------------------------------------------------------ scripts

const quiet = new Set(["String", "TemplateString", "LineComment", "BlockComment", "RegExp"]);

function scriptSource(context: CompletionContext): CompletionResult | null {
  const node = syntaxTree(context.state).resolveInner(context.pos, -1);
  for (let n: typeof node | null = node; n; n = n.parent) if (quiet.has(n.name)) return null;
  const line = context.state.doc.lineAt(context.pos);
  const before = line.text.slice(0, context.pos - line.from);
  const found = scriptCompletions(before);
  if (!found) return null;
  const word = before.slice(found.from);
  if (word === "" && !before.endsWith(".") && !context.explicit) return null;
  return { from: line.from + found.from, options: found.options, validFor: /^[\w$]*$/ };
}

export const scriptCompletion = javascriptLanguage.data.of({ autocomplete: scriptSource });

function SnippetsMenu({ snippets, onPick }: { snippets: Snippet[]; onPick: (s: Snippet) => void }) {
  return (
    <DropdownMenu
      trigger={
        <button type="button" className="btn btn-sm btn-ghost">
          Snippets
        </button>
      }
      items={snippets.map((s) => ({ label: s.label, onSelect: () => onPick(s) }))}
    />
  );
}

type Where = "request" | "folder" | "workspace";

const hints: Record<Where | "live" | "grpc", [string, string]> = {
  request: [
    "Runs before sending, after workspace and folder scripts. Can change the request and set variables.",
    "Runs on the response, after workspace and folder scripts. Add tests with pm.test.",
  ],
  folder: ["Runs before every request in this folder, after workspace and outer folder scripts.", "Runs on the response of every request in this folder."],
  workspace: ["Runs first, before every request in the workspace.", "Runs first on the response of every request in the workspace."],
  live: [
    "Runs before connecting, after workspace and folder scripts. Can change the URL and headers and set variables.",
    "Runs in collection runs after the connection closes: pm.response.json() is the transcript of messages.",
  ],
  grpc: [
    "Runs before the call in collection runs and tavrel run (not on Send). Can set variables and change the message.",
    "Runs on the answer in collection runs and tavrel run (not on Send): pm.response.json() is the message, or a stream's messages.",
  ],
};

type Segment = "pre" | "post" | "message";

export function firstScriptSegment(scripts: Scripts | undefined, live: boolean, messageCount: number): Segment {
  const pre = (scripts?.preRequest ?? "").trim() !== "";
  const post = (scripts?.postResponse ?? "").trim() !== "";
  if (live && messageCount > 0 && !pre) return "message";
  if (!pre && post) return "post";
  return "pre";
}

export function ScriptsTab({
  scripts,
  onChange,
  where = "request",
  live,
  runsOnly = false,
}: {
  scripts: Scripts | undefined;
  onChange: (s: Scripts | undefined) => void;
  where?: Where;
  live?: { scripts: MessageScript[]; onChange: (list: MessageScript[] | undefined) => void; socketio: boolean };
  runsOnly?: boolean;
}) {
  const [segment, setSegment] = useState<Segment>(() => firstScriptSegment(scripts, !!live, live?.scripts.length ?? 0));
  const hintSet = live ? hints.live : runsOnly ? hints.grpc : hints[where];
  const dot = (text: string | undefined) => ((text ?? "").trim() !== "" ? " •" : "");
  const options: { id: Segment; label: string }[] = live
    ? [
        { id: "pre", label: `Before connecting${dot(scripts?.preRequest)}` },
        { id: "message", label: `On message${live.scripts.length ? " •" : ""}` },
        { id: "post", label: `In runs${dot(scripts?.postResponse)}` },
      ]
    : [
        { id: "pre", label: `Pre-request${dot(scripts?.preRequest)}` },
        { id: "post", label: `Post-response${dot(scripts?.postResponse)}` },
      ];
  const hint = segment === "message" ? "Runs on each message that matches, while connected and in collection runs." : hintSet[segment === "pre" ? 0 : 1];
  const key = segment === "pre" ? "preRequest" : "postResponse";
  const setScript = (text: string) => {
    const next: Scripts = { ...scripts };
    if (text === "") delete next[key];
    else next[key] = text;
    onChange(Object.keys(next).length ? next : undefined);
  };
  const extensions = useMemo(() => [scriptCompletion], []);
  return (
    <div className="sub-tab-body fill scripts-tab">
      <div className="scripts-bar">
        <Segmented options={options} value={segment} onChange={setSegment} />
        <span className="field-hint" title={hint}>
          {hint}
        </span>
        {segment !== "message" && (
          <SnippetsMenu
            snippets={segment === "pre" ? preRequestSnippets : postResponseSnippets}
            onPick={(s) => setScript(appendSnippet(scripts?.[key] ?? "", s.text))}
          />
        )}
      </div>
      {segment === "message" && live ? (
        <MessageScripts {...live} />
      ) : (
        <CodeEditor
          key={segment}
          value={scripts?.[key] ?? ""}
          language="javascript"
          extensions={extensions}
          placeholder={
            segment === "pre" ? '// e.g. pm.environment.set("token", "…");' : '// e.g. pm.test("Status is 200", () => pm.response.to.have.status(200));'
          }
          onChange={setScript}
          ariaLabel={segment === "pre" ? "Pre-request script" : "Post-response script"}
        />
      )}
    </div>
  );
}

function MessageScripts({
  scripts,
  onChange,
  socketio,
}: {
  scripts: MessageScript[];
  onChange: (list: MessageScript[] | undefined) => void;
  socketio: boolean;
}) {
  const [chosen, setChosen] = useState(0);
  const index = Math.min(chosen, scripts.length - 1);
  const store = (list: MessageScript[]) => onChange(list.length ? list.map((s) => storedMessageScript(s, socketio)) : undefined);
  const update = (patch: Partial<MessageScript>) => store(scripts.map((s, i) => (i === index ? { ...s, ...patch } : s)));
  const add = () => {
    store([...scripts, newMessageScript()]);
    setChosen(scripts.length);
  };
  const extensions = useMemo(() => [scriptCompletion], []);
  const regexProblem = useRegexCheck(scripts[index]?.match === "regex" ? (scripts[index]?.pattern ?? "") : null);
  if (!scripts.length) {
    return (
      <div className="message-scripts-empty">
        <p className="note">
          Run JavaScript on the messages that match{socketio ? " (an event, its arguments)" : ""}: test them with <code>pm.test</code>, keep values with{" "}
          <code>pm.environment.set</code>, and answer with <code>{socketio ? "pm.connection.emit(event, …args)" : "pm.connection.send(data)"}</code>.{" "}
          <code>pm.message</code> is the message. They run while connected and in collection runs, where their tests count.
        </p>
        <Button onClick={add}>Add a message script</Button>
      </div>
    );
  }
  const s = scripts[index];
  const matcher = matchers.find((m) => m.id === (s.match ?? "any"))!;
  const problem = s.match === "regex" ? regexProblem : s.match === "json" ? matchKindProblem("json", s.pattern ?? "") : null;
  return (
    <div className="message-scripts">
      <div className="message-script-list" role="list" aria-label="Message scripts">
        {scripts.map((m, i) => (
          <div role="listitem" key={i} className={`message-script-item ${i === index ? "on" : ""} ${m.enabled === false ? "off" : ""}`}>
            <label className="message-script-enabled">
              <Checkbox label="Enabled" checked={m.enabled !== false} onChange={(v) => store(scripts.map((x, k) => (k === i ? { ...x, enabled: v } : x)))} />{" "}
              Enabled
            </label>
            <button type="button" className="link-btn" onClick={() => setChosen(i)}>
              {messageScriptTitle(m)}
            </button>
          </div>
        ))}
        <Button size="sm" variant="ghost" onClick={add}>
          Add script
        </Button>
      </div>
      <div className="message-script-edit">
        <div className="message-script-fields">
          <input
            className="text-input"
            aria-label="Script name"
            placeholder="Name (optional)"
            value={s.name ?? ""}
            onChange={(e) => update({ name: e.target.value })}
          />
          <span>runs on</span>
          <select
            aria-label="Direction"
            value={s.direction ?? "received"}
            onChange={(e) => update({ direction: e.target.value as MessageScript["direction"] })}
          >
            {directions.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
          {socketio && (
            <input
              className="text-input"
              aria-label="Event"
              placeholder="any event"
              value={s.event ?? ""}
              onChange={(e) => update({ event: e.target.value })}
            />
          )}
          <span>{socketio ? "with arguments that" : "messages that"}</span>
          <select aria-label="Match" value={s.match ?? "any"} onChange={(e) => update({ match: e.target.value as MessageScript["match"] })}>
            {matchers.map((m) => (
              <option key={m.id} value={m.id}>
                {m.label}
              </option>
            ))}
          </select>
          {matcher.id !== "any" && (
            <input
              className="text-input"
              aria-label="Pattern"
              placeholder={socketio && matcher.id === "json" ? "$[0].room == lobby" : matcher.placeholder}
              value={s.pattern ?? ""}
              onChange={(e) => update({ pattern: e.target.value })}
            />
          )}
          <SnippetsMenu snippets={messageSnippets} onPick={(snip) => update({ script: appendSnippet(s.script, snip.text) })} />
          <Button
            size="sm"
            variant="ghost"
            onClick={() => {
              store(scripts.filter((_, i) => i !== index));
              setChosen(Math.max(0, index - 1));
            }}
          >
            Remove script
          </Button>
        </div>
        {problem && <div className="pattern-problem">{problem}</div>}
        <CodeEditor
          key={index}
          value={s.script}
          language="javascript"
          extensions={extensions}
          placeholder={socketio ? '// e.g. pm.connection.emit("ack", pm.message.args[0]);' : "// e.g. pm.connection.send({ ack: pm.message.json().id });"}
          onChange={(script) => update({ script })}
          ariaLabel="Message script"
        />
      </div>
    </div>
  );
}
