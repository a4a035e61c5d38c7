import { apiClient } from "../bridge/api";
import type { RequestRecord } from "../bridge/records";
import { toRpcError } from "../bridge/rpc";
import { hasUnsavedChanges, isRequestTab, requestsGone, sameRecord, tabStore, updateTab, type RequestTab } from "./tabs";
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

export async function reconcile(paths: string[]): Promise<void> {
  if (paths.includes("tavrel.yaml")) await reloadWorkspace();
  if (paths.some((p) => p.startsWith("environments/"))) await refreshEnvironments();
  const requestPaths = paths.filter((p) => p.startsWith("requests/")).map((p) => p.slice("requests/".length));
  if (!requestPaths.length) return;
  await refreshTree();
  const tabs = tabStore
    .getState()
    .tabs.filter((t): t is RequestTab => isRequestTab(t) && !!t.path && requestPaths.some((p) => under(t.path!, p) || under(p, t.path!)));
  const gone: string[] = [];
  await Promise.all(
    tabs.map(async (tab) => {
      // A tab whose request this program moved while the read was under way follows the move;
      // what was read at its old path says nothing about it.
      const stillAt = () => {
        const cur = tabStore.getState().tabs.find((t) => t.id === tab.id);
        return !!cur && isRequestTab(cur) && cur.path === tab.path;
      };
      try {
        const read = (await apiClient.readRequest(tab.path!)) as RequestRecord;
        if (!stillAt()) return;
        updateTab<RequestTab>(tab.id, (cur) => {
          if (cur.saved && sameRecord(read, cur.saved)) return { orphaned: false };
          if (hasUnsavedChanges(cur)) return { saved: read, orphaned: false };
          return { saved: read, draft: structuredClone(read), orphaned: false };
        });
      } catch (error) {
        if (!stillAt()) return;
        // Gone from disk (deleted, or moved outside the program); a file that
        // is there but unreadable keeps its path, so that saving repairs it.
        if (toRpcError(error).code === "notFound") gone.push(tab.id);
        else updateTab<RequestTab>(tab.id, { orphaned: true });
      }
    }),
  );
  if (gone.length) requestsGone(gone);
}
