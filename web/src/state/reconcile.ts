import { apiClient } from "../bridge/api";
import {
  hasUnsavedChanges,
  isRequestTab,
  loadTestsChangedListeners,
  sameContent,
  sameRecord,
  scenariosChangedListeners,
  serversChangedListeners,
  tabStore,
  updateTab,
  workspaceEpoch,
  type ItemTab,
  type RequestTab,
} from "./tabs";
import { refreshEnvironments, refreshTree, reloadWorkspace } from "./workspace";

// Files changed outside the program (an editor, Git, an AI agent): the paths
// are gathered and handled together 250 ms after the last such event.
let pending = new Set<string>();
let timer: ReturnType<typeof setTimeout> | undefined;

export function handleWorkspaceChanged(paths: string[]): void {
  for (const p of paths) pending.add(p);
  clearTimeout(timer);
  timer = setTimeout(() => {
    const batch = [...pending];
    pending = new Set();
    // A workspace closed meanwhile answers "No workspace is open": nothing to do.
    reconcile(batch).catch((error) => console.warn("reloading changed files failed", error));
  }, 250);
}

const bare = (path: string) => path.replace(/\.ya?ml$/i, "");
const under = (path: string, prefix: string) => {
  const a = bare(path);
  const b = bare(prefix);
  return a === b || a.startsWith(b + "/");
};

// The saved items with tabs of their own: the folder of their files, the tab kind and the
// tab's id field, and how the item is read.
const itemKinds: { folder: string; type: ItemTab["type"]; key: string; read: (id: string) => Promise<unknown>; changed: Set<() => void> }[] = [
  { folder: "loadtests/", type: "loadTest", key: "testId", read: (id) => apiClient.readLoadTest(id), changed: loadTestsChangedListeners },
  { folder: "scenarios/", type: "scenario", key: "scenarioId", read: (id) => apiClient.readScenario(id), changed: scenariosChangedListeners },
  { folder: "servers/", type: "server", key: "serverId", read: (id) => apiClient.readServer(id), changed: serversChangedListeners },
];

type ItemRecord = ItemTab["draft"];

// Every open tab of a load test, scenario or server whose file changed reads it again: one equal
// to what it saved only takes the new `seq`; one with unsaved changes takes the file as its saved
// copy and keeps the edits; one without takes it as both. A failed read marks the tab orphaned.
async function rereadItemTabs(paths: string[]): Promise<void> {
  const started = workspaceEpoch();
  const reads: Promise<void>[] = [];
  for (const kind of itemKinds) {
    const ids = new Set(paths.filter((p) => p.startsWith(kind.folder)).map((p) => bare(p.slice(kind.folder.length)).toLowerCase()));
    if (!ids.size) continue;
    for (const listener of kind.changed) listener();
    for (const tab of tabStore.getState().tabs) {
      if (isRequestTab(tab) || tab.type !== kind.type) continue;
      const id = String((tab as ItemTab)[kind.key] ?? "");
      if (!ids.has(id.toLowerCase())) continue;
      // A tab that followed a rename, or a workspace left meanwhile, says nothing about this read.
      const stillAt = () => workspaceEpoch() === started && tabStore.getState().tabs.some((t) => t.id === tab.id && (t as ItemTab)[kind.key] === id);
      reads.push(
        kind.read(id).then(
          (answer) => {
            if (!stillAt() || !answer || typeof answer !== "object") return;
            const read = answer as ItemRecord;
            updateTab<ItemTab>(tab.id, (cur) => {
              const seq = read.seq === undefined ? {} : { seq: read.seq };
              if (cur.saved && sameContent(cur.type, read, cur.saved))
                return cur.orphaned || cur.draft.seq !== read.seq ? { draft: { ...cur.draft, ...seq }, orphaned: false } : {};
              if (hasUnsavedChanges(cur)) return { saved: read, draft: { ...cur.draft, ...seq }, orphaned: false };
              return { saved: read, draft: structuredClone(read), orphaned: false };
            });
          },
          () => {
            if (stillAt()) updateTab<ItemTab>(tab.id, { orphaned: true });
          },
        ),
      );
    }
  }
  await Promise.all(reads);
}

export async function reconcile(paths: string[]): Promise<void> {
  if (paths.includes("tavrel.yaml")) await reloadWorkspace();
  if (paths.some((p) => p.startsWith("environments/"))) await refreshEnvironments();
  await rereadItemTabs(paths);
  const requestPaths = paths.filter((p) => p.startsWith("requests/")).map((p) => p.slice("requests/".length));
  if (!requestPaths.length) return;
  await refreshTree();
  const tabs = tabStore
    .getState()
    .tabs.filter((t): t is RequestTab => isRequestTab(t) && !!t.path && requestPaths.some((p) => under(t.path!, p) || under(p, t.path!)));
  await Promise.all(
    tabs.map(async (tab) => {
      // A tab whose request this program moved while the read was under way follows the move;
      // what was read at its old path says nothing about it.
      const stillAt = () => {
        const cur = tabStore.getState().tabs.find((t) => t.id === tab.id);
        return !!cur && isRequestTab(cur) && cur.path === tab.path;
      };
      try {
        const read = await apiClient.readRequest(tab.path!);
        if (!stillAt()) return;
        updateTab<RequestTab>(tab.id, (cur) => {
          if (cur.saved && sameRecord(read, cur.saved)) return { orphaned: false };
          if (hasUnsavedChanges(cur)) return { saved: read, orphaned: false };
          return { saved: read, draft: structuredClone(read), orphaned: false };
        });
      } catch {
        if (!stillAt()) return;
        // Gone from disk or unreadable: the tab keeps its path and its saved version, so
        // that saving writes the file again where it was.
        updateTab<RequestTab>(tab.id, { orphaned: true });
      }
    }),
  );
}
