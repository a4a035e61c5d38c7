import { useCallback, useEffect, useState } from "react";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import { scenarioFromRequests } from "../lib/scenario";
import { promptDialog } from "../lib/vocab";
import { createScenarioAndOpen, openScenarioTab } from "../state/scenarios";
import { workspaceStore } from "../state/workspace";
import { Banner, Button, EmptyState, Spinner } from "./controls";
import { useSlice } from "./hooks";

interface ListNode { id: string; name: string; folder?: boolean; children?: ListNode[]; steps?: number; error?: string }
type Listing = { status: "loading" } | { status: "ready"; items: ListNode[] } | { status: "error"; message: string };

// Lists what `load` answers for the open workspace; a failure stays on screen with the
// core's own message, so a missing or failing method is plain to see.
function useListing(load: () => Promise<unknown>): [Listing, () => void] {
  const workspace = useSlice(workspaceStore, (s) => s.info?.path ?? null);
  const [listing, setListing] = useState<Listing>({ status: "loading" });
  const refresh = useCallback(() => {
    load().then(
      (answer) => setListing({ status: "ready", items: Array.isArray(answer) ? (answer as ListNode[]) : [] }),
      (error) => setListing({ status: "error", message: errorText(error) }),
    );
  }, [load]);
  useEffect(() => {
    if (workspace) refresh();
  }, [workspace, refresh]);
  return [listing, refresh];
}

function flatten(nodes: ListNode[], depth = 0): { node: ListNode; depth: number }[] {
  return nodes.flatMap((node) => [{ node, depth }, ...(node.folder ? flatten(node.children ?? [], depth + 1) : [])]);
}

function ListingView({ listing, what, empty, describe, onOpen }: { listing: Listing; what: string; empty: string; describe: (n: ListNode) => string; onOpen?: (n: ListNode) => void }) {
  if (listing.status === "loading") return <Spinner label={`Loading ${what}`} />;
  if (listing.status === "error")
    return (
      <Banner tone="danger">
        Could not list {what}: {listing.message}
      </Banner>
    );
  if (listing.items.length === 0) return <EmptyState title={`No ${what} yet`} text={empty} />;
  return (
    <ul className="item-list" aria-label={what}>
      {flatten(listing.items).map(({ node, depth }) => (
        <li key={node.id} className="item-row" style={{ paddingLeft: 8 + depth * 14 }}>
          {onOpen && !node.folder ? (
            <button type="button" className="link-btn item-open" onClick={() => onOpen(node)}>
              {node.name}
            </button>
          ) : (
            <span className={node.folder ? "faint" : ""}>{node.name}</span>
          )}
          <span className={node.error ? "tone-danger" : "faint"}>{node.error ?? describe(node)}</span>
        </li>
      ))}
    </ul>
  );
}

export function ScenariosPane() {
  const [listing, refresh] = useListing(apiClient.scenarios);
  const create = async () => {
    const name = await promptDialog({ title: "New scenario", value: "Scenario", confirmLabel: "Create" });
    if (!name) return;
    if (await createScenarioAndOpen(scenarioFromRequests(name, []))) refresh();
  };
  return (
    <div className="item-pane">
      <div className="collection-bar">
        <Button size="sm" onClick={() => void create()}>
          New scenario
        </Button>
      </div>
      <ListingView
        listing={listing}
        what="scenarios"
        empty="A scenario sends saved requests in order and passes values between them."
        describe={(n) => (n.folder ? "" : `${n.steps ?? 0} ${n.steps === 1 ? "step" : "steps"}`)}
        onOpen={(n) => void openScenarioTab(n.id)}
      />
    </div>
  );
}

export function LoadTestsPane() {
  const [listing] = useListing(apiClient.loadTests);
  return (
    <div className="item-pane">
      <ListingView
        listing={listing}
        what="load tests"
        empty="A load test sends requests from many virtual users and charts the answers."
        describe={(n) => {
          const t = n as ListNode & { durationSecs?: number; targets?: number };
          return `${t.targets ?? 0} requests · ${t.durationSecs ?? 0} s`;
        }}
      />
    </div>
  );
}
