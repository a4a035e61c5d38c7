// The screen shown while no workspace is open: the course, a new or an existing workspace, the API
// catalog and the recent workspaces.
import { welcomeArt } from "../lib/pictures";
import { FolderOpen, FolderPlus, Library, X } from "lucide-react";
import { useState } from "react";
import { errorText } from "../bridge/rpc";
import { formatAgo } from "../lib/format";
import { courseStore, showAcademy } from "../state/course";
import { openModal } from "../state/layout";
import { notify } from "../state/toasts";
import { createWorkspace, removeRecentWorkspace, workspaceStore } from "../state/workspace";
import { Button, Field, IconButton, ModalDialog, TextInput } from "./controls";
import { useSlice } from "./hooks";
import { pickFolder } from "./platform";
import { chooseWorkspaceFolder, openWorkspaceAt } from "./TitleBar";
import "./startPage.css";

export const DEFAULT_WORKSPACE_NAME = "My Workspace";

// What creating a workspace from the dialog passes on: the trimmed folder and the trimmed name,
// the default name when it is blank. A blank folder creates nothing.
export function newWorkspaceArgs(folder: string, name: string): { path: string; name: string } | null {
  const path = folder.trim();
  if (path === "") return null;
  return { path, name: name.trim() || DEFAULT_WORKSPACE_NAME };
}

export function NewWorkspaceDialog({ onClose }: { onClose: () => void }) {
  const [name, setName] = useState(DEFAULT_WORKSPACE_NAME);
  const [folder, setFolder] = useState("");
  const [busy, setBusy] = useState(false);
  const args = newWorkspaceArgs(folder, name);
  const create = async () => {
    if (!args || busy) return;
    setBusy(true);
    try {
      await createWorkspace(args.path, args.name);
      onClose();
    } catch (error) {
      notify("error", "Could not create workspace", errorText(error));
    } finally {
      setBusy(false);
    }
  };
  const browse = async () => {
    const path = await pickFolder("Choose workspace folder");
    if (path) setFolder(path);
  };
  return (
    <ModalDialog
      open
      onClose={onClose}
      title="New workspace"
      description="A workspace is a folder of plain YAML files: requests, folders and environments."
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" disabled={!args} loading={busy} onClick={() => void create()}>
            Create workspace
          </Button>
        </>
      }
    >
      <Field label="Name">
        <TextInput value={name} onChange={(e) => setName(e.target.value)} />
      </Field>
      <Field label="Folder" hint="Choose an empty folder, or an existing project folder (e.g. a Git repo).">
        <span className="new-workspace-folder">
          <TextInput
            value={folder}
            placeholder="/path/to/folder"
            onChange={(e) => setFolder(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void create();
              }
            }}
          />
          <Button onClick={() => void browse()}>Browse…</Button>
        </span>
      </Field>
    </ModalDialog>
  );
}

function StartCourseText() {
  const progress = useSlice(courseStore, (s) => s.progress);
  const started = !!progress && (progress.xp > 0 || !!progress.lastLesson);
  return started ? (
    <>
      <span className="badge tone-muted">
        Level {progress.level} · {progress.rank}
      </span>
      <span>
        {progress.completedLessons} of {progress.totalLessons} lessons done. Pick up where you left off.
      </span>
    </>
  ) : (
    <span>New to APIs and networks? Learn hands-on: short lessons, real labs, badges and a certificate.</span>
  );
}

async function forgetRecent(path: string): Promise<void> {
  try {
    await removeRecentWorkspace(path);
  } catch (error) {
    notify("error", "Could not remove the workspace from the list", errorText(error));
  }
}

export function StartPage() {
  const recent = useSlice(workspaceStore, (s) => s.recent);
  const version = useSlice(workspaceStore, (s) => s.appInfo?.version ?? "");
  const bootcampPath = useSlice(courseStore, (s) => s.bootcampPath);
  const [creating, setCreating] = useState(false);
  const shown = recent.filter((r) => r.path !== bootcampPath);
  return (
    <div className="start-page-wrap">
      <main className="start-page">
        {welcomeArt() && <img className="start-art" src={welcomeArt()!} alt="" draggable={false} />}
        <img className="start-icon" src="/icon.png" alt="" width={72} height={72} />
        <h1>Tavrel</h1>
        <p className="start-lead">Build, test, mock and load test APIs. Every protocol, one workbench.</p>
        <button type="button" className="course-card start-course" onClick={() => void showAcademy()}>
          <strong>Training Bootcamp</strong>
          <StartCourseText />
        </button>
        <div className="start-cards">
          <button type="button" className="course-card start-card" onClick={() => setCreating(true)}>
            <FolderPlus size={18} aria-hidden />
            <strong>New workspace</strong>
            <span>Create a folder for your requests. Commit it to Git to share.</span>
          </button>
          <button type="button" className="course-card start-card" onClick={() => void chooseWorkspaceFolder("Open workspace folder")}>
            <FolderOpen size={18} aria-hidden />
            <strong>Open workspace</strong>
            <span>Open an existing folder that contains tavrel.yaml.</span>
          </button>
        </div>
        <button type="button" className="course-card start-card" onClick={() => openModal({ type: "import", tab: "catalog" })}>
          <Library size={18} aria-hidden />
          <strong>Browse API catalog</strong>
          <span>Start from a well-known API, such as OpenAI, Stripe or GitHub, in one click.</span>
        </button>
        {shown.length > 0 && (
          <section className="recent" aria-label="Recent">
            <h2>Recent</h2>
            {shown.map((r) => (
              <div key={r.path} className="recent-line">
                <button type="button" className="recent-row" onClick={() => void openWorkspaceAt(r.path)}>
                  <span className="recent-name">{r.name}</span>
                  <span className="recent-path">{r.path}</span>
                  <span className="recent-when">{formatAgo(typeof r.openedAt === "number" ? r.openedAt : Date.parse(r.openedAt))}</span>
                </button>
                <IconButton label="Remove from recent" onClick={() => void forgetRecent(r.path)}>
                  <X size={14} aria-hidden />
                </IconButton>
              </div>
            ))}
          </section>
        )}
        <footer className="start-footer faint">Version {version}</footer>
      </main>
      {creating && <NewWorkspaceDialog onClose={() => setCreating(false)} />}
    </div>
  );
}
