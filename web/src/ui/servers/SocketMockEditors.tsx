// Editors of the servers that keep connections open: TCP and UDP, WebSocket, Socket.IO and
// event streams, with the shared reply-rules and schedule tables.
import { ArrowDown, ArrowUp, GripVertical, X } from "lucide-react";
import { useState } from "react";
import { matchKindProblem } from "../../lib/json";
import { useRegexCheck } from "../regexCheck";
import type * as wire from "../../wire/generated";
import type { RunningServer } from "../../wire/generated";
import type { DraftOf, ServerDraft } from "../../lib/servers";
import { moveItem } from "../../lib/servers";
import { Button, Checkbox, EmptyState, IconButton, Segmented, Switch, TextInput } from "../controls";
import type { DraftChange } from "./HttpMockEditor";
import { Code, FormSection, GrowingTextarea, NumberField, withKey } from "./form";

type ReplyRule = DraftOf<wire.ReplyRule>;
type ScheduledMessage = DraftOf<wire.ScheduledMessage>;
type SocketIoRule = DraftOf<wire.SocketIoRule>;
type SocketIoScheduled = DraftOf<wire.SocketIoScheduled>;
type SseEventTemplate = DraftOf<wire.SseEventTemplate>;

interface EditorProps {
  draft: ServerDraft;
  change: DraftChange;
  running?: RunningServer;
}

type Mode = "echo" | "rules" | "manual" | "discard";
const modes: { id: Mode; label: string; explanation: string; sio: string }[] = [
  {
    id: "echo",
    label: "Echo",
    explanation: "Every message is sent back.",
    sio: "Every event is emitted back to its sender, and acknowledged with its own arguments when the client asks.",
  },
  {
    id: "rules",
    label: "Rules",
    explanation: "The first matching rule answers; other messages get no reply.",
    sio: "The first matching rule answers; other events get no answer.",
  },
  {
    id: "manual",
    label: "Manual",
    explanation: "Nothing is sent automatically: reply from the traffic panel.",
    sio: "Nothing is sent automatically: emit from the traffic panel.",
  },
  { id: "discard", label: "Discard", explanation: "Messages are read and dropped.", sio: "Events are read and dropped." },
];
const matchKinds: { id: NonNullable<ReplyRule["match"]>; label: string }[] = [
  { id: "contains", label: "Contains" },
  { id: "exact", label: "Is exactly" },
  { id: "regex", label: "Matches regex" },
  { id: "json", label: "JSON where" },
  { id: "any", label: "Any message" },
];
const sioMatchKinds: { id: NonNullable<SocketIoRule["match"]>; label: string }[] = [
  { id: "any", label: "any arguments" },
  { id: "contains", label: "arguments contain" },
  { id: "exact", label: "arguments are exactly" },
  { id: "regex", label: "arguments match regex" },
  { id: "json", label: "arguments (JSON) where" },
];

export const validCloseCode = (code: number) => code === 1000 || (code >= 3000 && code <= 4999);

// The problem of a rule's pattern: the back end's regex check, or the JSON condition parser's.
function usePatternProblem(kind: string, pattern: string): string | null {
  const regexProblem = useRegexCheck(kind === "regex" ? pattern : null);
  return kind === "json" ? matchKindProblem("json", pattern) : kind === "regex" ? regexProblem : null;
}

function PatternWarning({ kind, pattern }: { kind: string; pattern: string }) {
  const problem = usePatternProblem(kind, pattern);
  return problem ? <div className="tone-warning small">{problem}</div> : null;
}

export function ReplyRulesTable({
  rules,
  onChange,
  encoding = "text",
  closeColumn = false,
}: {
  rules: ReplyRule[];
  onChange: (r: ReplyRule[]) => void;
  encoding?: string;
  closeColumn?: boolean;
}) {
  const set = (i: number, patch: (r: ReplyRule) => ReplyRule) => onChange(rules.map((r, k) => (k === i ? patch(r) : r)));
  const hex = encoding === "hex";
  return (
    <div className="rules">
      <table className="rules-table">
        <thead>
          <tr>
            <th />
            <th>When</th>
            <th>Message</th>
            <th>Reply</th>
            <th>Delay ms</th>
            {closeColumn && <th title="Close the connection after the reply, with this close code">Then close</th>}
            <th />
          </tr>
        </thead>
        <tbody>
          {rules.map((r, i) => {
            const kind = r.match ?? "contains";
            const close = r.close;
            return (
              <tr key={i}>
                <td>
                  <Checkbox
                    title="Use this rule"
                    checked={r.enabled !== false}
                    onChange={(on) => set(i, (x) => (on ? withKey(x, "enabled", undefined) : { ...x, enabled: false }))}
                  />
                </td>
                <td>
                  <select
                    aria-label="Match"
                    value={kind}
                    onChange={(e) => set(i, (x) => ({ ...x, match: matchKinds.find((m) => m.id === e.target.value)?.id }))}
                  >
                    {matchKinds.map((m) => (
                      <option key={m.id} value={m.id}>
                        {m.label}
                      </option>
                    ))}
                  </select>
                </td>
                <td>
                  <TextInput
                    aria-label="Pattern"
                    disabled={kind === "any"}
                    value={kind === "any" ? "" : (r.pattern ?? "")}
                    placeholder={
                      kind === "any" ? "every message" : kind === "regex" ? "^ping\\s+(\\d+)$" : kind === "json" ? '$.op == "ping"' : hex ? "01 02" : "ping"
                    }
                    onChange={(e) => set(i, (x) => ({ ...x, pattern: e.target.value }))}
                  />
                  <PatternWarning kind={kind} pattern={r.pattern ?? ""} />
                </td>
                <td>
                  <TextInput
                    aria-label="Reply"
                    placeholder={hex ? "ff 00" : "pong {{message}}"}
                    value={r.reply ?? ""}
                    onChange={(e) => set(i, (x) => ({ ...x, reply: e.target.value }))}
                  />
                </td>
                <td>
                  <NumberField label="Delay in milliseconds" value={r.delayMs ?? 0} onChange={(n) => set(i, (x) => withKey(x, "delayMs", n ? n : undefined))} />
                </td>
                {closeColumn && (
                  <td>
                    <NumberField
                      label="Close code"
                      optional
                      min={1000}
                      max={4999}
                      placeholder="no"
                      title="Close the connection after the reply, with this close code (1000, or 3000-4999)"
                      invalid={close != null && !validCloseCode(close)}
                      value={close ?? null}
                      onChange={(n) => set(i, (x) => withKey(x, "close", n ?? undefined))}
                    />
                  </td>
                )}
                <td>
                  <IconButton label="Remove rule" onClick={() => onChange(rules.filter((_, k) => k !== i))}>
                    <X size={13} />
                  </IconButton>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <div className="row-gap">
        <Button size="sm" onClick={() => onChange([...rules, { match: "contains", pattern: "", reply: "" }])}>
          Add rule
        </Button>
        <span className="faint small">
          The first matching rule answers.
          {encoding === "text" && (
            <>
              {" "}
              Replies can use <Code>{"{{message}}"}</Code>, a value of a JSON message like <Code>{"{{message.id}}"}</Code>, <Code>{"{{$uuid}}"}</Code> and
              environment variables.
            </>
          )}
        </span>
      </div>
    </div>
  );
}

const onOff = <T extends { enabled?: boolean }>(x: T, on: boolean): T => (on ? withKey(x, "enabled", undefined) : { ...x, enabled: false });

export function MessageSchedule({ list, onChange }: { list: ScheduledMessage[]; onChange: (l: ScheduledMessage[]) => void }) {
  const set = (i: number, f: (s: ScheduledMessage) => ScheduledMessage) => onChange(list.map((s, k) => (k === i ? f(s) : s)));
  return (
    <div className="schedule">
      {list.map((s, i) => (
        <div key={i} className="schedule-row">
          <Checkbox title="Send this message" checked={s.enabled !== false} onChange={(on) => set(i, (x) => onOff(x, on))} />
          <TextInput
            aria-label="Scheduled message"
            placeholder={'{"price": {{$randomPrice(5, 50)}}, "at": "{{$isoTimestamp}}"}'}
            value={s.message ?? ""}
            onChange={(e) => set(i, (x) => ({ ...x, message: e.target.value }))}
          />
          <NumberField label="Every (ms)" min={10} value={s.everyMs ?? 1000} onChange={(n) => set(i, (x) => ({ ...x, everyMs: n ?? 1000 }))} />
          <span className="faint">ms</span>
          <IconButton label="Remove scheduled message" onClick={() => onChange(list.filter((_, k) => k !== i))}>
            <X size={13} />
          </IconButton>
        </div>
      ))}
      <div className="row-gap">
        <Button size="sm" onClick={() => onChange([...list, { message: "", everyMs: 1000 }])}>
          Add scheduled message
        </Button>
        <span className="faint small">
          Each client gets it every so many milliseconds while connected, in any reply mode. Variables like <Code>{"{{$isoTimestamp}}"}</Code> are filled in
          each time.
        </span>
      </div>
    </div>
  );
}

export function EventSchedule({ list, onChange }: { list: SocketIoScheduled[]; onChange: (l: SocketIoScheduled[]) => void }) {
  const set = (i: number, f: (s: SocketIoScheduled) => SocketIoScheduled) => onChange(list.map((s, k) => (k === i ? f(s) : s)));
  return (
    <div className="schedule">
      {list.map((s, i) => (
        <div key={i} className="schedule-row">
          <Checkbox title="Emit this event" checked={s.enabled !== false} onChange={(on) => set(i, (x) => onOff(x, on))} />
          <TextInput
            aria-label="Scheduled event"
            placeholder="price"
            value={s.event ?? ""}
            onChange={(e) => set(i, (x) => ({ ...x, event: e.target.value }))}
          />
          <TextInput
            aria-label="Scheduled event arguments"
            placeholder={'{"value": {{$randomPrice(5, 50)}}}'}
            value={s.args ?? ""}
            onChange={(e) => set(i, (x) => ({ ...x, args: e.target.value }))}
          />
          <TextInput
            aria-label="Scheduled event namespace"
            title="Namespace"
            placeholder="/"
            value={s.namespace ?? "/"}
            onChange={(e) => set(i, (x) => withKey(x, "namespace", e.target.value.trim() === "/" ? undefined : e.target.value))}
          />
          <NumberField label="Every (ms)" min={10} value={s.everyMs ?? 1000} onChange={(n) => set(i, (x) => ({ ...x, everyMs: n ?? 1000 }))} />
          <span className="faint">ms</span>
          <IconButton label="Remove scheduled event" onClick={() => onChange(list.filter((_, k) => k !== i))}>
            <X size={13} />
          </IconButton>
        </div>
      ))}
      <div className="row-gap">
        <Button size="sm" onClick={() => onChange([...list, { event: "", everyMs: 1000 }])}>
          Add scheduled event
        </Button>
        <span className="faint small">
          Emitted to every client of the namespace every so many milliseconds, in any answer mode. Arguments are JSON; variables like{" "}
          <Code>{"{{$isoTimestamp}}"}</Code> are filled in each time.
        </span>
      </div>
    </div>
  );
}

function ModeControl({ value, onChange }: { value: Mode; onChange: (m: Mode) => void }) {
  return <Segmented options={modes.map((m) => ({ id: m.id, label: m.label }))} value={value} onChange={onChange} />;
}

export function SocketMockEditor({ draft, change }: EditorProps) {
  const tcp = draft.kind === "tcp";
  const part = draft.socket ?? {};
  const set = (key: string, value: unknown) => change((d) => ({ ...d, socket: withKey(d.socket ?? {}, key, value) }));
  const mode: Mode = part.mode ?? "echo";
  const encoding = part.encoding ?? "text";
  const framing = part.framing ?? "raw";
  return (
    <div className="kind-editor">
      <FormSection title="Replies">
        <ModeControl value={mode} onChange={(m) => set("mode", m)} />
        <p className="faint small">{modes.find((m) => m.id === mode)?.explanation}</p>
        {mode === "rules" && <ReplyRulesTable rules={part.rules ?? []} onChange={(r) => set("rules", r)} encoding={encoding} />}
      </FormSection>
      <FormSection title="Messages">
        <div className="form-grid">
          <label className="field">
            <span className="field-label">{tcp ? "Rules and greeting as" : "Rules and replies as"}</span>
            <select value={encoding} onChange={(e) => set("encoding", e.target.value)}>
              <option value="text">Text</option>
              <option value="hex">Hex bytes</option>
            </select>
          </label>
          <label className="field">
            <span className="field-label">Line ending on replies</span>
            <select value={part.lineEnding ?? "none"} onChange={(e) => set("lineEnding", e.target.value)}>
              <option value="none">None</option>
              <option value="lf">\n (LF)</option>
              <option value="crLf">\r\n (CRLF)</option>
            </select>
          </label>
          {tcp && (
            <label className="field">
              <span className="field-label">Message framing</span>
              <select value={framing} onChange={(e) => set("framing", e.target.value)}>
                <option value="raw">As they arrive</option>
                <option value="line">One message per line</option>
                <option value="lengthPrefixed">Length prefix (big-endian)</option>
              </select>
              <span className="field-hint">How incoming bytes are split into messages; replies use the same framing.</span>
            </label>
          )}
          {tcp && framing === "lengthPrefixed" && (
            <label className="field">
              <span className="field-label">Prefix size</span>
              <select value={part.lengthBytes ?? 2} onChange={(e) => set("lengthBytes", Number(e.target.value))}>
                <option value={1}>1 byte</option>
                <option value={2}>2 bytes</option>
                <option value={4}>4 bytes</option>
              </select>
            </label>
          )}
        </div>
        {tcp && (
          <label className="field">
            <span className="field-label">Greeting</span>
            <TextInput
              placeholder={encoding === "hex" ? "48 45 4c 4c 4f" : "220 Welcome to {{$uuid}}"}
              value={part.greeting ?? ""}
              onChange={(e) => set("greeting", e.target.value || undefined)}
            />
            <span className="field-hint">Sent to each client right after it connects (empty: none).</span>
          </label>
        )}
      </FormSection>
    </div>
  );
}

export function WebSocketMockEditor({ draft, change, running }: EditorProps) {
  const part = draft.websocket ?? {};
  const set = (key: string, value: unknown) => change((d) => ({ ...d, websocket: withKey(d.websocket ?? {}, key, value) }));
  const mode: Mode = part.mode ?? "echo";
  const extra =
    mode === "echo" ? " Binary messages come back as binary." : mode === "rules" ? " Text and binary messages are matched as text; replies are text." : "";
  return (
    <div className="kind-editor">
      <FormSection title="Replies">
        <ModeControl value={mode} onChange={(m) => set("mode", m)} />
        <p className="faint small">{modes.find((m) => m.id === mode)?.explanation + extra}</p>
        {mode === "rules" && <ReplyRulesTable rules={part.rules ?? []} onChange={(r) => set("rules", r)} closeColumn />}
      </FormSection>
      <FormSection title="Greeting">
        <label className="field">
          <span className="field-label">Sent to each client when it connects</span>
          <GrowingTextarea
            minRows={2}
            maxRows={8}
            placeholder={'{"type": "welcome", "id": "{{$uuid}}"}'}
            value={part.greeting ?? ""}
            onChange={(e) => set("greeting", e.target.value || undefined)}
          />
          <span className="field-hint">
            Empty: none. Can use {"{{$uuid}}"}, {"{{$timestamp}}"} and environment variables.
          </span>
        </label>
      </FormSection>
      <FormSection title="Scheduled messages">
        <MessageSchedule list={part.schedule ?? []} onChange={(l) => set("schedule", l.length ? l : undefined)} />
      </FormSection>
      <FormSection title="Clients">
        <p className="faint small">
          {`Clients can connect on any path${running ? `, e.g. ${running.url}/` : ""}. Messages up to 16 MB; pings are answered. Send to one client or all of them from the traffic panel.`}
        </p>
      </FormSection>
    </div>
  );
}

export function SocketIoMockEditor({ draft, change, running }: EditorProps) {
  const part = draft.socketio ?? {};
  const set = (key: string, value: unknown) => change((d) => ({ ...d, socketio: withKey(d.socketio ?? {}, key, value) }));
  const mode: Mode = part.mode ?? "echo";
  const rules = part.rules ?? [];
  const setRule = (i: number, f: (r: SocketIoRule) => SocketIoRule) =>
    set(
      "rules",
      rules.map((r, k) => (k === i ? f(r) : r)),
    );
  return (
    <div className="kind-editor">
      <FormSection title="Answers">
        <ModeControl value={mode} onChange={(m) => set("mode", m)} />
        <p className="faint small">{modes.find((m) => m.id === mode)?.sio}</p>
        {mode === "rules" && (
          <div className="rules">
            {rules.map((r, i) => {
              const kind = r.match ?? "any";
              return (
                <div key={i} className="rule-card">
                  <Checkbox title="Use this rule" checked={r.enabled !== false} onChange={(on) => setRule(i, (x) => onOff(x, on))} />
                  <span>When a client emits</span>
                  <TextInput
                    aria-label="Event"
                    placeholder="chat, or * for any"
                    value={r.event ?? ""}
                    onChange={(e) => setRule(i, (x) => ({ ...x, event: e.target.value }))}
                  />
                  <span>with</span>
                  <select
                    aria-label="Match"
                    value={kind}
                    onChange={(e) => setRule(i, (x) => ({ ...x, match: sioMatchKinds.find((m) => m.id === e.target.value)?.id }))}
                  >
                    {sioMatchKinds.map((m) => (
                      <option key={m.id} value={m.id}>
                        {m.label}
                      </option>
                    ))}
                  </select>
                  {kind !== "any" && (
                    <TextInput
                      aria-label="Pattern"
                      placeholder={kind === "regex" ? "^hello\\b" : kind === "json" ? "$[0].type == join" : "hello"}
                      value={r.pattern ?? ""}
                      onChange={(e) => setRule(i, (x) => ({ ...x, pattern: e.target.value }))}
                    />
                  )}
                  <IconButton
                    label="Remove rule"
                    onClick={() =>
                      set(
                        "rules",
                        rules.filter((_, k) => k !== i),
                      )
                    }
                  >
                    <X size={13} />
                  </IconButton>
                  <PatternWarning kind={kind} pattern={r.pattern ?? ""} />
                  <span>Acknowledge with</span>
                  <TextInput
                    aria-label="Acknowledgement"
                    placeholder={'{"ok": true} (when the client asks)'}
                    value={r.ack ?? ""}
                    onChange={(e) => setRule(i, (x) => ({ ...x, ack: e.target.value }))}
                  />
                  <span>Then emit</span>
                  <TextInput
                    aria-label="Reply event"
                    placeholder="event (optional)"
                    value={r.replyEvent ?? ""}
                    onChange={(e) => setRule(i, (x) => ({ ...x, replyEvent: e.target.value }))}
                  />
                  <span>with</span>
                  <TextInput
                    aria-label="Reply arguments"
                    placeholder={'["got it", {{event.arg0}}]'}
                    value={r.replyArgs ?? ""}
                    onChange={(e) => setRule(i, (x) => ({ ...x, replyArgs: e.target.value }))}
                  />
                  <label className="check-row">
                    <input
                      type="checkbox"
                      aria-label="To every client of the namespace"
                      checked={r.broadcast === true}
                      onChange={(e) => setRule(i, (x) => withKey(x, "broadcast", e.target.checked ? true : undefined))}
                    />
                    to every client of the namespace
                  </label>
                  <span>after</span>
                  <NumberField
                    label="Delay in milliseconds"
                    value={r.delayMs ?? 0}
                    onChange={(n) => setRule(i, (x) => withKey(x, "delayMs", n ? n : undefined))}
                  />
                  <span>ms</span>
                </div>
              );
            })}
            <div className="row-gap">
              <Button size="sm" onClick={() => set("rules", [...rules, { event: "", ack: "", replyEvent: "", replyArgs: "" }])}>
                Add rule
              </Button>
              <span className="faint small">
                Arguments are JSON. Answers can use <Code>{"{{event.args}}"}</Code>, <Code>{"{{event.arg0}}"}</Code>, <Code>{"{{event.name}}"}</Code> (as JSON),{" "}
                <Code>{"{{$uuid}}"}</Code> and environment variables.
              </span>
            </div>
          </div>
        )}
      </FormSection>
      <FormSection title="Greeting">
        <div className="form-grid">
          <label className="field">
            <span className="field-label">Event on joining</span>
            <TextInput
              aria-label="Greeting event"
              placeholder="welcome"
              value={part.greetingEvent ?? ""}
              onChange={(e) => set("greetingEvent", e.target.value || undefined)}
            />
            <span className="field-hint">Emitted to each client that joins. Empty: none.</span>
          </label>
          <label className="field">
            <span className="field-label">Arguments (JSON)</span>
            <TextInput
              aria-label="Greeting arguments"
              placeholder={'{"id": "{{$uuid}}"}'}
              value={part.greetingArgs ?? ""}
              onChange={(e) => set("greetingArgs", e.target.value || undefined)}
            />
            <span className="field-hint">An array for several arguments. Can use {"{{$uuid}}"} and environment variables.</span>
          </label>
        </div>
      </FormSection>
      <FormSection title="Scheduled events">
        <EventSchedule list={part.schedule ?? []} onChange={(l) => set("schedule", l.length ? l : undefined)} />
      </FormSection>
      <FormSection title="Clients">
        <label className="field">
          <span className="field-label">Path</span>
          <TextInput aria-label="Socket.IO path" placeholder="/socket.io/" value={part.path ?? ""} onChange={(e) => set("path", e.target.value || undefined)} />
          <span className="field-hint">The path option of socket.io and socket.io-client.</span>
        </label>
        <Switch label="Allow browsers on other origins (CORS)" checked={part.cors === true} onChange={(on) => set("cors", on ? true : undefined)} />
        <p className="faint small">
          {`Socket.IO 3 and 4 clients connect with long-polling or WebSocket${running ? `, e.g. io("${running.url}/chat")` : ""}, to any namespace. Emit to one client or all of them from the traffic panel.`}
        </p>
      </FormSection>
    </div>
  );
}

export function SseMockEditor({ draft, change, running }: EditorProps) {
  const part = draft.sse ?? {};
  const set = (key: string, value: unknown) => change((d) => ({ ...d, sse: withKey(d.sse ?? {}, key, value) }));
  const events = part.events ?? [];
  const setEvent = (i: number, f: (e: SseEventTemplate) => SseEventTemplate) =>
    set(
      "events",
      events.map((e, k) => (k === i ? f(e) : e)),
    );
  const [dragFrom, setDragFrom] = useState<number | null>(null);
  const repeat = part.repeat === true;
  const interval = part.intervalMs ?? 0;
  return (
    <div className="kind-editor">
      <FormSection
        title={events.length ? `Events · ${events.length}` : "Events"}
        right={
          <Button size="sm" onClick={() => set("events", [...events, { event: "", data: "" }])}>
            Add event
          </Button>
        }
      >
        {events.length === 0 ? (
          <EmptyState title="No events" text="Streams stay open and only get what you send from the traffic panel." />
        ) : (
          events.map((ev, i) => (
            <div
              key={i}
              className="event-card"
              draggable
              onDragStart={() => setDragFrom(i)}
              onDragOver={(e) => dragFrom !== null && e.preventDefault()}
              onDrop={() => {
                if (dragFrom !== null) set("events", moveItem(events, dragFrom, i));
                setDragFrom(null);
              }}
            >
              <div className="row-gap">
                <GripVertical size={12} className="drag-handle faint" aria-hidden />
                <span className="faint">{i + 1}</span>
                <TextInput
                  aria-label="Event name"
                  placeholder="message"
                  value={ev.event ?? ""}
                  onChange={(e) => setEvent(i, (x) => ({ ...x, event: e.target.value }))}
                />
                <TextInput
                  aria-label="Event id"
                  placeholder="id (optional)"
                  value={ev.id ?? ""}
                  onChange={(e) => setEvent(i, (x) => withKey(x, "id", e.target.value || undefined))}
                />
                <IconButton label="Move up" disabled={i === 0} onClick={() => set("events", moveItem(events, i, i - 1))}>
                  <ArrowUp size={13} />
                </IconButton>
                <IconButton label="Move down" disabled={i === events.length - 1} onClick={() => set("events", moveItem(events, i, i + 1))}>
                  <ArrowDown size={13} />
                </IconButton>
                <IconButton
                  label="Remove event"
                  onClick={() =>
                    set(
                      "events",
                      events.filter((_, k) => k !== i),
                    )
                  }
                >
                  <X size={13} />
                </IconButton>
              </div>
              <GrowingTextarea
                aria-label="Event data"
                minRows={2}
                maxRows={10}
                placeholder={'{"at": "{{$isoTimestamp}}"}'}
                value={ev.data ?? ""}
                onChange={(e) => setEvent(i, (x) => ({ ...x, data: e.target.value }))}
              />
            </div>
          ))
        )}
        <p className="faint small">
          Data can use <Code>{"{{$uuid}}"}</Code>, <Code>{"{{request.query.name}}"}</Code> and environment variables; each line becomes a <Code>data:</Code>{" "}
          line.
        </p>
      </FormSection>
      <FormSection title="Pace">
        <label className="field">
          <span className="field-label">Interval (ms)</span>
          <NumberField label="Interval in milliseconds" value={interval} onChange={(n) => set("intervalMs", n ? n : undefined)} />
          <span className="field-hint">Pause between events; 0 sends them all at once.</span>
        </label>
        <Switch label="Repeat" checked={repeat} onChange={(on) => set("repeat", on ? true : undefined)} />
        <p className="faint small">{interval > 0 ? "Start over after the last event." : "Start over after the last event, one round a second."}</p>
      </FormSection>
      <FormSection title="Reconnects">
        <label className="field">
          <span className="field-label">Retry (ms)</span>
          <NumberField label="Retry in milliseconds" value={part.retryMs ?? 0} onChange={(n) => set("retryMs", n ? n : undefined)} />
          <span className="field-hint">Sent first as retry: how long clients wait before reconnecting. 0 sends nothing.</span>
        </label>
        <Switch
          label="End after the last event"
          disabled={repeat}
          checked={part.closeAfterLast === true}
          onChange={(on) => set("closeAfterLast", on ? true : undefined)}
        />
        <p className="faint small">
          {repeat
            ? "Not with Repeat on."
            : "Clients reconnect and continue after their Last-Event-ID; one that has every event gets 204, which tells it to stop."}
        </p>
      </FormSection>
      <FormSection title="Clients">
        <p className="faint small">
          {`Any GET path opens a stream${running ? `, e.g. ${running.url}/events` : ""}. A reconnecting client (Last-Event-ID) continues after the last event it got. Send more events to one client or all of them from the traffic panel.`}
        </p>
      </FormSection>
    </div>
  );
}
