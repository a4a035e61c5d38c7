import { useRef, useState } from "react";
import type { RequestRecord } from "../bridge/records";
import { SplitHandle } from "../editor/CodeEditor";
import { DocsEditor } from "./MarkdownView";
import { authBadges } from "../lib/auth";
import { paramsFromUrl, pathVariableRows, pathVariables, urlFromParams } from "../lib/params";
import { hasScripts } from "../lib/scripts";
import { badgeColor, headerSuggestions, httpMethods, kindBadges } from "../lib/vocab";
import { layoutStore, openModal, setLayout } from "../state/layout";
import { requestKindOf } from "../state/requests";
import { cancelSend, isLive, send } from "../state/send";
import { closeWithCode } from "../state/live";
import { grpcCancel } from "../state/grpc";
import { hasUnsavedChanges, saveTab, updateDraft, updateTab, type RequestTab } from "../state/tabs";
import { workspaceStore, knownVariableNames } from "../state/workspace";
import { Banner, Button, DropdownMenu, IconButton, Spinner, TabStrip } from "./controls";
import { loadTestRequest } from "../state/loadTests";
import { notify } from "../state/toasts";
import { useSlice } from "./hooks";
import { KeyValueTable } from "./KeyValueTable";
import { modifierLabel } from "./platform";
import { AuthEditor } from "./AuthEditor";
import { BodyEditor } from "./BodyEditor";
import { ExamplesEditor } from "./ExamplesEditor";
import { GraphqlEditor, GraphqlToolbar } from "./GraphqlEditor";
import { disconnect, GrpcMethodPicker, LivePane, LiveSubTab } from "./LivePane";
import { ScriptsTab, SettingsTab } from "./RequestSettings";
import { ResponseView } from "./ResponseView";
import { SaveIcon, SideIcon, StackIcon } from "./icons";
import { VariableInput } from "./VariableInput";
import { DnsTypeButton } from "./dns/DnsRequest";

export const subTabsByKind: Record<string, string[]> = {
  http: ["Params", "Headers", "Body", "Auth", "Settings", "Scripts", "Docs", "Examples"],
  sse: ["Params", "Headers", "Auth", "Settings", "Docs"],
  websocket: ["Messages", "On connect", "Params", "Headers", "Auth", "Settings", "Scripts", "Docs"],
  socketio: ["Connection", "Emits", "On connect", "Params", "Headers", "Auth", "Settings", "Scripts", "Docs"],
  tcp: ["Options", "Settings", "Docs"],
  udp: ["Options", "Settings", "Docs"],
  mqtt: ["Connection", "Subscriptions", "Auth", "Settings", "Docs"],
  grpc: ["Message", "Metadata", "Saved messages", "On connect", "Proto files", "Auth", "Settings", "Scripts", "Docs"],
  dns: ["Resolver", "Docs"],
  mcp: ["Call", "Connection", "Headers", "Auth", "Settings", "Scripts", "Docs"],
};

const subTabId = (label: string) => label.toLowerCase().replace(/ /g, "");

const placeholders: Record<string, string> = {
  websocket: "ws://localhost:8080/socket",
  sse: "https://api.example.com/events",
  tcp: "tcp://localhost:9000",
  udp: "udp://localhost:9001",
  dns: "example.com",
  mqtt: "mqtt://localhost:1883",
  grpc: "grpc://localhost:50051",
  socketio: "http://localhost:3000/chat",
  mcp: "http://localhost:3000/mcp or a command that starts a server",
};

const bodyLabels: Record<string, string> = {
  json: "JSON",
  text: "Text",
  xml: "XML",
  formUrlencoded: "Form",
  multipart: "Multipart",
  binary: "File",
  graphql: "GraphQL",
};

// A new URL of an http request re-derives its path variables.
export function withUrl(draft: RequestRecord, url: string): Partial<RequestRecord> {
  if ((draft.kind ?? "http") !== "http") return { url };
  const rows = pathVariableRows(url, draft.pathParams ?? []);
  return { url, pathParams: rows.length ? rows : undefined };
}

function MethodButton({ tab }: { tab: RequestTab }) {
  const [custom, setCustom] = useState("");
  const [open, setOpen] = useState(false);
  const method = tab.draft.method || "GET";
  return (
    <DropdownMenu
      open={open}
      onOpenChange={setOpen}
      trigger={
        <button type="button" className="method-btn" aria-label="HTTP method" style={{ color: badgeColor(method, "http") }}>
          {method}
        </button>
      }
      items={[
        ...httpMethods.map((m) => ({ label: m, onSelect: () => updateDraft(tab.id, { method: m }) })),
        { separator: true as const },
        {
          label: "custom",
          onSelect: () => {},
          row: (
            <input
              className="custom-method"
              placeholder="Custom method…"
              value={custom}
              onClick={(e) => e.stopPropagation()}
              onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === "Enter" && custom) {
                  updateDraft(tab.id, { method: custom });
                  setCustom("");
                  setOpen(false);
                }
              }}
              onChange={(e) => setCustom(e.target.value.toUpperCase().replace(/[^A-Z0-9_-]/g, ""))}
            />
          ),
        },
      ]}
    />
  );
}

function loadTestThis(tab: RequestTab): void {
  if (!tab.path) {
    notify("info", "Save the request first", "A load test sends saved requests from the collection.");
    return;
  }
  if (hasUnsavedChanges(tab))
    notify("info", "Unsaved changes are not load tested", "The load test sends the saved version of this request. Save to include your changes.");
  void loadTestRequest(tab.path, ((tab.saved ?? tab.draft) as { name?: string }).name);
}

function AddressBar({ tab }: { tab: RequestTab }) {
  const kind = requestKindOf(tab.draft);
  const live = isLive(tab);
  const mod = modifierLabel();
  const loading = tab.response.status === "loading";
  const streaming = tab.stream.status === "open" || tab.stream.status === "connecting";
  const dirty = hasUnsavedChanges(tab);
  const input = useRef<HTMLInputElement>(null);
  const onUrl = (url: string) => updateDraft(tab.id, withUrl(tab.draft, url));
  return (
    <div className="address-bar">
      {kind === "http" || kind === "graphql" ? (
        <MethodButton tab={tab} />
      ) : kind === "grpc" ? (
        <GrpcMethodPicker tab={tab} />
      ) : kind === "dns" ? (
        <DnsTypeButton tab={tab} />
      ) : (
        <span className="kind-label" style={{ color: kindBadges[kind]?.color }}>
          {kindBadges[kind]?.label ?? kind.toUpperCase()}
        </span>
      )}
      <div className="url-field">
        <VariableInput
          ref={input}
          value={tab.draft.url}
          onChange={onUrl}
          label="URL"
          placeholder={placeholders[kind] ?? "https://api.example.com/users/{{id}}"}
          autoFocus={tab.draft.url === "" && !tab.path}
          onEnter={() => {
            if (!streaming) void send(tab.id);
          }}
        />
      </div>
      {live ? (
        // While connecting the button still disconnects: it only shows a spinner.
        <Button
          variant="primary"
          icon={tab.stream.status === "connecting" ? <Spinner /> : undefined}
          onClick={() => (streaming ? disconnect(tab.id) : void send(tab.id))}
          title={streaming ? undefined : `${mod}+Enter`}
        >
          {kind === "graphql" ? (streaming ? "Unsubscribe" : "Subscribe") : streaming ? "Disconnect" : "Connect"}
        </Button>
      ) : loading ? (
        <Button
          onClick={() => {
            if (kind === "grpc") grpcCancel(tab.id);
            else cancelSend(tab.id);
          }}
        >
          Cancel
        </Button>
      ) : (
        <Button variant="primary" onClick={() => void send(tab.id)} title={`Send (${mod}+Enter)`}>
          {kind === "dns" ? "Query" : "Send"}
        </Button>
      )}
      <IconButton label={`Save (${mod}+S)`} active={dirty} onClick={() => void saveTab(tab.id)}>
        <SaveIcon />
      </IconButton>
      <DropdownMenu
        align="end"
        trigger={
          <button type="button" className="icon-btn" aria-label="More actions">
            ⋯
          </button>
        }
        items={[
          ...((kind === "http" || kind === "graphql") && !live
            ? [
                { label: "Copy as cURL or code…", onSelect: () => openModal({ type: "export", tabId: tab.id }) },
                { label: "Load test this request…", onSelect: () => loadTestThis(tab) },
              ]
            : []),
          ...(kind === "websocket" && tab.stream.status === "open" ? [{ label: "Close with a code…", onSelect: () => void closeWithCode(tab.id) }] : []),
          { label: "Save as…", onSelect: () => openModal({ type: "saveAs", tabId: tab.id }) },
        ]}
      />
    </div>
  );
}

function ParamsTab({ tab }: { tab: RequestTab }) {
  const rows = paramsFromUrl(tab.draft.url, tab.draft.disabledParams, tab.draft.paramDescriptions);
  const pathRows = pathVariableRows(tab.draft.url, tab.draft.pathParams ?? []);
  return (
    <div className="sub-tab-body">
      <h2 className="pane-heading">Query parameters</h2>
      <KeyValueTable
        rows={rows}
        keyPlaceholder="Parameter"
        onEnter={() => void send(tab.id)}
        onChange={(next) => {
          const { url, disabledParams, paramDescriptions } = urlFromParams(tab.draft.url, next);
          updateDraft(tab.id, {
            url,
            disabledParams: disabledParams.length ? disabledParams : undefined,
            paramDescriptions: paramDescriptions.length ? paramDescriptions : undefined,
          });
        }}
      />
      {pathRows.length > 0 && (
        <>
          <h2 className="pane-heading">Path variables</h2>
          <KeyValueTable
            rows={pathRows}
            fixedKeys
            switchable={false}
            onEnter={() => void send(tab.id)}
            onChange={(next) => updateDraft(tab.id, { pathParams: next.length ? next : undefined })}
          />
        </>
      )}
      <p className="note">
        Use <code>{"{{variable}}"}</code> anywhere, and <code>:name</code> segments in the path for path variables.
      </p>
    </div>
  );
}

function HeadersTab({ tab }: { tab: RequestTab }) {
  const [bulk, setBulk] = useState(false);
  return (
    <div className="sub-tab-body">
      <div className="section-head">
        <h2 className="pane-heading">Headers</h2>
        <Button size="sm" variant="ghost" onClick={() => setBulk(!bulk)}>
          {bulk ? "Table" : "Bulk edit"}
        </Button>
      </div>
      <KeyValueTable
        rows={tab.draft.headers ?? []}
        bulk={bulk}
        keyPlaceholder="Header"
        keySuggestions={headerSuggestions}
        onEnter={() => void send(tab.id)}
        onChange={(headers) => updateDraft(tab.id, { headers: headers.length ? headers : undefined })}
      />
      <p className="note">
        Added automatically unless you set them: User-Agent, Accept, Accept-Encoding, Content-Type (from the body), Authorization (from Auth), Cookie (from the
        cookie jar). Folder and workspace headers are inherited.
      </p>
    </div>
  );
}

function BodyTab({ tab }: { tab: RequestTab }) {
  const names = useSlice(workspaceStore, (st) => st.variables);
  const variables = { names: knownVariableNames({ ...workspaceStore.getState(), variables: names }) };
  return (
    <div className="sub-tab-body fill">
      <BodyEditor
        draft={tab.draft}
        inTab
        variables={variables}
        onSend={() => void send(tab.id)}
        onChange={(patch) => updateDraft(tab.id, patch)}
        toolbar={tab.draft.body?.type === "graphql" ? <GraphqlToolbar tab={tab} /> : undefined}
        graphqlEditor={() => <GraphqlEditor tab={tab} variables={variables} />}
      />
    </div>
  );
}

function DocsTab({ tab }: { tab: RequestTab }) {
  return (
    <div className="sub-tab-body fill">
      <DocsEditor
        key={tab.id}
        value={tab.draft.docs ?? ""}
        placeholder="Notes about this request, in Markdown. Saved with the request."
        emptyText="No docs for this request yet."
        onChange={(docs) => updateDraft(tab.id, { docs: docs === "" ? undefined : docs })}
        autoFocus
      />
    </div>
  );
}

export function badgeFor(label: string, draft: RequestRecord): number | string | undefined {
  const kind = draft.kind ?? "http";
  const options = kind === "socketio" ? draft.socketio : kind === "websocket" ? draft.websocket : kind === "grpc" ? draft.grpc : undefined;
  switch (label) {
    case "Params":
      return paramsFromUrl(draft.url).filter((q) => q.key.trim() !== "").length + pathVariables(draft.url).length;
    case "Headers":
      return (draft.headers ?? []).filter((h) => h.enabled !== false && h.key.trim() !== "").length;
    case "Body":
      return draft.body && draft.body.type !== "none" ? bodyLabels[draft.body.type] : undefined;
    case "Auth":
      return draft.auth && draft.auth.type !== "inherit" ? authBadges[draft.auth.type] : undefined;
    case "Messages":
    case "Emits":
    case "Saved messages":
      return options?.messages?.length;
    case "On connect":
      return (options as { onConnect?: unknown[] } | undefined)?.onConnect?.length;
    case "Examples":
      return draft.examples?.length;
    case "Scripts": {
      const messageScripts = (options as { onMessage?: unknown[] } | undefined)?.onMessage?.length;
      return hasScripts(draft.scripts) || messageScripts ? "•" : undefined;
    }
    default:
      return undefined;
  }
}

function SubTabContent({ tab, chosen, kind }: { tab: RequestTab; chosen: string; kind: string }) {
  const draft = tab.draft;
  const subscription = kind === "graphql" && isLive(tab);
  switch (chosen) {
    case "params":
      return <ParamsTab tab={tab} />;
    case "headers":
      return <HeadersTab tab={tab} />;
    case "body":
      return <BodyTab tab={tab} />;
    case "docs":
      return <DocsTab tab={tab} />;
    case "auth":
      return (
        <div className="sub-tab-body">
          <AuthEditor auth={draft.auth} path={tab.path} onChange={(auth) => updateDraft(tab.id, { auth })} />
        </div>
      );
    case "settings":
      return (
        <SettingsTab
          settings={draft.settings}
          kind={kind}
          subscription={subscription}
          onChange={(settings) => updateDraft(tab.id, { settings })}
          extra={kind === "websocket" ? <LiveSubTab tab={tab} sub="subprotocols" /> : undefined}
        />
      );
    case "scripts": {
      const socketio = kind === "socketio";
      const liveScripts =
        kind === "websocket" || socketio
          ? {
              scripts: (socketio ? draft.socketio?.onMessage : draft.websocket?.onMessage) ?? [],
              socketio,
              onChange: (onMessage: import("../wire/generated").MessageScript[] | undefined) =>
                updateDraft(tab.id, socketio ? { socketio: { ...draft.socketio, onMessage } } : { websocket: { ...draft.websocket, onMessage } }),
            }
          : undefined;
      return (
        <ScriptsTab key={kind} scripts={draft.scripts} live={liveScripts} runsOnly={kind === "grpc"} onChange={(scripts) => updateDraft(tab.id, { scripts })} />
      );
    }
    case "examples":
      return <ExamplesEditor examples={draft.examples ?? []} onChange={(examples) => updateDraft(tab.id, { examples })} />;
    default:
      return <LiveSubTab tab={tab} sub={chosen} />;
  }
}

export function RequestTabView({ tab }: { tab: RequestTab }) {
  const kind = requestKindOf(tab.draft);
  const list = subTabsByKind[kind === "graphql" ? "http" : kind] ?? subTabsByKind.http;
  const ids = list.map(subTabId);
  const chosen = tab.requestTab && ids.includes(tab.requestTab) ? tab.requestTab : ids[0];
  const split = useSlice(layoutStore, (s) => s.split);
  const layout = useSlice(layoutStore, (s) => s.layout);
  const area = useRef<HTMLDivElement>(null);
  const side = layout === "side";
  return (
    <div className="request-tab">
      {tab.orphaned && (
        <Banner>
          {(tab.path ? "This request changed on disk and could not be reloaded." : "This request was deleted or moved outside Tavrel.") +
            " Save it to keep your changes."}
        </Banner>
      )}
      <AddressBar tab={tab} />
      <div className={`split-area ${side ? "side" : "stacked"}`} ref={area}>
        <div className="request-side" style={{ flexBasis: `${split * 100}%` }}>
          <TabStrip
            label="Request"
            tabs={list.map((label) => ({ id: subTabId(label), label, badge: badgeFor(label, tab.draft) }))}
            selected={chosen}
            onSelect={(id) => updateTab<RequestTab>(tab.id, { requestTab: id })}
            right={
              <IconButton label={side ? "Stack response below" : "Show response beside"} onClick={() => setLayout({ layout: side ? "stacked" : "side" })}>
                {side ? <StackIcon /> : <SideIcon />}
              </IconButton>
            }
          />
          <SubTabContent tab={tab} chosen={chosen} kind={kind} />
        </div>
        <SplitHandle
          direction={side ? "horizontal" : "vertical"}
          onResize={(delta) => {
            const box = area.current?.getBoundingClientRect();
            const size = side ? box?.width : box?.height;
            if (!size) return;
            const next = Math.min(0.8, Math.max(0.2, layoutStore.getState().split + delta / size));
            setLayout({ split: next });
          }}
        />
        <div className="response-side">
          {isLive(tab) || kind === "grpc" || kind === "mcp" || kind === "dns" ? <LivePane tab={tab} /> : <ResponseView tab={tab} />}
        </div>
      </div>
    </div>
  );
}
