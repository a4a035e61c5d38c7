import { Bookmark } from "lucide-react";
import { useId, useMemo, useState } from "react";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import type { RequestRecord } from "../bridge/records";
import type { ConnectStep, SavedMessage, SocketOutgoing } from "../wire/generated";
import { CodeEditor } from "../editor/CodeEditor";
import { matchKindProblem } from "../lib/json";
import { matchers } from "../lib/scripts";
import { nameProblem, newStep, renameSavedMessage, stepMessageProblem, storeMessage, uniqueName, type MessageOptions } from "../lib/savedMessages";
import { promptDialog } from "../lib/vocab";
import { hexToBase64, sendStreamMessage } from "../state/live";
import { grpcCalls, grpcSendMessage, isComposing } from "../state/grpc";
import { requestKindOf } from "../state/requests";
import { streamingState, updateStreamingState } from "../state/streaming";
import { getTab, isRequestTab, updateDraft, updateTab, type RequestTab } from "../state/tabs";
import { notify } from "../state/toasts";
import { knownVariableNames, workspaceStore } from "../state/workspace";
import { Button, Checkbox, DropdownMenu, Segmented } from "./controls";
import { useSlice } from "./hooks";
import { NumberField } from "./NumberField";
import { useRegexCheck } from "./regexCheck";

type Kind = "websocket" | "socketio" | "grpc";

const optionsOf = (draft: RequestRecord, kind: Kind): MessageOptions & Record<string, unknown> =>
  (draft[kind] ?? {}) as MessageOptions & Record<string, unknown>;
const withOptions = (kind: Kind, options: object): Partial<RequestRecord> => ({ [kind]: options }) as Partial<RequestRecord>;

export function putInComposer(tabId: string, m: SavedMessage): void {
  const tab = getTab(tabId);
  if (!isRequestTab(tab)) return;
  // Hex text goes in the editor, so a file or microphone chosen before gives way to it.
  updateStreamingState(tabId, () => (m.format === "binary" ? { binary: true, source: "hex" } : { binary: false }));
  const body = { ...tab.draft.body, type: m.format === "json" ? ("json" as const) : ("text" as const), text: m.text };
  const patch: Partial<RequestRecord> = { body };
  if (requestKindOf(tab.draft) === "socketio") {
    const { ack: _ack, ...rest } = tab.draft.socketio ?? {};
    patch.socketio = { ...rest, event: m.event ?? "", ...(m.ack ? { ack: true } : {}) };
  }
  updateDraft(tabId, patch);
}

export async function sendSavedMessage(tabId: string, m: SavedMessage): Promise<void> {
  const tab = getTab(tabId);
  if (!isRequestTab(tab)) return;
  if (requestKindOf(tab.draft) !== "socketio") {
    await sendStreamMessage(tabId, m.text, m.format === "binary");
    return;
  }
  const connId = tab.stream.connId;
  if (tab.stream.status !== "open" || !connId) return;
  const render = async (t: string) => (t.includes("{{") ? String(await apiClient.renderVariables(t)) : t);
  const event = (await render(m.event ?? "")).trim();
  if (!event) {
    notify("info", `“${m.name}” has no event to emit`);
    return;
  }
  // A binary event carries its bytes alone: its arguments are the attachment.
  let message: SocketOutgoing;
  if (m.format === "binary") {
    const base64 = hexToBase64(m.text);
    if (base64 === null) {
      notify("error", "Invalid hex", "Binary arguments are written as hex bytes, e.g. 48 65 6c 6c 6f");
      return;
    }
    message = { type: "emit", event, args: "", base64, ack: m.ack ?? false };
  } else {
    const text = await render(m.text);
    message = { type: "emit", event, args: m.format === "json" ? text : JSON.stringify(text), ack: m.ack ?? false };
  }
  try {
    await apiClient.socketSend(connId, message);
  } catch (error) {
    notify("error", "Emit failed", errorText(error));
  }
}

export async function saveComposerAsMessage(tabId: string): Promise<void> {
  const tab = getTab(tabId);
  if (!isRequestTab(tab)) return;
  const kind = requestKindOf(tab.draft) as Kind;
  const socketio = kind === "socketio";
  const binary = streamingState(tabId).binary;
  const message: SavedMessage = { name: "", text: tab.draft.body?.text ?? "" };
  if (binary) message.format = "binary";
  else if (tab.draft.body?.type === "json") message.format = "json";
  if (socketio) {
    message.event = tab.draft.socketio?.event ?? "";
    if (tab.draft.socketio?.ack) message.ack = true;
    if (!message.event.trim()) {
      notify("info", "Enter the event to emit first");
      return;
    }
  } else if (message.text.trim() === "") {
    notify("info", "Type a message first");
    return;
  }
  const names = (optionsOf(tab.draft, kind).messages ?? []).map((m) => m.name);
  const typed = await promptDialog({
    title: socketio ? "Save as emit" : "Save as message",
    message: `Saved ${socketio ? "emits" : "messages"} are kept with the request: send them from this menu or from On connect steps.`,
    value: uniqueName(names, socketio ? (message.event ?? "").trim() : "Message"),
    confirmLabel: "Save",
  });
  const name = typed?.trim() ?? "";
  if (!name) return;
  message.name = name;
  const now = getTab(tabId);
  if (!isRequestTab(now)) return;
  const options = optionsOf(now.draft, kind);
  updateDraft(tabId, withOptions(kind, { ...options, messages: storeMessage(options.messages, message) }));
  if (now.path && now.saved && !now.orphaned) {
    const savedOptions = optionsOf(now.saved, kind);
    const saved = { ...now.saved, ...withOptions(kind, { ...savedOptions, messages: storeMessage(savedOptions.messages, message) }) };
    try {
      await apiClient.saveRequest(now.path, saved);
      updateTab<RequestTab>(tabId, { saved });
      notify("success", `Saved “${name}” with the request`);
    } catch (error) {
      notify("error", `Could not save “${name}”`, errorText(error));
    }
  } else notify("success", `Saved “${name}”`, "Save the request to keep it.");
}

export function savedMessagesMenu(tab: RequestTab, kind: Kind, disabled = false) {
  const socketio = kind === "socketio";
  const list = optionsOf(tab.draft, kind).messages ?? [];
  return (
    <DropdownMenu
      trigger={
        <button type="button" className="btn btn-sm btn-ghost" disabled={disabled}>
          <Bookmark size={13} aria-hidden /> {socketio ? "Saved emits" : "Saved messages"}
        </button>
      }
      items={[
        ...list.map((m) => ({
          label: `${m.name || "Unnamed"}${m.event ? ` · ${m.event}` : ""}${m.format === "binary" ? " · hex" : m.format === "json" ? " · json" : ""}`,
          onSelect: () => putInComposer(tab.id, m),
        })),
        ...(list.length ? [{ separator: true as const }] : []),
        { label: socketio ? "Save as emit…" : "Save as message…", onSelect: () => void saveComposerAsMessage(tab.id) },
        {
          label: list.length ? (socketio ? "Edit saved emits" : "Edit saved messages") : socketio ? "Saved emits…" : "Saved messages…",
          onSelect: () => updateTab<RequestTab>(tab.id, { requestTab: socketio ? "emits" : "messages" }),
        },
      ]}
    />
  );
}

function MessageName({ list, index, onRename }: { list: SavedMessage[]; index: number; onRename: (name: string) => void }) {
  const [typed, setTyped] = useState<string | null>(null);
  const value = typed ?? list[index].name;
  const problem = typed === null ? null : nameProblem(list, index, typed);
  const problemId = useId();
  return (
    <span className="message-name">
      <input
        className="text-input"
        aria-label="Message name"
        aria-invalid={!!problem}
        aria-describedby={problem ? problemId : undefined}
        placeholder="Name"
        value={value}
        onChange={(e) => {
          setTyped(e.target.value);
          if (!nameProblem(list, index, e.target.value)) onRename(e.target.value);
        }}
        onBlur={() => setTyped(null)}
      />
      {problem && (
        <span id={problemId} className="name-problem">
          {problem}
        </span>
      )}
    </span>
  );
}

export function SavedMessagesEditor({ tab, kind }: { tab: RequestTab; kind: Kind }) {
  const options = optionsOf(tab.draft, kind);
  const list = options.messages ?? [];
  const socketio = kind === "socketio";
  const open = tab.stream.status === "open";
  const composing = isComposing(useSlice(grpcCalls, (st) => st[tab.id]));
  const known = useSlice(workspaceStore, (st) => st.variables);
  const appInfo = useSlice(workspaceStore, (st) => st.appInfo);
  const variables = useMemo(() => ({ names: knownVariableNames({ ...workspaceStore.getState(), variables: known, appInfo }) }), [known, appInfo]);
  const store = (messages: SavedMessage[]) => updateDraft(tab.id, withOptions(kind, { ...options, messages: messages.length ? messages : undefined }));
  const update = (i: number, patch: Partial<SavedMessage>) => store(list.map((m, k) => (k === i ? { ...m, ...patch } : m)));
  return (
    <div className="sub-tab-body saved-messages">
      <p className="note">
        {kind === "grpc" ? (
          <>
            Messages (JSON of the method's input type) kept with this request, for streaming calls: sent by <b>On connect</b> steps once the stream is open, or
            from the Message tab while it is. <code>{"{{variables}}"}</code> are filled in when one is sent.
          </>
        ) : (
          <>
            {socketio ? "Emits" : "Messages"} kept with this request. Send them from the composer's{" "}
            <Bookmark size={13} role="img" aria-label={socketio ? "Saved emits" : "Saved messages"} /> menu, or from <b>On connect</b> steps.{" "}
            <code>{"{{variables}}"}</code> are filled in when {socketio ? "one is emitted" : "a message is sent"}.
            {socketio && " JSON is the arguments (an array for several); Text is one string argument; Hex is one binary argument."}
          </>
        )}
      </p>
      {list.map((m, i) => {
        const lines = m.text.split("\n").length;
        return (
          <div key={i} className="saved-message-block">
            <div className="mic-row">
              <MessageName
                list={list}
                index={i}
                onRename={(name) => {
                  const next = renameSavedMessage(options, i, name);
                  if (next) updateDraft(tab.id, withOptions(kind, next));
                }}
              />
              {socketio && (
                <>
                  <input
                    className={`text-input ${(m.event ?? "").trim() ? "" : "invalid"}`}
                    aria-label="Event"
                    placeholder="event"
                    value={m.event ?? ""}
                    onChange={(e) => update(i, { event: e.target.value })}
                  />
                  <label title="Ask the server to acknowledge">
                    <Checkbox checked={!!m.ack} label="Ask for acknowledgement" onChange={(v) => update(i, { ack: v || undefined })} /> Ack
                  </label>
                </>
              )}
              {kind !== "grpc" && (
                <>
                  <Segmented
                    options={[
                      { id: "text", label: "Text" },
                      { id: "json", label: "JSON" },
                      { id: "binary", label: "Hex" },
                    ]}
                    value={m.format ?? "text"}
                    onChange={(f) => update(i, { format: f === "text" ? undefined : f })}
                  />
                  <Button size="sm" variant="ghost" onClick={() => putInComposer(tab.id, m)}>
                    Put in the composer
                  </Button>
                </>
              )}
              {kind === "grpc" ? (
                <Button size="sm" disabled={!composing} onClick={() => void grpcSendMessage(tab.id, m.text)}>
                  {composing ? "Send on the open stream" : "Open a client or bidirectional stream to send"}
                </Button>
              ) : (
                <Button size="sm" disabled={!open} onClick={() => void sendSavedMessage(tab.id, m)}>
                  {open ? "Send now" : "Connect to send"}
                </Button>
              )}
              <Button size="sm" variant="ghost" onClick={() => store(list.filter((_, k) => k !== i))}>
                Remove message
              </Button>
            </div>
            <div style={{ height: Math.min(200, Math.max(56, 22 + 18 * lines)) }} className="saved-message-editor">
              <CodeEditor
                value={m.text}
                lineNumbers={false}
                language={m.format === "json" || kind === "grpc" ? "json" : "text"}
                variables={m.format === "binary" ? undefined : variables}
                placeholder={
                  m.format === "binary"
                    ? "48 65 6c 6c 6f"
                    : m.format === "json" || kind === "grpc"
                      ? socketio
                        ? '["lobby", {"user": "{{user}}"}]'
                        : '{"type": "subscribe", "id": 1}'
                      : socketio
                        ? "One text argument"
                        : "Message"
                }
                onChange={(text) => update(i, { text })}
                ariaLabel={`Text of ${m.name || "the message"}`}
              />
            </div>
          </div>
        );
      })}
      <Button
        size="sm"
        onClick={() =>
          store([
            ...list,
            {
              name: uniqueName(
                list.map((m) => m.name),
                socketio ? "Emit" : "Message",
              ),
              text: "",
              ...(socketio ? { event: "" } : {}),
              ...(kind === "grpc" ? { format: "json" as const } : {}),
            },
          ])
        }
      >
        {socketio ? "Add emit" : "Add message"}
      </Button>
      {!list.length && kind !== "grpc" && <p className="note">Or type one in the composer and choose “Save as message…”.</p>}
      {kind === "websocket" && (
        <div className="field">
          <label className="field-label" htmlFor="reply-key">
            Match replies by
          </label>
          <input
            id="reply-key"
            className="text-input"
            placeholder="$.id"
            value={tab.draft.websocket?.replyKey ?? ""}
            onChange={(e) => updateDraft(tab.id, { websocket: { ...tab.draft.websocket, replyKey: e.target.value || undefined } })}
          />
          <span className="field-hint">A reply whose value at this JSON path equals that of a message you sent shows how long it took, in the log.</span>
        </div>
      )}
    </div>
  );
}

export function OnConnectSteps({ tab, kind }: { tab: RequestTab; kind: Kind }) {
  const options = optionsOf(tab.draft, kind);
  const steps = options.onConnect ?? [];
  const messages = options.messages ?? [];
  const socketio = kind === "socketio";
  // Each step's problem line describes the field it is about (the message chosen, or the pattern).
  const problemIds = useId();
  const store = (onConnect: ConnectStep[]) => updateDraft(tab.id, withOptions(kind, { ...options, onConnect: onConnect.length ? onConnect : undefined }));
  const change = (i: number, step: ConnectStep) => store(steps.map((s, k) => (k === i ? step : s)));
  const move = (i: number, by: number) => {
    const next = [...steps];
    const [s] = next.splice(i, 1);
    next.splice(i + by, 0, s);
    store(next);
  };
  return (
    <div className="sub-tab-body">
      {kind === "grpc" ? (
        <>
          <p className="note">
            Runs in order once a streaming call is open: send messages, wait for the server's answers (matched as JSON, e.g. <code>$.status == READY</code>),
            keep sending one. For server streams the Message tab's message goes first. In collection runs, <code>tavrel run</code> and for AI agents the call
            runs to its end and each wait is a test.
          </p>
          <label>
            <Checkbox
              checked={!!tab.draft.grpc?.endAfterSteps}
              label="End the stream after the steps"
              onChange={(v) => updateDraft(tab.id, { grpc: { ...tab.draft.grpc, endAfterSteps: v || undefined } })}
            />{" "}
            End the stream after the steps (client and bidirectional streams; runs always do)
          </label>
        </>
      ) : (
        <p className="note">
          Runs in order every time you connect: {socketio ? "join rooms, wait for the server's event" : "log in, subscribe, wait for the server's answer"}, keep
          a heartbeat going. A step that fails stops the rest (the connection stays open). In collection runs and <code>tavrel run</code>, each wait is a test.
        </p>
      )}
      <ol className="steps">
        {steps.map((s, i) => {
          const wait = s.type === "wait" ? (s as Extract<ConnectStep, { type: "wait" }>) : null;
          const match = wait?.match ?? "contains";
          const problem = wait ? (match === "json" ? matchKindProblem("json", wait.pattern ?? "") : null) : stepMessageProblem(s, messages);
          const problemId = `${problemIds}-${i}`;
          return (
            <li key={i} className="step-row">
              <select aria-label="Step" value={s.type} onChange={(e) => change(i, newStep(e.target.value as ConnectStep["type"], s, messages))}>
                <option value="send">Send</option>
                <option value="wait">Wait for</option>
                <option value="repeat">Keep sending</option>
              </select>
              {(s.type === "send" || s.type === "repeat") && (
                <select
                  aria-label="Saved message"
                  aria-describedby={problemId}
                  value={s.message}
                  onChange={(e) => change(i, { ...s, message: e.target.value })}
                >
                  {!messages.some((m) => m.name === s.message) && (
                    <option value={s.message}>{s.message ? `${s.message} (not saved)` : "Choose a message"}</option>
                  )}
                  {messages.map((m) => (
                    <option key={m.name} value={m.name}>
                      {m.name}
                    </option>
                  ))}
                </select>
              )}
              {s.type === "repeat" && (
                <>
                  every
                  <NumberField
                    className="file-num"
                    aria-label="Every (ms)"
                    min={10}
                    fallback={10}
                    value={s.everyMs}
                    onChange={(n) => change(i, { ...s, everyMs: n ?? 10 })}
                  />{" "}
                  ms
                </>
              )}
              {wait && (
                <>
                  {socketio && (
                    <>
                      the event
                      <input
                        className="text-input"
                        aria-label="Event"
                        placeholder="any event"
                        value={wait.event ?? ""}
                        onChange={(e) => change(i, { ...wait, event: e.target.value || undefined })}
                      />
                    </>
                  )}
                  {socketio ? "with arguments that" : "a message that"}
                  <select aria-label="Match" value={match} onChange={(e) => change(i, { ...wait, match: e.target.value as typeof match })}>
                    {[...matchers.slice(1), matchers[0]].map((m) => (
                      <option key={m.id} value={m.id}>
                        {m.label}
                      </option>
                    ))}
                  </select>
                  {match !== "any" && (
                    <input
                      className="text-input"
                      aria-label="Pattern"
                      aria-describedby={problemId}
                      placeholder={socketio && match === "json" ? "$[0].room == lobby" : matchers.find((m) => m.id === match)?.placeholder}
                      value={wait.pattern ?? ""}
                      onChange={(e) => change(i, { ...wait, pattern: e.target.value || undefined })}
                    />
                  )}
                  within
                  <NumberField
                    className="file-num"
                    aria-label="Timeout (ms)"
                    min={1}
                    fallback={5000}
                    value={wait.timeoutMs ?? 5000}
                    onChange={(v) => {
                      const n = v ?? 5000;
                      const { timeoutMs: _t, ...rest } = wait;
                      change(i, n === 5000 ? (rest as ConnectStep) : { ...wait, timeoutMs: n });
                    }}
                  />{" "}
                  ms
                </>
              )}
              {problem && (
                <div id={problemId} className="step-problem">
                  {problem}
                </div>
              )}
              {wait && match === "regex" && <RegexProblem id={problemId} pattern={wait.pattern ?? ""} />}
              <Button size="sm" variant="ghost" disabled={i === 0} onClick={() => move(i, -1)}>
                Move up
              </Button>
              <Button size="sm" variant="ghost" disabled={i === steps.length - 1} onClick={() => move(i, 1)}>
                Move down
              </Button>
              <Button size="sm" variant="ghost" onClick={() => store(steps.filter((_, k) => k !== i))}>
                Remove step
              </Button>
            </li>
          );
        })}
      </ol>
      <DropdownMenu
        trigger={
          <button type="button" className="btn btn-sm">
            Add step
          </button>
        }
        items={[
          { label: "Send a saved message", onSelect: () => store([...steps, newStep("send", null, messages)]) },
          { label: "Wait for a message", onSelect: () => store([...steps, newStep("wait", null, messages)]) },
          { label: "Keep sending a message (heartbeat)", onSelect: () => store([...steps, newStep("repeat", null, messages)]) },
        ]}
      />
      {!messages.length && (
        <button
          type="button"
          className="link-btn"
          onClick={() => updateTab<RequestTab>(tab.id, { requestTab: kind === "socketio" ? "emits" : kind === "grpc" ? "savedmessages" : "messages" })}
        >
          Save a message first to send it here
        </button>
      )}
    </div>
  );
}

// The core's verdict on a wait step's regular expression.
function RegexProblem({ id, pattern }: { id: string; pattern: string }) {
  const problem = useRegexCheck(pattern);
  return problem ? (
    <div id={id} className="step-problem">
      {problem}
    </div>
  ) : null;
}
