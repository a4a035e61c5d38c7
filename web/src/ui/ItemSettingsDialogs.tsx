import { useEffect, useState } from "react";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import { hasScripts } from "../lib/scripts";
import { closeModal } from "../state/layout";
import { notify } from "../state/toasts";
import { refreshTree, reloadWorkspace, workspaceStore } from "../state/workspace";
import type { Auth, FolderMeta, KeyValue, PathParam, Scripts, WorkspaceMeta } from "../wire/generated";
import { AuthEditor } from "./AuthEditor";
import { Button, ModalDialog, Switch, TabStrip, TextInput } from "./controls";
import { KeyValueTable } from "./KeyValueTable";
import { DocsEditor } from "./MarkdownView";
import { ScriptsTab } from "./RequestSettings";

// Records written here leave out what holds its default: no empty header
// list, no empty scripts or docs, no inherited auth.
export function pruneSettings<T extends { auth?: Auth; headers?: KeyValue[]; scripts?: Scripts; docs?: string }>(meta: T): T {
  const out = { ...meta };
  if (!out.headers || out.headers.length === 0) delete out.headers;
  if (!out.scripts || !hasScripts(out.scripts)) delete out.scripts;
  if (!out.docs || out.docs.trim() === "") delete out.docs;
  if (!out.auth || out.auth.type === "inherit") delete out.auth;
  return out;
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

export function WorkspaceSettingsDialog() {
  const stored = workspaceStore.getState().info?.meta as WorkspaceMeta | undefined;
  const location = workspaceStore.getState().info?.path ?? "";
  const [meta, setMeta] = useState<WorkspaceMeta | undefined>(stored);
  const [tab, setTab] = useState("general");
  const [saving, setSaving] = useState(false);
  if (!stored || !meta) return null;
  const set = (patch: Partial<WorkspaceMeta>) => setMeta({ ...meta, ...patch });
  const save = async () => {
    setSaving(true);
    try {
      await apiClient.saveWorkspaceMeta(pruneSettings({ ...meta, name: meta.name.trim() }));
      await reloadWorkspace();
      notify("success", "Workspace saved");
      closeModal();
    } catch (e) {
      notify("error", "Could not save workspace", errorText(e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <ModalDialog
      open
      onClose={closeModal}
      width={760}
      title="Workspace settings"
      focusFirstField={false}
      dirty={!same(meta, stored)}
      footer={
        <div className="tool-row">
          <Button onClick={closeModal}>Cancel</Button>
          <Button variant="primary" disabled={meta.name.trim() === "" || saving} loading={saving} onClick={() => void save()}>
            Save
          </Button>
        </div>
      }
    >
      <TabStrip
        label="Workspace settings"
        tabs={[
          { id: "general", label: "General" },
          { id: "auth", label: "Default auth" },
          { id: "headers", label: "Default headers" },
          { id: "scripts", label: `Scripts${hasScripts(meta.scripts) ? " •" : ""}` },
          { id: "docs", label: "Docs" },
        ]}
        selected={tab}
        onSelect={setTab}
      />
      <div className="settings-tab-body">
        {tab === "general" && (
          <>
            <label className="labelled-field">
              <span className="field-label">Name</span>
              <TextInput value={meta.name} onChange={(e) => set({ name: e.target.value })} />
            </label>
            <label className="labelled-field">
              <span className="field-label">Location</span>
              <TextInput value={location} readOnly />
            </label>
            <p className="faint">Workspace variables are edited under Environments.</p>
          </>
        )}
        {tab === "auth" && <AuthEditor auth={meta.auth ?? { type: "none" }} allowInherit={false} onChange={(auth) => set({ auth })} />}
        {tab === "headers" && (
          <>
            <KeyValueTable rows={meta.headers ?? []} keyPlaceholder="Header" onChange={(headers) => set({ headers })} />
            <p className="faint">Sent with every request in the workspace unless a folder or request sets the same header.</p>
          </>
        )}
        {tab === "scripts" && <ScriptsTab scripts={meta.scripts} where="workspace" onChange={(scripts) => set({ scripts })} />}
        {tab === "docs" && (
          <DocsEditor
            value={meta.docs ?? ""}
            onChange={(docs) => set({ docs })}
            placeholder="Notes about this workspace, in Markdown"
            emptyText="No docs for this workspace yet."
            autoFocus
          />
        )}
      </div>
    </ModalDialog>
  );
}

// Switching the spec check off stores validate: false; on removes the key.
export function withValidate(openapi: NonNullable<FolderMeta["openapi"]>, on: boolean): NonNullable<FolderMeta["openapi"]> {
  const next = { ...openapi };
  if (on) delete next.validate;
  else next.validate = false;
  return next;
}

export function FolderSettingsDialog({ path }: { path: string }) {
  const [stored, setStored] = useState<FolderMeta | null>(null);
  const [meta, setMeta] = useState<FolderMeta | null>(null);
  const [tab, setTab] = useState("auth");
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    apiClient.call("folder.read", { path } satisfies PathParam).then(
      (m) => {
        setStored(m);
        setMeta(m);
      },
      (e) => {
        notify("error", "Could not load folder", errorText(e));
        closeModal();
      },
    );
  }, [path]);
  if (!stored || !meta) return null;
  const set = (patch: Partial<FolderMeta>) => setMeta({ ...meta, ...patch });
  const save = async () => {
    setSaving(true);
    try {
      await apiClient.saveFolder(path, pruneSettings(meta));
      await refreshTree();
      notify("success", "Folder saved");
      closeModal();
    } catch (e) {
      notify("error", "Could not save folder", errorText(e));
    } finally {
      setSaving(false);
    }
  };
  const tabs = [
    { id: "auth", label: "Auth" },
    { id: "headers", label: "Headers" },
    { id: "scripts", label: `Scripts${hasScripts(meta.scripts) ? " •" : ""}` },
    { id: "docs", label: "Docs" },
    ...(meta.openapi ? [{ id: "spec", label: "API spec" }] : []),
  ];
  return (
    <ModalDialog
      open
      onClose={closeModal}
      width={760}
      title={`Folder: ${meta.name}`}
      description="Auth, headers and scripts here apply to every request inside this folder."
      dirty={!same(meta, stored)}
      footer={
        <div className="tool-row">
          <Button onClick={closeModal}>Cancel</Button>
          <Button variant="primary" loading={saving} onClick={() => void save()}>
            Save
          </Button>
        </div>
      }
    >
      <TabStrip label="Folder settings" tabs={tabs} selected={tab} onSelect={setTab} />
      <div className="settings-tab-body">
        {tab === "auth" && <AuthEditor auth={meta.auth} path={`${path}/_`} onChange={(auth) => set({ auth })} />}
        {tab === "headers" && <KeyValueTable rows={meta.headers ?? []} keyPlaceholder="Header" onChange={(headers) => set({ headers })} />}
        {tab === "scripts" && <ScriptsTab scripts={meta.scripts} where="folder" onChange={(scripts) => set({ scripts })} />}
        {tab === "docs" && (
          <DocsEditor
            value={meta.docs ?? ""}
            onChange={(docs) => set({ docs })}
            placeholder="Notes about this folder, in Markdown"
            emptyText="No docs for this folder yet."
          />
        )}
        {tab === "spec" && meta.openapi && (
          <>
            <p>
              This folder was imported from an OpenAPI document, kept at <code>{meta.openapi.spec}</code>
              {meta.openapi.source ? ` (from ${meta.openapi.source})` : ""}.
            </p>
            <Switch
              label="Check responses against the spec"
              checked={meta.openapi.validate !== false}
              onChange={(on) => set({ openapi: withValidate(meta.openapi!, on) })}
            />
            <p className="faint">
              Each response to a request imported from it gets a test, “Matches the API spec”: is the status documented, and does a JSON body match the
              documented schema?
            </p>
          </>
        )}
      </div>
    </ModalDialog>
  );
}
