// The MCP request's own screens: the Call and Connection sub-tabs and the
// response side (session bar, the call's result, the server's catalogue, the
// message log).
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText } from "../bridge/rpc";
import type { SendResult } from "../bridge/records";
import { CodeEditor } from "../editor/CodeEditor";
import { formatBytes, formatMs, statusTone } from "../lib/format";
import { argumentsEmpty, catalogItems, filterItems, mcpArguments, mcpDefaultArguments, withMcpOptions, type McpItem, type McpKind } from "../lib/mcp";
import {
  clearMcpLog,
  connectMcp,
  disconnectMcp,
  loadMcpCatalog,
  mcpMessageTitle,
  mcpSessions,
  mcpTarget,
  pickMcpItem,
  startsProgram,
  type McpSession,
} from "../state/mcp";
import { send } from "../state/send";
import { updateDraft, updateTab, type RequestTab } from "../state/tabs";
import { notify } from "../state/toasts";
import { knownVariableNames, workspaceStore } from "../state/workspace";
import type { McpOptions } from "../wire/generated";
import { Badge, Banner, Button, EmptyState, FieldRow, Segmented, TabStrip, TextInput } from "./controls";
import { useSlice } from "./hooks";
import { KeyValueTable } from "./KeyValueTable";
import { scriptFailure, testTally } from "../lib/scripts";
import { ConsoleTab, ResponseBody, TestsTab } from "./ResponseView";
import { VariableInput } from "./VariableInput";

export function useMcpSession(tabId: string): McpSession | undefined {
  return useSlice(mcpSessions, (st) => st[tabId]);
}

const connectMcpWithToast = (tab: RequestTab) => void connectMcp(tab).catch((error) => notify("error", "Could not connect", errorText(error)));

const clockOf = (ms: number) => {
  const d = new Date(ms);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
};

const kindPlural: Record<McpKind, string> = { tool: "tools", resource: "resources", prompt: "prompts" };
const mcpNameLabels = {
  tool: ["Tool", "get_weather"],
  resource: ["Resource URI", "file:///docs/readme.md or users://{id}"],
  prompt: ["Prompt", "code_review"],
} as const;

// ------------------------------------------------------------ Call sub-tab

export function McpCallTab({ tab }: { tab: RequestTab }) {
  const o: McpOptions = tab.draft.mcp ?? {};
  const set = (patch: Partial<McpOptions>) => updateDraft(tab.id, { mcp: withMcpOptions(o, patch) });
  const call = (o.call ?? "tool") as McpKind;
  const session = useMcpSession(tab.id);
  const [label, placeholder] = mcpNameLabels[call];
  const items = catalogItems(session?.catalog);
  const ofKind = call === "tool" ? items.tools : call === "prompt" ? items.prompts : items.resources;
  const suggestions = ofKind.map((i) => i.name);
  const item = o.name ? ofKind.find((i) => i.name === o.name) : undefined;
  const args = item ? mcpArguments(item) : [];
  const known = useSlice(workspaceStore, (st) => st.variables);
  const appInfo = useSlice(workspaceStore, (st) => st.appInfo);
  const variables = useMemo(() => ({ names: knownVariableNames({ ...workspaceStore.getState(), variables: known, appInfo }) }), [known, appInfo]);
  const fromSchema = () => {
    if (!item) return;
    if (!argumentsEmpty(o.arguments)) notify("info", "Arguments replaced", "They now start from the schema.");
    set({ arguments: mcpDefaultArguments(item) });
  };
  return (
    <div className="sub-tab-body fill">
      <FieldRow label="Call">
        <Segmented
          options={[
            { id: "tool", label: "Tool" },
            { id: "resource", label: "Resource" },
            { id: "prompt", label: "Prompt" },
          ]}
          value={call}
          onChange={(c) => set({ call: c })}
        />
      </FieldRow>
      <FieldRow label={label}>
        <VariableInput value={o.name ?? ""} onChange={(name) => set({ name })} label={label} placeholder={placeholder} suggestions={suggestions} />
      </FieldRow>
      {item ? (
        <div className="mcp-item-box" data-testid="mcp-item">
          {(item.title || item.description) && <p>{[item.title, item.description].filter(Boolean).join(". ")}</p>}
          {args.map((a) => (
            <div key={a.name} className="mcp-arg">
              <code>
                {a.name}
                {a.required ? "*" : ""}: {a.type}
              </code>
              {a.description ? ` — ${a.description}` : ""}
            </div>
          ))}
        </div>
      ) : (
        <p className="note">
          {session?.status === "open"
            ? `Pick one of the server's ${kindPlural[call]} (the name field suggests them), or type its name.`
            : "Connect (in the result pane) to see what the server offers, or type the name."}
        </p>
      )}
      <div className="mcp-args-head">
        <span className="field-label">Arguments (JSON)</span>
        {item && args.length > 0 && (
          <Button size="sm" variant="ghost" onClick={fromSchema}>
            Start from the schema
          </Button>
        )}
      </div>
      <CodeEditor
        value={o.arguments ?? ""}
        language="json"
        placeholder={call === "prompt" ? '{"code": "{{snippet}}"}' : '{"city": "{{city}}"}'}
        variables={variables}
        onSubmit={() => void send(tab.id)}
        onChange={(a) => set({ arguments: a })}
        ariaLabel="Arguments"
      />
      <p className="note">
        {call === "prompt"
          ? "Prompt arguments are sent as text."
          : call === "resource"
            ? "A URI template's {parts} are filled in from the arguments."
            : "Values can use {{variables}}."}{" "}
        Send makes the call; post-response scripts see the answer as the body (<code>pm.response.json()</code>).
      </p>
    </div>
  );
}

// ------------------------------------------------------------ Connection sub-tab

export function McpConnectionTab({ tab }: { tab: RequestTab }) {
  const o: McpOptions = tab.draft.mcp ?? {};
  const set = (patch: Partial<McpOptions>) => updateDraft(tab.id, { mcp: withMcpOptions(o, patch) });
  const session = useMcpSession(tab.id);
  const busy = session?.status === "open" || session?.status === "connecting";
  return (
    <div className="sub-tab-body">
      <p className="note">
        The address is the server's URL (http://localhost:3000/mcp) or, for a local server, the command that starts it (npx -y
        @modelcontextprotocol/server-everything). Tavrel asks before it starts a program for the first time.
      </p>
      {busy && <p className="note">Connection settings apply the next time you connect.</p>}
      <FieldRow label="Transport">
        <select aria-label="Transport" value={o.transport ?? "auto"} onChange={(e) => set({ transport: e.target.value as McpOptions["transport"] })}>
          <option value="auto">Automatic: HTTP for http(s):// addresses, otherwise a program</option>
          <option value="streamableHttp">Streamable HTTP</option>
          <option value="sse">HTTP+SSE (older servers)</option>
          <option value="stdio">Program (stdio)</option>
        </select>
      </FieldRow>
      {startsProgram(tab.draft) ? (
        <>
          <FieldRow label="Folder" hint="Where the program starts, relative to the workspace folder (empty: the workspace folder).">
            <input className="text-input" aria-label="Folder" placeholder="." value={o.cwd ?? ""} onChange={(e) => set({ cwd: e.target.value })} />
          </FieldRow>
          <span className="field-label">Environment</span>
          <KeyValueTable rows={o.env ?? []} keyPlaceholder="Variable" valuePlaceholder="Value (can use {{variables}})" onChange={(env) => set({ env })} />
          <p className="note">
            Added to the environment Tavrel runs in. Put tokens in secret variables, e.g. <code>{"{{githubToken}}"}</code>.
          </p>
        </>
      ) : (
        <p className="note">Headers and Auth (their tabs) go with every HTTP request of the session, e.g. a bearer token for a remote MCP server.</p>
      )}
    </div>
  );
}

// ------------------------------------------------------------ response side

const paneTabs = (result: SendResult | null, log: number) => {
  const tabs: { id: string; label: ReactNode; badge?: number }[] = [{ id: "result", label: "Result" }];
  const s = result?.scripts;
  if (s?.tests?.length) {
    const tally = testTally(s.tests);
    tabs.push({
      id: "tests",
      label: (
        <>
          {"Tests "}
          <span className={`tone-${tally.failed ? "danger" : "success"}`}>{`${tally.passed}/${tally.total}`}</span>
        </>
      ),
    });
  }
  const consoleCount = (s?.console?.length ?? 0) + (s?.errors?.length ?? 0);
  if (consoleCount) tabs.push({ id: "console", label: "Console", badge: consoleCount });
  tabs.push({ id: "server", label: "Server" }, { id: "messages", label: "Messages", ...(log ? { badge: log } : {}) });
  return tabs;
};

export function McpPane({ tab }: { tab: RequestTab }) {
  const session = useMcpSession(tab.id);
  const r = tab.response;
  const result = r.status === "done" ? r.result : null;
  const tabs = paneTabs(result, session?.log.length ?? 0);
  const chosen = tabs.some((t) => t.id === tab.responseTab) ? tab.responseTab! : "result";
  // A send that ends while the catalogue or the log is shown brings its result forward.
  const ended = r.status === "done" || r.status === "error" ? r : null;
  const lastEnded = useRef(ended);
  useEffect(() => {
    if (ended && ended !== lastEnded.current && (chosen === "server" || chosen === "messages")) updateTab<RequestTab>(tab.id, { responseTab: "result" });
    lastEnded.current = ended;
  }, [ended, chosen, tab.id]);
  return (
    <div className="mcp-pane">
      <McpSessionBar tab={tab} session={session} />
      <TabStrip label="MCP" tabs={tabs} selected={chosen} onSelect={(id) => updateTab<RequestTab>(tab.id, { responseTab: id })} />
      <div className="result-body">
        {chosen === "messages" ? (
          <McpMessagesTab session={session} tabId={tab.id} />
        ) : chosen === "server" ? (
          <McpServerTab tab={tab} session={session} />
        ) : chosen === "tests" && result ? (
          <TestsTab result={result} />
        ) : chosen === "console" && result ? (
          <ConsoleTab result={result} />
        ) : r.status === "idle" ? (
          <EmptyState title="Send to make the call" text="Connect to see the server's tools, resources and prompts, pick one in the Call tab, then Send." />
        ) : r.status === "loading" || r.status === "error" ? (
          <ResponseBody tab={tab} />
        ) : result ? (
          <McpResult result={result} />
        ) : null}
      </div>
    </div>
  );
}

function McpSessionBar({ tab, session }: { tab: RequestTab; session: McpSession | undefined }) {
  const info = (session?.info ?? {}) as Record<string, unknown>;
  const text =
    session?.status === "open"
      ? `${String(info.title ?? info.name ?? "")} ${String(info.version ?? "")} · ${String(info.transport ?? "")} · MCP ${String(info.protocolVersion ?? "")}${info.pid ? ` · pid ${String(info.pid)}` : ""}`
      : session?.status === "connecting"
        ? "Connecting…"
        : session?.error
          ? `Not connected: ${session.error}`
          : "Not connected: each Send connects, calls and disconnects";
  const changed = session?.status === "open" && session.target !== mcpTarget(tab.draft);
  return (
    <div className="live-head">
      <span className={`status-dot ${session?.status === "open" ? "success" : session?.status === "connecting" ? "warning pulse" : "faint"}`} aria-hidden />
      <span data-testid="mcp-status">{text}</span>
      {changed && (
        <>
          <span>The address changed: Send connects anew until you reconnect</span>
          <Button size="sm" onClick={() => connectMcpWithToast(tab)}>
            Reconnect
          </Button>
        </>
      )}
      {!session || session.status === "closed" ? (
        <Button size="sm" onClick={() => connectMcpWithToast(tab)}>
          Connect
        </Button>
      ) : (
        <Button size="sm" onClick={() => disconnectMcp(tab.id)}>
          Disconnect
        </Button>
      )}
    </div>
  );
}

// ------------------------------------------------------------ the call's result

const prettyJson = (text: string): string | null => {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return null;
  }
};

export function McpResult({ result }: { result: SendResult }) {
  const [view, setView] = useState<"view" | "json">("view");
  const { meta, timing, body } = result;
  const text = body.text ?? "";
  let parsed: unknown = undefined;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = undefined;
  }
  const isObject = !!parsed && typeof parsed === "object" && !Array.isArray(parsed);
  return (
    <div className="result">
      <div className="result-head">
        <Badge tone={statusTone(meta.status)}>
          <span data-testid="status">{meta.status === 200 ? "OK" : meta.statusText || String(meta.status)}</span>
        </Badge>
        <span className="result-time">{formatMs(timing.totalMs)}</span>
        <span className="result-size">{formatBytes(body.size)}</span>
        <span className="result-method">{meta.request?.method ?? ""}</span>
        <span className="spacer" />
        <Segmented
          options={[
            { id: "view", label: "View" },
            { id: "json", label: "JSON" },
          ]}
          value={view}
          onChange={setView}
        />
      </div>
      {!!result.unresolved?.length && <Banner>Sent with undefined values: {result.unresolved.map((n) => `{{${n}}}`).join(", ")}</Banner>}
      {result.scripts?.errors?.map((e, i) => (
        <Banner key={i} tone="danger">
          {scriptFailure(e)}
        </Banner>
      ))}
      {view === "json" || !isObject ? (
        <CodeEditor value={prettyJson(text) ?? text} language="json" readOnly onChange={() => {}} ariaLabel="Answer as JSON" />
      ) : (
        <McpAnswer answer={parsed as Record<string, unknown>} />
      )}
    </div>
  );
}

type Obj = Record<string, unknown>;
const asObj = (v: unknown): Obj => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : {});
const asText = (v: unknown) => (typeof v === "string" ? v : JSON.stringify(v, null, 2));

export function McpAnswer({ answer }: { answer: Obj }) {
  if (answer.error) {
    const e = asObj(answer.error);
    return (
      <div className="mcp-answer" data-testid="mcp-answer">
        <p>{`Error ${String(e.code ?? "")}: ${String(e.message ?? "")}`}</p>
        {e.data !== undefined && <pre className="selectable">{asText(e.data)}</pre>}
      </div>
    );
  }
  const content = Array.isArray(answer.content) ? answer.content : null;
  const contents = Array.isArray(answer.contents) ? answer.contents : [];
  const messages = Array.isArray(answer.messages) ? answer.messages : [];
  return (
    <div className="mcp-answer" data-testid="mcp-answer">
      {answer.isError === true && <Banner tone="danger">The tool reported that it failed (isError).</Banner>}
      {typeof answer.description === "string" && <p>{answer.description}</p>}
      {(content ?? []).map((block, i) => (
        <ContentBlock key={i} block={asObj(block)} />
      ))}
      {answer.structuredContent !== undefined && (
        <section className="mcp-block">
          <h2 className="mcp-heading">Structured content</h2>
          <pre className="selectable">{JSON.stringify(answer.structuredContent, null, 2)}</pre>
        </section>
      )}
      {contents.map((entry, i) => (
        <ResourceEntry key={`r${i}`} entry={asObj(entry)} />
      ))}
      {messages.map((m, i) => (
        <section key={`m${i}`} className="mcp-block">
          <h2 className="mcp-heading">{String(asObj(m).role ?? "")}</h2>
          <ContentBlock block={asObj(asObj(m).content)} />
        </section>
      ))}
      {content && content.length === 0 && <p>The answer has no content.</p>}
    </div>
  );
}

function blockText(text: string): string {
  const t = text.trim();
  if (t.startsWith("{") || t.startsWith("[")) {
    const pretty = prettyJson(t);
    if (pretty !== null) return pretty;
  }
  return text;
}

function ContentBlock({ block }: { block: Obj }) {
  const type = typeof block.type === "string" ? block.type : "";
  let inner: ReactNode;
  if (type === "text") inner = <pre className="selectable">{blockText(String(block.text ?? ""))}</pre>;
  else if (type === "image" && typeof block.data === "string")
    inner = <img alt="Image from the server" src={`data:${typeof block.mimeType === "string" ? block.mimeType : "image/png"};base64,${block.data}`} />;
  else if (type === "audio" && typeof block.data === "string")
    inner = <audio controls src={`data:${typeof block.mimeType === "string" ? block.mimeType : "audio/wav"};base64,${block.data}`} />;
  else if (type === "resource_link")
    inner = (
      <p>
        <code>{String(block.uri ?? "")}</code>
        {typeof block.description === "string" ? ` — ${block.description}` : ""}
      </p>
    );
  else if (type === "resource") inner = <ResourceEntry entry={asObj(block.resource)} />;
  else inner = <pre className="selectable">{JSON.stringify(block, null, 2)}</pre>;
  return (
    <section className="mcp-block">
      <h2 className="mcp-heading">{type || "content"}</h2>
      {inner}
    </section>
  );
}

function ResourceEntry({ entry }: { entry: Obj }) {
  const title = `${String(entry.uri ?? "")}${typeof entry.mimeType === "string" ? ` · ${entry.mimeType}` : ""}`;
  return (
    <section className="mcp-block">
      <h2 className="mcp-heading">{title}</h2>
      {typeof entry.text === "string" ? (
        <pre className="selectable">{entry.text}</pre>
      ) : typeof entry.blob === "string" ? (
        <p>Binary data, {formatBytes(Math.floor((entry.blob.length * 3) / 4))}</p>
      ) : null}
    </section>
  );
}

// ------------------------------------------------------------ the server's catalogue

export function McpServerTab({ tab, session }: { tab: RequestTab; session: McpSession | undefined }) {
  const [filter, setFilter] = useState("");
  if (!session || session.status !== "open" || !session.info)
    return (
      <EmptyState
        title="Connect to see what the server offers"
        text="Its tools with their input schemas, resources and prompts. Pick one to call it."
        action={
          session?.status === "connecting" ? undefined : (
            <Button size="sm" onClick={() => connectMcpWithToast(tab)}>
              Connect
            </Button>
          )
        }
      />
    );
  const info = session.info as Obj;
  const items = catalogItems(session.catalog);
  const o: McpOptions = tab.draft.mcp ?? {};
  const called = (i: McpItem) => (o.call ?? "tool") === i.kind && o.name === i.name;
  const sections: [string, McpItem[]][] = [
    ["Tools", items.tools],
    ["Resources", items.resources],
    ["Prompts", items.prompts],
  ];
  const nothing = sections.every(([, list]) => list.length === 0);
  const pick = (item: McpItem) => {
    pickMcpItem(tab.id, item);
  };
  return (
    <div className="sub-tab-body mcp-server" data-testid="mcp-server">
      {typeof info.instructions === "string" && info.instructions && (
        <section className="mcp-block">
          <h2 className="mcp-heading">Instructions</h2>
          <p className="selectable">{info.instructions}</p>
        </section>
      )}
      <div className="collection-bar">
        <TextInput placeholder="Filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
        <Button size="sm" loading={session.catalogLoading} onClick={() => void loadMcpCatalog(tab.id)}>
          Refresh
        </Button>
      </div>
      {(session.catalog?.problems ?? []).map((p, i) => (
        <Banner key={i} tone="warning">
          {p}
        </Banner>
      ))}
      {nothing && !session.catalogLoading ? (
        <p>The server offers no tools, resources or prompts.</p>
      ) : (
        sections
          .filter(([, list]) => list.length > 0)
          .map(([title, list]) => {
            const shown = filterItems(list, filter);
            return (
              <section key={title} className="mcp-section" aria-label={title}>
                <h2>
                  {title} <span className="mcp-count">{list.length}</span>
                </h2>
                {shown.length === 0 ? (
                  <p>Nothing matches.</p>
                ) : (
                  <ul className="mcp-items">
                    {shown.map((item) => (
                      <li key={`${item.template ? "t:" : ""}${item.name}`}>
                        <button
                          type="button"
                          className={`row-button mcp-item ${called(item) ? "selected" : ""}`}
                          aria-current={called(item) || undefined}
                          onClick={() => pick(item)}
                        >
                          <code>{item.name}</code>
                          {item.template && <Badge>template</Badge>}
                          {(item.title || item.description) && (
                            <span className="mcp-item-text">
                              {" "}
                              {item.title ? `${item.title}${item.description ? `. ${item.description}` : ""}` : item.description}
                            </span>
                          )}
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </section>
            );
          })
      )}
      <details className="mcp-capabilities">
        <summary>Capabilities</summary>
        <pre className="selectable">{JSON.stringify(info.capabilities ?? {}, null, 2)}</pre>
        {typeof info.sessionId === "string" && <p>Session: {info.sessionId}</p>}
        {typeof info.connectMs === "number" && <p>Connected in {formatMs(info.connectMs)}</p>}
      </details>
    </div>
  );
}

// ------------------------------------------------------------ the message log

export function McpMessagesTab({ session, tabId }: { session: McpSession | undefined; tabId: string }) {
  const [openSeq, setOpenSeq] = useState<number | null>(null);
  const log = session?.log ?? [];
  if (log.length === 0)
    return <EmptyState title="No messages yet" text="Connect: every JSON-RPC message of the session shows here, with a program's own log (stderr)." />;
  const pretty = (text: string) => prettyJson(text) ?? text;
  return (
    <div className="sub-tab-body" data-testid="mcp-messages">
      <div className="live-head">
        <span className="mcp-log-count">{session!.dropped > 0 ? `${session!.dropped} earlier not kept` : `${log.length} entries`}</span>
        <Button size="sm" onClick={() => clearMcpLog(tabId)}>
          Clear
        </Button>
      </div>
      {log.map((entry, index) => {
        const e = entry.event;
        const time = clockOf(("timestamp" in e ? e.timestamp : null) ?? entry.at);
        if (e.type === "message") {
          const text = e.text;
          const failed = e.method === null && text.includes('"error"');
          const title = `${mcpMessageTitle(log, index)}${e.id !== null ? ` #${e.id}` : ""}`;
          const opened = openSeq === entry.seq;
          return (
            <div key={entry.seq} className="mcp-message">
              <button
                type="button"
                className={`row-button${failed ? " tone-danger" : ""}`}
                aria-expanded={opened}
                onClick={() => setOpenSeq(opened ? null : entry.seq)}
              >
                <span className="mcp-time">{time}</span>{" "}
                <span aria-label={e.direction === "sent" ? "Sent" : "Received"}>{e.direction === "sent" ? "↑" : "↓"}</span> {title}{" "}
                <span className="mcp-size">{formatBytes(e.size)}</span>
              </button>
              {opened && <pre className="selectable">{pretty(text)}</pre>}
            </div>
          );
        }
        const [label, text, muted] =
          e.type === "error"
            ? ["error", e.message, false]
            : e.type === "closed"
              ? ["closed", `Closed: ${e.reason}`, false]
              : e.type === "stderr"
                ? ["log", e.text, true]
                : [e.type, e.text, false];
        return (
          <div key={entry.seq} className="mcp-event">
            <span className="mcp-time">{time}</span> <span className="badge">{label}</span> <span className={muted ? "tone-muted" : undefined}>{text}</span>
          </div>
        );
      })}
    </div>
  );
}
