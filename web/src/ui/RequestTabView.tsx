import { useRef, useState } from "react";
import type { RequestBody, RequestRecord } from "../bridge/records";
import { CodeEditor, SplitHandle } from "../editor/CodeEditor";
import { paramsFromUrl, urlFromParams } from "../lib/params";
import { badgeColor, headerSuggestions, httpMethods, kindBadges } from "../lib/vocab";
import { layoutStore, openModal, setLayout } from "../state/layout";
import { bodyText, requestKindOf, withBodyText, withBodyType } from "../state/requests";
import { cancelSend, isLive, send } from "../state/send";
import { hasUnsavedChanges, saveTab, updateDraft, updateTab, type RequestTab } from "../state/tabs";
import { workspaceStore, knownVariableNames } from "../state/workspace";
import { Banner, Button, DropdownMenu, IconButton, notYet, TabStrip } from "./controls";
import { useSlice } from "./hooks";
import { KeyValueTable } from "./KeyValueTable";
import { modifierLabel } from "./platform";
import { ResponseView } from "./ResponseView";
import { SaveIcon, SideIcon, StackIcon } from "./icons";
import { VariableInput } from "./VariableInput";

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
  json: "JSON", text: "Text", xml: "XML", formUrlencoded: "Form", multipart: "Multipart", binary: "File", graphql: "GraphQL",
};

function MethodButton({ tab }: { tab: RequestTab }) {
  const [custom, setCustom] = useState("");
  const method = tab.draft.method || "GET";
  return (
    <DropdownMenu
      trigger={
        <button type="button" className="method-btn" aria-label="HTTP method" style={{ color: badgeColor(method, "http") }}>
          {method}
        </button>
      }
      items={[
        ...httpMethods.map((m) => ({ label: m, onSelect: () => updateDraft(tab.id, { method: m }) })),
        { separator: true as const },
        {
          label: "Custom method…",
          onSelect: () => {
            if (custom) updateDraft(tab.id, { method: custom });
            setCustom("");
          },
          icon: (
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

function AddressBar({ tab }: { tab: RequestTab }) {
  const kind = requestKindOf(tab.draft);
  const live = isLive(tab);
  const mod = modifierLabel();
  const loading = tab.response.status === "loading";
  const streaming = tab.stream.status === "open" || tab.stream.status === "connecting";
  const dirty = hasUnsavedChanges(tab);
  const input = useRef<HTMLInputElement>(null);
  const onUrl = (url: string) => updateDraft(tab.id, { url });
  return (
    <div className="address-bar">
      {kind === "http" || kind === "graphql" ? (
        <MethodButton tab={tab} />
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
        <Button variant="primary" loading={tab.stream.status === "connecting"} onClick={() => void send(tab.id)} title={`${mod}+Enter`}>
          {streaming ? "Disconnect" : "Connect"}
        </Button>
      ) : loading ? (
        <Button onClick={() => cancelSend(tab.id)}>Cancel</Button>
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
          ...(kind === "http" ? [notYet("Copy as cURL or code…", "Copying as cURL or code is not available in this version yet")] : []),
          { label: "Save as…", onSelect: () => openModal({ type: "saveAs", tabId: tab.id }) },
        ]}
      />
    </div>
  );
}

function ParamsTab({ tab }: { tab: RequestTab }) {
  const rows = paramsFromUrl(tab.draft.url, tab.draft.disabledParams, tab.draft.paramDescriptions);
  return (
    <div className="sub-tab-body">
      <h4>Query parameters</h4>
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
        <h4>Headers</h4>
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
        Added automatically unless you set them: User-Agent, Accept, Accept-Encoding, Content-Type (from the body), Authorization (from Auth), Cookie (from the cookie jar). Folder and workspace headers are inherited.
      </p>
    </div>
  );
}

function BodyTab({ tab }: { tab: RequestTab }) {
  const names = useSlice(workspaceStore, (s) => s.variables);
  const variables = { names: knownVariableNames({ ...workspaceStore.getState(), variables: names }) };
  const body = tab.draft.body ?? { type: "none" };
  const language = body.type === "json" ? "json" : body.type === "xml" ? "xml" : "text";
  return (
    <div className="sub-tab-body fill">
      <select
        aria-label="Body type"
        value={body.type}
        onChange={(e) => updateDraft(tab.id, { body: withBodyType(tab.draft.body, e.target.value as RequestBody["type"]) })}
      >
        <option value="none">None</option>
        {Object.entries(bodyLabels).map(([id, label]) => (
          <option key={id} value={id}>
            {label}
          </option>
        ))}
      </select>
      {body.type !== "none" && (
        <CodeEditor
          value={bodyText(body)}
          language={language}
          variables={variables}
          onSubmit={() => void send(tab.id)}
          onChange={(text) => updateDraft(tab.id, { body: withBodyText(body, text) })}
          ariaLabel="Request body"
        />
      )}
    </div>
  );
}

function DocsTab({ tab }: { tab: RequestTab }) {
  return (
    <div className="sub-tab-body fill">
      <CodeEditor
        value={tab.draft.docs ?? ""}
        placeholder="Notes about this request, in Markdown. Saved with the request."
        onChange={(docs) => updateDraft(tab.id, { docs: docs === "" ? undefined : docs })}
        autoFocus
        ariaLabel="Docs"
      />
    </div>
  );
}

function badgeFor(label: string, draft: RequestRecord): number | string | undefined {
  switch (label) {
    case "Params":
      return paramsFromUrl(draft.url).filter((q) => q.key.trim() !== "").length;
    case "Headers":
      return (draft.headers ?? []).filter((h) => h.enabled !== false && h.key.trim() !== "").length;
    case "Body":
      return draft.body && draft.body.type !== "none" ? bodyLabels[draft.body.type] : undefined;
    default:
      return undefined;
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
              <IconButton
                label={side ? "Stack response below" : "Show response beside"}
                onClick={() => setLayout({ layout: side ? "stacked" : "side" })}
              >
                {side ? <StackIcon /> : <SideIcon />}
              </IconButton>
            }
          />
          {chosen === "params" && <ParamsTab tab={tab} />}
          {chosen === "headers" && <HeadersTab tab={tab} />}
          {chosen === "body" && <BodyTab tab={tab} />}
          {chosen === "docs" && <DocsTab tab={tab} />}
          {!["params", "headers", "body", "docs"].includes(chosen) && <div className="sub-tab-body note">This part of the request is edited in the saved file for now.</div>}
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
          <ResponseView tab={tab} />
        </div>
      </div>
    </div>
  );
}
