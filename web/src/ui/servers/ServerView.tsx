// A server tab: header with start, stop and save, the listen address, the kind's editor with
// the docs on the left and the traffic on the right. A running server gets the draft 350 ms
// after the last change.
import { Copy, Play, RotateCw, Save, Square } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import type * as wire from "../../wire/generated";
import type { RunningServer } from "../../wire/generated";
import type { DraftOf, ServerDraft } from "../../lib/servers";
import { kindInfo, tlsKinds } from "../../lib/servers";
import { layoutStore, setLayout } from "../../state/layout";
import { applyToRunning, restartServer, runningOf, serverStore, startServer, stopServer, type ServerTab } from "../../state/servers";
import { hasUnsavedChanges, saveTab, updateTab } from "../../state/tabs";
import { workspaceStore } from "../../state/workspace";
import { SplitHandle } from "../../editor/CodeEditor";
import { Banner, Button, IconButton, Switch, TextInput } from "../controls";
import { useSlice } from "../hooks";
import { DocsEditor } from "../MarkdownView";
import { copyText, modifierLabel } from "../platform";
import { HttpMockEditor, type DraftChange } from "./HttpMockEditor";
import { DnsMockEditor, McpMockEditor, RelayEditor } from "./OtherMockEditors";
import { SocketIoMockEditor, SocketMockEditor, SseMockEditor, WebSocketMockEditor } from "./SocketMockEditors";
import { FormSection, NumberField } from "./form";
import { TrafficPanel } from "./TrafficPanel";

type MockRoute = DraftOf<wire.MockRoute>;

const listenAddresses = [
  { host: "127.0.0.1", label: "This computer only (127.0.0.1)" },
  { host: "0.0.0.0", label: "Other devices too (0.0.0.0)" },
];

export function appendRoutes(draft: ServerDraft, routes: MockRoute[]): { draft: ServerDraft; section: string } {
  const http = draft.http ?? { routes: [] };
  const before = http.routes?.length ?? 0;
  return { draft: { ...draft, http: { ...http, routes: [...(http.routes ?? []), ...routes] } }, section: `route:${before}` };
}

function KindEditor({ tab, change, running }: { tab: ServerTab; change: DraftChange; running?: RunningServer }): ReactNode {
  const props = { draft: tab.draft, change, running };
  switch (tab.draft.kind ?? "http") {
    case "http":
      return <HttpMockEditor {...props} tabId={tab.id} section={tab.section} />;
    case "mcp":
      return <McpMockEditor {...props} />;
    case "websocket":
      return <WebSocketMockEditor {...props} />;
    case "socketio":
      return <SocketIoMockEditor {...props} />;
    case "sse":
      return <SseMockEditor {...props} />;
    case "tcp":
    case "udp":
      return <SocketMockEditor {...props} />;
    case "dns":
      return <DnsMockEditor {...props} />;
    case "tcpProxy":
      return <RelayEditor {...props} />;
    default:
      // A kind outside the table has no editor: the tab keeps its address, docs and traffic.
      return null;
  }
}

export function ServerView({ tab }: { tab: ServerTab }) {
  const workspace = useSlice(workspaceStore, (s) => s.info?.path ?? "");
  const running = useSlice(serverStore, (s) => runningOf(s, tab.serverId));
  const busy = useSlice(serverStore, (s) => !!s.busy[`${workspace}\u0000${tab.serverId}`]);
  const split = useSlice(layoutStore, (s) => s.serverSplit);
  const [needsRestart, setNeedsRestart] = useState(false);
  const draft = tab.draft;
  const info = kindInfo(draft.kind);
  const mod = modifierLabel();
  const dirty = hasUnsavedChanges(tab);

  const change: DraftChange = useCallback((update) => updateTab<ServerTab>(tab.id, (t) => ({ draft: update(t.draft) })), [tab.id]);
  const set = (patch: Partial<ServerDraft>) => change((d) => ({ ...d, ...patch }));

  // Live update of a running server, 350 ms after the last change; sent at once when the view
  // closes with one pending, dropped when the server stops.
  const pending = useRef<{ timer: ReturnType<typeof setTimeout>; draft: ServerDraft } | null>(null);
  const runId = running?.runId ?? null;
  const lastSent = useRef<ServerDraft | null>(null);
  useEffect(() => {
    if (!runId) {
      if (pending.current) clearTimeout(pending.current.timer);
      pending.current = null;
      lastSent.current = null;
      setNeedsRestart(false);
      return;
    }
    if (lastSent.current === null) {
      lastSent.current = draft;
      return;
    }
    if (lastSent.current === draft) return;
    if (pending.current) clearTimeout(pending.current.timer);
    const current = draft;
    pending.current = {
      draft: current,
      timer: setTimeout(() => {
        pending.current = null;
        lastSent.current = current;
        void applyToRunning(tab.serverId, current).then((applied) => applied !== null && setNeedsRestart(!applied));
      }, 350),
    };
  }, [draft, runId, tab.serverId]);
  useEffect(
    () => () => {
      if (pending.current) {
        clearTimeout(pending.current.timer);
        void applyToRunning(tab.serverId, pending.current.draft);
      }
    },
    [tab.serverId],
  );

  const body = useRef<HTMLDivElement>(null);
  const start = () => void startServer(tab.serverId, draft);
  const restart = () => {
    setNeedsRestart(false);
    void restartServer(tab.serverId, draft);
  };
  const addRoutes = (routes: MockRoute[]) =>
    updateTab<ServerTab>(tab.id, (t) => {
      const next = appendRoutes(t.draft, routes);
      return { draft: next.draft, section: next.section };
    });
  const host = draft.host ?? "127.0.0.1";
  const otherHost = !listenAddresses.some((a) => a.host === host);
  const [typingHost, setTypingHost] = useState(otherHost);
  const tls = draft.tls;

  return (
    <div className="server-view">
      {tab.orphaned && <Banner>This server's file was deleted or could not be reloaded. Save to write it again.</Banner>}
      <div className="server-header">
        <span className="kind-badge" style={{ color: info.color }}>
          <info.icon size={14} aria-hidden /> {info.short}
        </span>
        <h2 className="server-name">{draft.name}</h2>
        <span className="server-status" data-testid="server-status">
          <span className={`server-dot ${running ? "running" : ""}`} aria-hidden />
          {running ? (
            <>
              Running at <span className="selectable">{running.url}</span>
              <IconButton label="Copy address" onClick={() => void copyText(running.url)}>
                <Copy size={13} />
              </IconButton>
            </>
          ) : (
            "Stopped"
          )}
        </span>
        <span className="spacer" />
        {running ? (
          <>
            <Button size="sm" icon={<RotateCw size={13} />} disabled={busy} loading={busy} onClick={restart}>
              Restart
            </Button>
            <Button size="sm" icon={<Square size={13} />} disabled={busy} onClick={() => void stopServer(running.runId)}>
              Stop
            </Button>
          </>
        ) : (
          <Button size="sm" variant="primary" icon={<Play size={13} />} loading={busy} title={`Start (${mod}+Enter)`} onClick={start}>
            Start
          </Button>
        )}
        <IconButton label={`Save (${mod}+S)`} active={dirty} onClick={() => void saveTab(tab.id)}>
          <Save size={14} />
        </IconButton>
      </div>
      <div className="server-address">
        <label className="field inline">
          <span className="field-label">Listen on</span>
          <select
            value={typingHost || otherHost ? "other" : host}
            onChange={(e) => {
              if (e.target.value === "other") {
                setTypingHost(true);
                set({ host: "" });
              } else {
                setTypingHost(false);
                set({ host: e.target.value });
              }
            }}
          >
            {listenAddresses.map((a) => (
              <option key={a.host} value={a.host}>
                {a.label}
              </option>
            ))}
            <option value="other">Another address…</option>
          </select>
        </label>
        {(typingHost || otherHost) && (
          <TextInput aria-label="Listen address" placeholder="192.168.1.20" value={host} onChange={(e) => set({ host: e.target.value.trim() })} />
        )}
        <label className="field inline">
          <span className="field-label">Port</span>
          <NumberField label="Port" max={65535} value={draft.port ?? 0} fallback={0} onChange={(n) => set({ port: n ?? 0 })} />
        </label>
        {tlsKinds.has(draft.kind ?? "http") && (
          <Switch label="TLS" checked={tls?.enabled === true} onChange={(on) => set({ tls: { ...(tls ?? { enabled: false }), enabled: on } })} />
        )}
        {tlsKinds.has(draft.kind ?? "http") && tls?.enabled && (
          <>
            <label className="field inline">
              <span className="field-label">Certificate (PEM)</span>
              <TextInput
                placeholder="self-signed"
                value={tls.certPath ?? ""}
                onChange={(e) => set({ tls: { ...tls, certPath: e.target.value || undefined } })}
              />
            </label>
            <label className="field inline">
              <span className="field-label">Key (PEM)</span>
              <TextInput placeholder="self-signed" value={tls.keyPath ?? ""} onChange={(e) => set({ tls: { ...tls, keyPath: e.target.value || undefined } })} />
            </label>
          </>
        )}
        <Switch label="Start with workspace" checked={draft.autoStart === true} onChange={(on) => set({ autoStart: on ? true : undefined })} />
      </div>
      {host === "0.0.0.0" && (
        <Banner tone="info">Other devices on your network can reach this server. Windows may ask to allow it through the firewall.</Banner>
      )}
      {running && needsRestart && (
        <Banner
          action={
            <Button size="sm" onClick={restart}>
              Restart
            </Button>
          }
        >
          Restart the server to use the new address, port or TLS setting.
        </Banner>
      )}
      <div className="server-body" ref={body}>
        <div className="server-editor" style={{ flexBasis: `${split * 100}%` }}>
          <KindEditor tab={tab} change={change} running={running} />
          <FormSection title="Docs">
            <DocsEditor
              form="section"
              value={draft.docs ?? ""}
              onChange={(docs) => set({ docs: docs || undefined })}
              placeholder="Notes about this server, in Markdown"
              emptyText="No docs for this server yet."
            />
          </FormSection>
        </div>
        <SplitHandle
          direction="horizontal"
          onResize={(delta) => {
            const width = body.current?.clientWidth ?? 0;
            if (width > 0) setLayout({ serverSplit: Math.max(0.25, Math.min(0.75, layoutStore.getState().serverSplit + delta / width)) });
          }}
        />
        <div className="server-traffic">
          <TrafficPanel serverId={tab.serverId} draft={draft} running={running} addRoutes={draft.kind === "http" || !draft.kind ? addRoutes : undefined} />
        </div>
      </div>
    </div>
  );
}
