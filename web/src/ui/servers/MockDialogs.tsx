// Mocks made from what the user has: a response ("Mock" in the response viewer), a folder of
// requests, or an OpenAPI document.
import { useEffect, useState } from "react";
import { createStore } from "zustand/vanilla";
import { apiClient } from "../../bridge/api";
import type { SendResult } from "../../bridge/records";
import { errorText } from "../../bridge/rpc";
import { routeFromResponse } from "../../lib/mockRoutes";
import type * as wire from "../../wire/generated";
import type { MockImportResult } from "../../wire/generated";
import type { DraftOf, ServerDraft } from "../../lib/servers";
import { displayMethod, firstFreePort, serverTemplate } from "../../lib/servers";
import { badgeColor, promptDialog } from "../../lib/vocab";
import { setLayout } from "../../state/layout";
import { isServerTab, openServerTab, refreshServers, serverStore } from "../../state/servers";
import { isRequestTab, tabStore, type RequestTab } from "../../state/tabs";
import { notify } from "../../state/toasts";
import { Banner, Button, ModalDialog, Segmented, TextInput } from "../controls";
import { useSlice } from "../hooks";
import { pickFile } from "../platform";

type MockRoute = DraftOf<wire.MockRoute>;

const routeDetail = (r: MockRoute) => `${displayMethod(r.method)} ${r.path} → ${r.status}`;

export function creationReport(name: string, result: MockImportResult): { tone: "info" | "success"; title: string; detail?: string } {
  const w = result.warnings?.length ?? 0;
  const title = `Created "${name}" with ${result.routes} route${result.routes === 1 ? "" : "s"}`;
  if (w === 0) return { tone: "success", title };
  const shown = result.warnings.slice(0, 2).join("; ") + (w > 2 ? "; …" : "");
  return { tone: "info", title, detail: `${w} part${w === 1 ? "" : "s"} of the document could not be used: ${shown}` };
}

async function afterCreation(name: string, result: MockImportResult): Promise<void> {
  const report = creationReport(name, result);
  notify(report.tone, report.title, report.detail);
  await refreshServers();
  await openServerTab(result.id);
  setLayout({ sidebarTab: "servers" });
}

export async function mockFolder(folder: string, name: string): Promise<void> {
  const chosen = await promptDialog({
    title: folder ? `Mock "${name}"` : "Mock the collection",
    message: "A mock API with one route per HTTP request, answering 200 with {} until you fill in the answers.",
    value: `${name} mock`,
    confirmLabel: "Create mock",
  });
  const trimmed = chosen?.trim();
  if (!trimmed) return;
  try {
    const result = await apiClient.mockFromFolder(folder, trimmed);
    await afterCreation(trimmed, result);
  } catch (error) {
    notify("error", "Could not create the mock", errorText(error));
  }
}

// ------------------------------------------------------------ Mock this response

const NEW = "__new__";

export function MockButton({ tab, result }: { tab: RequestTab; result: SendResult }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button size="sm" title="Mock this response: add a route to a mock API that answers like this" onClick={() => setOpen(true)}>
        Mock
      </Button>
      {open && <MockResponseDialog tab={tab} result={result} onClose={() => setOpen(false)} />}
    </>
  );
}

export function MockResponseDialog({ tab, result, onClose }: { tab: RequestTab; result: SendResult; onClose: () => void }) {
  const made = routeFromResponse(
    { method: tab.draft.method, url: tab.draft.url, name: tab.draft.name },
    { status: result.meta.status, headers: result.meta.headers, body: result.body },
  );
  const saved = useSlice(serverStore, (s) => s.saved);
  const servers = saved.filter((x) => (x.kind ?? "http") === "http" && !x.error);
  const [path, setPath] = useState(made.route.path ?? "/");
  // Until the user picks one, the first HTTP server, also when the list arrives after opening.
  const [picked, setTarget] = useState<string | null>(null);
  const target = picked ?? servers[0]?.id ?? NEW;
  const [name, setName] = useState("Mock API");
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    void refreshServers();
  }, []);
  const route: MockRoute = { ...made.route, path: path.trim() || "/" };
  const headerCount = route.headers?.length ?? 0;
  const bytes = new TextEncoder().encode(route.body ?? "").length;
  const summary = `${headerCount} header${headerCount === 1 ? "" : "s"} and ${bytes > 0 ? `a ${bytes.toLocaleString()} byte body` : "no body"}. Connection headers, Content-Length and Content-Encoding are left out (the mock sets its own).`;

  const add = async () => {
    setWorking(true);
    setError(null);
    try {
      if (target === NEW) {
        const serverName = name.trim() || "Mock API";
        const server: ServerDraft = { ...serverTemplate("http", serverName, firstFreePort("http", serverStore.getState().saved)), http: { routes: [route] } };
        const id = await apiClient.createServer(server);
        notify("success", `Created "${serverName}"`, routeDetail(route));
        onClose();
        await refreshServers();
        await openServerTab(id);
      } else {
        const answered = await apiClient.mockAddRoute(target, route);
        const id = typeof answered === "string" && answered ? answered : target;
        const entry = serverStore.getState().saved.find((s) => s.id === id || s.id === target);
        tabStore.setState({
          tabs: tabStore.getState().tabs.map((t) => {
            if (!isServerTab(t) || (t.serverId !== id && t.serverId !== target)) return t;
            const count = t.draft.http?.routes?.length ?? 0;
            const append = (d: ServerDraft | null) => (d ? { ...d, http: { ...(d.http ?? {}), routes: [...(d.http?.routes ?? []), route] } } : d);
            return { ...t, serverId: id, saved: append(t.saved), draft: append(t.draft) as ServerDraft, section: `route:${count}` };
          }),
        });
        notify("success", `Route added to "${entry?.name ?? id}"`, routeDetail(route));
        onClose();
        await openServerTab(id);
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };

  return (
    <ModalDialog
      open
      onClose={onClose}
      title="Mock this response"
      description="A mock API route that answers this request with this status, headers and body."
      width={520}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" loading={working} onClick={() => void add()}>
            {target === NEW ? "Create mock" : "Add route"}
          </Button>
        </>
      }
    >
      <div className="field">
        <span className="field-label">Route</span>
        <div className="row-gap">
          <span className="route-method" style={{ color: badgeColor(route.method) }}>
            {displayMethod(route.method)}
          </span>
          <TextInput aria-label="Route path" value={path} onChange={(e) => setPath(e.target.value)} />
          <span>{`→ ${route.status}`}</span>
        </div>
        <span className="field-hint">Use :name for a path segment that changes (e.g. /users/:id).</span>
      </div>
      <label className="field">
        <span className="field-label">Add to</span>
        <select aria-label="Mock server" value={target} onChange={(e) => setTarget(e.target.value)}>
          {servers.map((s) => (
            <option key={s.id} value={s.id}>{`${s.name} (:${s.port})`}</option>
          ))}
          <option value={NEW}>New mock API…</option>
        </select>
      </label>
      {target === NEW && (
        <label className="field">
          <span className="field-label">Name of the new mock API</span>
          <TextInput autoFocus value={name} onChange={(e) => setName(e.target.value)} />
        </label>
      )}
      <p className="faint small">{summary}</p>
      {made.notes.map((n) => (
        <Banner key={n} tone="info">
          {n}
        </Banner>
      ))}
      {error && <Banner tone="danger">{error}</Banner>}
    </ModalDialog>
  );
}

export const mockableTab = (tabId: string) => isRequestTab(tabStore.getState().tabs.find((t) => t.id === tabId));

// ------------------------------------------------------------ Mock from OpenAPI

export const openApiDialog = createStore<{ open: boolean }>(() => ({ open: false }));

type Source = "file" | "url" | "paste";

export function MockFromOpenApiDialog() {
  const open = useSlice(openApiDialog, (s) => s.open);
  if (!open) return null;
  return <OpenApiDialogBody onClose={() => openApiDialog.setState({ open: false })} />;
}

function OpenApiDialogBody({ onClose }: { onClose: () => void }) {
  const [source, setSource] = useState<Source>("file");
  const [path, setPath] = useState("");
  const [url, setUrl] = useState("");
  const [text, setText] = useState("");
  const [name, setName] = useState("");
  const [named, setNamed] = useState(false);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const value = source === "file" ? path.trim() : source === "url" ? url.trim() : text;
  const ready = value.trim() !== "";
  const choose = async () => {
    const picked = await pickFile("OpenAPI or Swagger document", ["json", "yaml", "yml"]);
    if (!picked) return;
    setPath(picked);
    if (!named) setName(`${(picked.split(/[\\/]/).pop() ?? picked).replace(/\.(ya?ml|json)$/i, "")} mock`);
  };
  const create = async () => {
    if (!ready || working) return;
    setWorking(true);
    setError(null);
    const serverName = name.trim() || "API mock";
    try {
      const result = await apiClient.mockFromOpenApi({ [source === "paste" ? "text" : source === "file" ? "path" : "url"]: value }, serverName);
      onClose();
      await afterCreation(serverName, result);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      title="Mock from OpenAPI"
      description="One route per operation, answering with its first success response: the document's example, or one made from the schema."
      width={560}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={!ready} loading={working} onClick={() => void create()}>
            Create mock
          </Button>
        </>
      }
    >
      <Segmented
        options={[
          { id: "file", label: "File" },
          { id: "url", label: "URL" },
          { id: "paste", label: "Paste" },
        ]}
        value={source}
        onChange={(s) => {
          setSource(s);
          setError(null);
        }}
      />
      {source === "file" && (
        <div className="field">
          <span className="field-label">Document</span>
          <div className="row-gap">
            <TextInput readOnly aria-label="Document" placeholder="No file chosen" value={path} onClick={() => void choose()} />
            <Button onClick={() => void choose()}>Choose…</Button>
          </div>
          <span className="field-hint">OpenAPI 3.x or Swagger 2.0, JSON or YAML (up to 50 MB).</span>
        </div>
      )}
      {source === "url" && (
        <label className="field">
          <span className="field-label">Document URL</span>
          <TextInput
            autoFocus
            placeholder="https://api.example.com/openapi.json"
            value={url}
            onChange={(e) => setUrl(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && void create()}
          />
          <span className="field-hint">Downloaded with your proxy and certificate settings.</span>
        </label>
      )}
      {source === "paste" && (
        <label className="field">
          <span className="field-label">Document</span>
          <textarea
            className="text-area"
            rows={8}
            autoFocus
            spellCheck={false}
            placeholder={"openapi: 3.0.3\ninfo: { title: Pets, version: '1' }\npaths: {}"}
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        </label>
      )}
      <label className="field">
        <span className="field-label">Server name</span>
        <TextInput
          placeholder="API mock"
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            setNamed(true);
          }}
          onKeyDown={(e) => e.key === "Enter" && void create()}
        />
      </label>
      {error && <Banner tone="danger">{error}</Banner>}
    </ModalDialog>
  );
}
