import { Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import { formatMs, statusTone } from "../lib/format";
import { groupByDay, shortUrl } from "../lib/historyDays";
import { badgeColor, badgeLabel, confirmDialog, graphqlBadge } from "../lib/vocab";
import { isRequestTab, newRequestTab, tabStore } from "../state/tabs";
import { notify } from "../state/toasts";
import { workspaceStore } from "../state/workspace";
import type { RequestRecord } from "../bridge/records";
import type { HistoryEntry } from "../wire/generated";
import { EmptyState, IconButton, Spinner, TextInput } from "./controls";
import { useSlice } from "./hooks";
import "./historyPane.css";

const SEARCH_DELAY_MS = 150;
const HISTORY_LIMIT = 300;

// Counts the request tabs' finished sends (an HTTP answer, the answer of another kind such as a
// gRPC call, or a failure), so the list reloads after each one.
function useFinishedSends(): number {
  return useSlice(tabStore, (s) =>
    s.tabs.reduce((n, t) => {
      if (!isRequestTab(t)) return n;
      const r = t.response;
      return n + (r.status === "done" || r.status === "other" || r.status === "error" ? r.at : 0);
    }, 0),
  );
}

// The request an entry reopens: a copy of the one sent, named "From history" when
// it has no name.
export function historyDraft(entry: HistoryEntry): RequestRecord {
  const request: RequestRecord = structuredClone(entry.request);
  return { ...request, name: request.name || "From history" };
}

function openEntry(entry: HistoryEntry) {
  newRequestTab(historyDraft(entry));
}

export function HistoryPane() {
  const workspace = useSlice(workspaceStore, (s) => s.info?.path ?? null);
  const finished = useFinishedSends();
  const [search, setSearch] = useState("");
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const latest = useRef(0);
  const searched = useRef(search);
  useEffect(() => {
    const call = ++latest.current;
    const load = () =>
      apiClient.history(search, HISTORY_LIMIT, 0).then(
        (list) => call === latest.current && setEntries(list),
        () => {},
      );
    // Typing waits for a pause; a finished send or another workspace loads at once.
    if (searched.current === search) {
      void load();
      return;
    }
    searched.current = search;
    const timer = setTimeout(load, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [search, finished, workspace]);

  const clear = async () => {
    const ok = await confirmDialog({
      title: "Clear history?",
      message: "All history entries for this workspace will be deleted.",
      confirmLabel: "Clear",
      danger: true,
    });
    if (!ok) return;
    try {
      await apiClient.clearHistory();
      setEntries([]);
    } catch (error) {
      notify("error", "Could not clear history", errorText(error));
    }
  };
  const now = Date.now();
  return (
    <div className="history-pane">
      <div className="pane-top">
        <TextInput aria-label="Search history" placeholder="Search history" value={search} onChange={(e) => setSearch(e.target.value)} />
        <IconButton label="Clear history" onClick={() => void clear()}>
          <Trash2 size={15} aria-hidden />
        </IconButton>
      </div>
      {entries === null ? (
        <Spinner />
      ) : entries.length === 0 ? (
        search ? (
          <EmptyState title="No matches" text="Try another search." />
        ) : (
          <EmptyState title="No history yet" text="Requests you send show up here." />
        )
      ) : (
        <div className="history-list" aria-label="History">
          {groupByDay(entries, now).map((group, i) => (
            <section key={`${group.label}-${i}`} aria-label={group.label}>
              <h3 className="item-heading">{group.label}</h3>
              <ul className="item-list">
                {group.entries.map((e) => {
                  const graphql = (e.request.body as { type?: string } | undefined)?.type === "graphql";
                  const badge = graphql ? graphqlBadge : { label: badgeLabel(e.method, e.request.kind), color: badgeColor(e.method, e.request.kind) };
                  return (
                    <li key={e.id}>
                      <button type="button" className="history-row history-entry" onClick={() => openEntry(e)}>
                        <span className="history-line">
                          <span className="method-badge" style={{ color: badge.color }}>
                            {badge.label}
                          </span>
                          <span className="history-url" title={e.url}>
                            {shortUrl(e.url)}
                          </span>
                        </span>
                        <span className="history-line history-facts">
                          <span className={`history-meta tone-${statusTone(e.status)}-text`}>{e.status ?? "Failed"}</span>
                          <span className="history-meta tone-muted-text">{formatMs(e.durationMs)}</span>
                          <span className="history-meta tone-muted-text">
                            {new Date(e.createdAt).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })}
                          </span>
                        </span>
                      </button>
                    </li>
                  );
                })}
              </ul>
            </section>
          ))}
        </div>
      )}
    </div>
  );
}
