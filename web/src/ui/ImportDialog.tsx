import { useEffect, useMemo, useRef, useState, type DragEvent } from "react";
import { apiClient } from "../bridge/api";
import { errorText, toRpcError } from "../bridge/rpc";
import {
  catalogCategories,
  catalogCounts,
  catalogList,
  categoryLabel,
  entryTags,
  folderChoices,
  hostOf,
  needsGroupPicker,
  noMatchText,
  requestCount,
  summaryLine,
} from "../lib/importCatalog";
import { closeModal, setLayout, toggleExpanded } from "../state/layout";
import { newRequestTab, openRequestTab, restoreTabs } from "../state/tabs";
import { notify } from "../state/toasts";
import { openOrCreateWorkspace, refreshEnvironments, refreshTree, reloadWorkspace, workspaceStore } from "../state/workspace";
import type { CatalogEntry as WireCatalogEntry, CatalogPreview, ImportSummary } from "../wire/generated";
import { Banner, Button, EmptyState, ModalDialog, Spinner, TabStrip, TextInput } from "./controls";
import { useSlice } from "./hooks";
import { openExternal, pickFile, pickFolder } from "./platform";
import { CodeEditor } from "../editor/CodeEditor";
import { openEnvironments } from "./EnvironmentsPane";
import "./importDialog.css";

type TabId = "file" | "curl" | "url" | "catalog";

type CatalogEntry = WireCatalogEntry;

type Preview = CatalogPreview;

let catalogCache: CatalogEntry[] | null = null;

const isWebUrl = (u: string | undefined): u is string => !!u && /^https?:\/\//i.test(u);

function expandTo(path: string | null) {
  if (!path) return;
  const parts = path.split("/");
  for (let i = 1; i <= parts.length; i++) toggleExpanded(parts.slice(0, i).join("/"), true);
}

export function ImportDialog({ parent: startParent = "", tab: startTab }: { parent?: string; tab?: string }) {
  const hasWorkspace = useSlice(workspaceStore, (s) => !!s.info);
  const tree = useSlice(workspaceStore, (s) => s.info?.tree ?? null);
  const tabs: { id: TabId; label: string }[] = hasWorkspace
    ? [
        { id: "file", label: "File" },
        { id: "curl", label: "cURL" },
        { id: "url", label: "OpenAPI URL" },
        { id: "catalog", label: "API catalog" },
      ]
    : [{ id: "catalog", label: "API catalog" }];
  const [tab, setTab] = useState<TabId>(tabs.some((t) => t.id === startTab) ? (startTab as TabId) : hasWorkspace ? "file" : "catalog");
  const [parent, setParent] = useState(startParent);
  const [busy, setBusy] = useState<"other" | "catalog" | null>(null);
  const [summary, setSummary] = useState<{ summary: ImportSummary; env?: { name: string; secrets: boolean; id: string } } | null>(null);
  // The base URL question belongs to the tab whose import asked for it.
  const [baseQuestion, setBaseQuestion] = useState<{ tab: TabId; message: string; retry: (baseUrl: string) => Promise<void> } | null>(null);
  const [baseUrl, setBaseUrl] = useState("");
  const [curl, setCurl] = useState("");
  const [url, setUrl] = useState("");
  const choices = useMemo(() => folderChoices(tree ?? []), [tree]);

  const afterFileImport = async (s: ImportSummary) => {
    setLayout({ sidebarTab: "collection" });
    expandTo(s.folderPath);
    await refreshTree();
    if (s.environments > 0) await refreshEnvironments();
    setBaseQuestion(null);
    setSummary({ summary: s });
  };

  const runImport = async (from: TabId, call: (baseUrl: string | null) => Promise<ImportSummary>, base: string | null = null) => {
    if (busy) return;
    setBusy("other");
    try {
      await afterFileImport(await call(base));
    } catch (e) {
      const err = toRpcError(e);
      if (err.code === "needsBaseUrl") setBaseQuestion({ tab: from, message: err.message, retry: (b) => runImport(from, call, b) });
      else notify("error", "Import failed", err.message);
    } finally {
      setBusy(null);
    }
  };

  const importPath = async () => {
    const path = await pickFile("Choose a file to import", ["json", "yaml", "yml", "txt", "sh"]);
    if (path) void runImport("file", (b) => apiClient.call("import.file", { path, parent, baseUrl: b }));
  };
  const onDrop = (e: DragEvent) => {
    e.preventDefault();
    if (busy) return;
    const file = e.dataTransfer.files[0];
    if (!file) return;
    void file.text().then((text) => runImport("file", (b) => apiClient.call("import.file", { text, parent, baseUrl: b })));
  };
  const importCurl = async () => {
    setBusy("other");
    try {
      const got = await apiClient.call("import.curl", { text: curl });
      newRequestTab(got.request);
      if (got.warnings.length > 0) notify("info", "Imported with notes", got.warnings.join("\n"));
      closeModal();
    } catch (e) {
      notify("error", "Import failed", errorText(e));
    } finally {
      setBusy(null);
    }
  };

  const busyNote =
    busy === "catalog" && tab !== "catalog"
      ? "An API from the catalog is being imported. This one can start when it finishes."
      : busy === "other" && tab === "catalog"
        ? "Another import is running. This one can start when it finishes."
        : null;

  const intoChooser = hasWorkspace && (
    <label className="tool-row import-into">
      <span>Import into</span>
      <select value={parent} onChange={(e) => setParent(e.target.value)} aria-label="Import into">
        {choices.map((c) => (
          <option key={c.path} value={c.path}>
            {c.label}
          </option>
        ))}
      </select>
    </label>
  );

  let footer;
  if (summary) {
    footer = (
      <div className="tool-row">
        <Button variant="primary" onClick={closeModal}>
          Done
        </Button>
        {summary.env?.secrets && (
          <Button
            onClick={() => {
              closeModal();
              openEnvironments(summary.env?.id ?? null);
            }}
          >
            Add your API key
          </Button>
        )}
      </div>
    );
  } else {
    footer = (
      <div className="tool-row">
        {tab === "catalog" && intoChooser}
        {baseQuestion?.tab === tab && (
          <Button variant="primary" disabled={!baseUrl.trim().includes("://") || busy !== null} onClick={() => void baseQuestion.retry(baseUrl.trim())}>
            Import
          </Button>
        )}
        <Button onClick={closeModal}>Cancel</Button>
      </div>
    );
  }

  return (
    <ModalDialog
      open
      onClose={closeModal}
      width={860}
      title="Import"
      description="Postman collections & environments, OpenAPI 3 / Swagger 2, Google and AWS API descriptions, a cURL command, or well-known APIs from the catalog."
      footer={footer}
    >
      {summary ? (
        <div className="import-summary" role="status">
          <h3>Imported “{summary.summary.name}”</h3>
          <p>{summaryLine(summary.summary)}</p>
          {summary.env && (
            <p>
              The environment “{summary.env.name}” is now active{summary.env.secrets ? ". Add your API key to it, and your requests are ready to send." : "."}
            </p>
          )}
          {summary.summary.warnings.length > 0 && (
            <>
              <p>
                {summary.summary.warnings.length} note{summary.summary.warnings.length === 1 ? "" : "s"}
              </p>
              <ul>
                {summary.summary.warnings.map((w, i) => (
                  <li key={i}>{w}</li>
                ))}
              </ul>
            </>
          )}
        </div>
      ) : (
        <>
          <TabStrip label="Import from" tabs={tabs} selected={tab} onSelect={(id) => setTab(id as TabId)} />
          {busyNote && <p role="status">{busyNote}</p>}
          {tab !== "catalog" && tab !== "curl" && intoChooser}
          {tab === "file" && (
            <button
              type="button"
              className="drop-zone"
              onClick={() => void importPath()}
              onDragOver={(e) => e.preventDefault()}
              onDrop={onDrop}
              disabled={busy !== null}
            >
              <strong>Choose a file, or drop it here</strong>
              <span className="faint">Postman, OpenAPI / Swagger (JSON or YAML) — detected automatically</span>
            </button>
          )}
          {tab === "curl" && (
            <div className="tool-body">
              <div className="tool-area import-curl">
                <CodeEditor
                  ariaLabel="cURL command"
                  autoFocus
                  lineNumbers={false}
                  wrap
                  placeholder={`curl -X POST https://api.example.test/items -H 'content-type: application/json' -d '{"name":"x"}'`}
                  value={curl}
                  onChange={setCurl}
                />
              </div>
              <Button variant="primary" disabled={curl.trim() === "" || busy !== null} onClick={() => void importCurl()}>
                Open as new request
              </Button>
            </div>
          )}
          {tab === "url" && (
            <div className="tool-row">
              <label className="labelled-field grow">
                <span className="field-label">OpenAPI / Swagger URL</span>
                <TextInput autoFocus placeholder="https://api.example.test/openapi.json" value={url} onChange={(e) => setUrl(e.target.value)} />
              </label>
              <Button
                variant="primary"
                disabled={url.trim() === "" || busy !== null}
                onClick={() => void runImport("url", (b) => apiClient.call("import.url", { url: url.trim(), parent, baseUrl: b }))}
              >
                Import
              </Button>
            </div>
          )}
          {baseQuestion?.tab === tab && (
            <div className="base-question" role="alert">
              <p>{baseQuestion.message}</p>
              <label className="labelled-field">
                <span className="field-label">Base URL</span>
                <TextInput autoFocus placeholder="https://api.example.test/v1" value={baseUrl} onChange={(e) => setBaseUrl(e.target.value)} />
              </label>
              <p className="faint">It goes into the new environment as baseUrl; you can change it there later.</p>
            </div>
          )}
          {tab === "catalog" && (
            <CatalogBrowser
              parent={parent}
              blocked={busy === "other"}
              onBusy={(b) => setBusy(b ? "catalog" : null)}
              onFileInstead={() => setTab("file")}
              onImported={(s, env) => setSummary({ summary: s, env })}
            />
          )}
        </>
      )}
    </ModalDialog>
  );
}

function CatalogBrowser({
  parent,
  blocked,
  onBusy,
  onImported,
  onFileInstead,
}: {
  parent: string;
  blocked: boolean;
  onBusy: (busy: boolean) => void;
  onImported: (s: ImportSummary, env?: { name: string; secrets: boolean; id: string }) => void;
  onFileInstead: () => void;
}) {
  const [entries, setEntries] = useState<CatalogEntry[] | null>(catalogCache);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [category, setCategory] = useState("all");
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [job, setJob] = useState<{ id: string; text: string } | null>(null);
  const [failure, setFailure] = useState<{ id: string; code: string; message: string } | null>(null);
  const [picker, setPicker] = useState<{ entry: CatalogEntry; preview: Preview; ticked: Set<string>; search: string } | null>(null);
  const alive = useRef(true);
  // Set from the first click on, also while the folder chooser is still open (no job yet).
  const starting = useRef(false);
  const listBox = useRef<HTMLUListElement>(null);
  const hasWorkspace = useSlice(workspaceStore, (s) => !!s.info);
  useEffect(() => () => void (alive.current = false), []);
  const load = () => {
    setLoadError(null);
    apiClient.catalogList().then(
      (list) => {
        catalogCache = list;
        setEntries(list);
      },
      (e) => setLoadError(errorText(e)),
    );
  };
  useEffect(() => {
    if (!catalogCache) load();
  }, []);
  if (loadError) return <EmptyState title="Couldn't load the API catalog" text={loadError} action={<Button onClick={load}>Try again</Button>} />;
  if (!entries) return <Spinner />;
  const list = catalogList(entries, query, category);
  const counts = catalogCounts(entries, query);
  const selected = list.find((e) => e.id === selectedId) ?? list[0] ?? null;
  const byId = (id: string | undefined) => entries.find((e) => e.id === id);

  const finish = async (entry: CatalogEntry, groups: string[] | null) => {
    setJob({
      id: entry.id,
      text: groups
        ? `Adding ${requestCount(picker?.preview.groups.filter((g) => groups.includes(g.tag)).reduce((n, g) => n + g.operations, 0) ?? 0)}…`
        : `Adding ${entry.name}…`,
    });
    const got = await apiClient.call("catalog.import", { id: entry.id, parent, ...(groups ? { groups } : {}) });
    setLayout({ sidebarTab: "collection" });
    expandTo(got.summary.folderPath);
    try {
      await reloadWorkspace();
    } catch (e) {
      notify("error", `Imported ${got.summary.name}, but couldn't reload the workspace`, errorText(e));
    }
    if (got.open) {
      expandTo(got.open.split("/").slice(0, -1).join("/"));
      await openRequestTab(got.open);
    }
    const envs = workspaceStore.getState().info?.environments ?? [];
    const env = got.summary.environmentId ? envs.find((e) => e.id === got.summary.environmentId) : undefined;
    onImported(got.summary, env ? { id: env.id, name: env.environment.name, secrets: env.environment.variables.some((v) => v.secret) } : undefined);
  };

  const importEntry = async (entry: CatalogEntry) => {
    if (job || blocked || starting.current) return;
    setFailure(null);
    if (!workspaceStore.getState().info) {
      starting.current = true;
      try {
        const folder = await pickFolder("Choose a folder for the workspace");
        if (!folder) return;
        if (!(await openOrCreateWorkspace(folder))) return;
        await restoreTabs(folder);
      } catch (e) {
        notify("error", "Could not open workspace", errorText(e));
        return;
      } finally {
        starting.current = false;
      }
    }
    onBusy(true);
    const source = entry.source.type === "compatible" ? (byId(entry.source.of)?.source ?? entry.source) : entry.source;
    setJob({
      id: entry.id,
      text: source.type === "download" ? `Downloading from ${hostOf(source.url)}…` : `Importing ${entry.name}…`,
    });
    try {
      const preview = await apiClient.call("catalog.preview", { id: entry.id });
      if (!alive.current) return;
      if (needsGroupPicker(preview)) {
        const tags = preview.groups.map((g) => g.tag);
        const chosen = preview.selected.filter((t) => tags.includes(t));
        setPicker({ entry, preview, ticked: new Set(chosen.length > 0 ? chosen : tags), search: "" });
        setJob(null);
        return;
      }
      await finish(entry, null);
    } catch (e) {
      const err = toRpcError(e);
      setFailure({ id: entry.id, code: err.code, message: err.message });
    } finally {
      if (alive.current) setJob(null);
      onBusy(false);
    }
  };

  if (picker) {
    const { entry, preview, ticked, search } = picker;
    const shown = preview.groups.filter((g) => (g.tag || "Other").toLowerCase().includes(search.trim().toLowerCase()));
    const tickedOps = preview.groups.filter((g) => ticked.has(g.tag)).reduce((n, g) => n + g.operations, 0);
    const setTicks = (tags: string[], on: boolean) => {
      const next = new Set(ticked);
      for (const t of tags) on ? next.add(t) : next.delete(t);
      setPicker({ ...picker, ticked: next });
    };
    return (
      <div className="group-picker">
        <h3>Choose what to import</h3>
        <p>
          {entry.name} has {requestCount(preview.operations)} in {preview.groups.length} groups. Pick the groups you need.
        </p>
        <div className="tool-row">
          <TextInput aria-label="Search groups" value={search} onChange={(e) => setPicker({ ...picker, search: e.target.value })} />
          <Button
            onClick={() =>
              setTicks(
                shown.map((g) => g.tag),
                true,
              )
            }
          >
            Select all
          </Button>
          <Button
            onClick={() =>
              setTicks(
                shown.map((g) => g.tag),
                false,
              )
            }
          >
            None
          </Button>
        </div>
        {shown.length === 0 ? (
          <p className="faint">No group matches “{search.trim()}”.</p>
        ) : (
          <ul className="group-list">
            {shown.map((g) => (
              <li key={g.tag}>
                <label>
                  <input type="checkbox" checked={ticked.has(g.tag)} onChange={(e) => setTicks([g.tag], e.target.checked)} /> {g.tag || "Other"}{" "}
                  <span className="faint">{g.operations.toLocaleString("en-US")}</span>
                </label>
              </li>
            ))}
          </ul>
        )}
        <div className="tool-row">
          <span className="faint" role="status">
            {job ? job.text : `${requestCount(tickedOps)} selected`}
          </span>
          <Button
            onClick={() => {
              setPicker(null);
              requestAnimationFrame(() => document.querySelector<HTMLButtonElement>("[data-catalog-import]")?.focus());
            }}
          >
            Back
          </Button>
          <Button
            variant="primary"
            disabled={blocked || ticked.size === 0 || tickedOps === 0 || job !== null}
            onClick={() => {
              onBusy(true);
              void finish(
                entry,
                preview.groups.map((g) => g.tag).filter((t) => ticked.has(t)),
              )
                .catch((e) => {
                  const err = toRpcError(e);
                  setFailure({ id: entry.id, code: err.code, message: err.message });
                  setPicker(null);
                })
                .finally(() => {
                  setJob(null);
                  onBusy(false);
                });
            }}
          >
            Import
          </Button>
        </div>
      </div>
    );
  }

  // Moves the selection (to an index, or by a step from the selected entry) and brings the entry
  // into view; from the list the focus goes with it, from the search field it stays there.
  const select = (index: number, focus: boolean) => {
    const at = Math.min(list.length - 1, Math.max(0, index));
    const entry = list[at];
    if (!entry) return;
    setSelectedId(entry.id);
    requestAnimationFrame(() => {
      const option = listBox.current?.querySelectorAll<HTMLElement>('[role="option"]')[at];
      option?.scrollIntoView?.({ block: "nearest" });
      if (focus) option?.focus();
    });
  };
  const move = (delta: number, focus = false) => {
    if (list.length === 0) return;
    const at = Math.max(
      0,
      list.findIndex((e) => e.id === selected?.id),
    );
    select(at + delta, focus);
  };

  return (
    <div className="catalog">
      <TextInput
        aria-label="Search APIs"
        placeholder="Search APIs by name, what they do or category"
        autoFocus
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") (e.preventDefault(), move(1));
          if (e.key === "ArrowUp") (e.preventDefault(), move(-1));
        }}
      />
      <div className="chips catalog-chips">
        {[["all", "All"] as const, ...catalogCategories].map(([id, label]) => {
          const n = counts[id] ?? 0;
          return (
            <button
              key={id}
              type="button"
              className={`chip ${category === id ? "on" : ""} ${n === 0 ? "faint" : ""}`}
              aria-pressed={category === id}
              aria-label={`${label}, ${n} ${n === 1 ? "API" : "APIs"}`}
              onClick={() => setCategory(id)}
            >
              {label} {n}
            </button>
          );
        })}
      </div>
      <div className="catalog-body">
        {list.length === 0 ? (
          <p className="faint catalog-list">{noMatchText(query, category)}</p>
        ) : (
          <ul className="catalog-list" role="listbox" aria-label="APIs" ref={listBox}>
            {list.map((e) => (
              <li
                key={e.id}
                role="option"
                aria-selected={e.id === selected?.id}
                tabIndex={e.id === selected?.id ? 0 : -1}
                className={e.id === selected?.id ? "on" : undefined}
                onClick={() => setSelectedId(e.id)}
                onKeyDown={(k) => {
                  if (k.key === "ArrowDown") (k.preventDefault(), move(1, true));
                  if (k.key === "ArrowUp") (k.preventDefault(), move(-1, true));
                  if (k.key === "Home") (k.preventDefault(), select(0, true));
                  if (k.key === "End") (k.preventDefault(), select(list.length - 1, true));
                }}
              >
                <strong>
                  {e.name} {job?.id === e.id && <Spinner />}
                </strong>
                <span className="faint one-line">{e.description}</span>
                <span className="catalog-tags">
                  {entryTags(e).map((t) => (
                    <span key={t} className="console-protocol">
                      {t}
                    </span>
                  ))}
                </span>
              </li>
            ))}
          </ul>
        )}
        <div className="catalog-detail">
          {!selected ? (
            <EmptyState title="Nothing to show" text="Try another search, or import the API's description as a file." />
          ) : (
            <CatalogDetail
              entry={selected}
              of={selected.source.type === "compatible" ? byId(selected.source.of) : undefined}
              job={job}
              hasWorkspace={hasWorkspace}
              failure={failure?.id === selected.id ? failure : null}
              onImport={() => void importEntry(selected)}
              onFileInstead={onFileInstead}
            />
          )}
        </div>
      </div>
    </div>
  );
}

function CatalogDetail({
  entry,
  of,
  job,
  hasWorkspace,
  failure,
  onImport,
  onFileInstead,
}: {
  entry: CatalogEntry;
  of: CatalogEntry | undefined;
  job: { id: string; text: string } | null;
  hasWorkspace: boolean;
  failure: { code: string; message: string } | null;
  onImport: () => void;
  onFileInstead: () => void;
}) {
  const license = entry.license ?? (entry.source.type === "compatible" ? of?.license : undefined);
  const src = entry.source;
  const source =
    src.type === "download"
      ? `Downloads from ${hostOf(src.url ?? "")}`
      : src.type === "compatible"
        ? `Uses the ${of?.name ?? src.of} API description`
        : src.type === "starter"
          ? "Written for Tavrel"
          : src.type === "graphql"
            ? "One GraphQL request; the editor completes from the schema"
            : null;
  const docs = isWebUrl(entry.website) ? <Button onClick={() => openExternal(entry.website!)}>Open API docs</Button> : null;
  return (
    <article aria-label={entry.name}>
      <h3>{entry.name}</h3>
      <p className="faint">{categoryLabel(entry.category)}</p>
      <p>{entry.description}</p>
      <dl className="catalog-facts">
        <dt>Signs in with</dt>
        <dd>{entry.auth}</dd>
        <dt>Format</dt>
        <dd>{entry.format}</dd>
        {license && (
          <>
            <dt>License</dt>
            <dd>
              {isWebUrl(license.url) ? (
                <button type="button" className="link-btn" onClick={() => openExternal(license.url!)}>
                  {license.name}
                </button>
              ) : (
                license.name
              )}
            </dd>
          </>
        )}
        {source && source.toLowerCase() !== entry.format.toLowerCase() && (
          <>
            <dt>Source</dt>
            <dd>{source}</dd>
          </>
        )}
        {isWebUrl(entry.website) && (
          <>
            <dt>API docs</dt>
            <dd>
              <button type="button" className="link-btn" onClick={() => openExternal(entry.website!)}>
                {hostOf(entry.website)}
              </button>
            </dd>
          </>
        )}
      </dl>
      {src.type === "link" ? (
        <Banner tone="info" action={docs}>
          <strong>Tavrel can't import {entry.name}</strong>
          <p>{src.reason}</p>
        </Banner>
      ) : (
        <div className="tool-row">
          <Button variant="primary" disabled={job !== null} onClick={onImport} data-catalog-import>
            Import
          </Button>
          <span className="faint" role="status">
            {job ? job.text : hasWorkspace ? "" : "Requests are saved in a workspace: you'll choose its folder first."}
          </span>
        </div>
      )}
      {failure && (
        <Banner
          tone={failure.code === "catalogLink" ? "info" : "danger"}
          action={
            <>
              {docs}
              {failure.code !== "catalogLink" && <Button onClick={onFileInstead}>Import a file instead</Button>}
            </>
          }
        >
          <strong>{failure.code === "catalogLink" ? `Tavrel can't import ${entry.name}` : `Couldn't import ${entry.name}`}</strong>
          <p>{failure.message}</p>
        </Banner>
      )}
    </article>
  );
}
