import { useEffect, useState } from "react";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import { changedNote, planChanges, planSummary, type SpecPlan } from "../lib/specPlan";
import { closeModal } from "../state/layout";
import { notify } from "../state/toasts";
import { isAbsolutePath, refreshEnvironments, refreshTree, workspaceStore } from "../state/workspace";
import type { PathParam } from "../wire/generated";
import { CodeEditor } from "../editor/CodeEditor";
import { Button, ModalDialog, TabStrip, TextInput } from "./controls";
import { pickFile } from "./platform";

type SourceKind = "url" | "file" | "text";

// The folder keeps a file inside the workspace as its path from the workspace folder; the core
// reads a relative path from wherever the program started, so such a path is given in full.
function inWorkspace(path: string): string {
  const root = workspaceStore.getState().info?.path;
  if (!root || path === "" || isAbsolutePath(path)) return path;
  return `${root.replace(/[\\/]+$/, "")}/${path}`;
}

// Brings a folder imported from an OpenAPI description up to date with a newer one.
export function SpecUpdateDialog({ folder, name }: { folder: string; name: string }) {
  const [kind, setKind] = useState<SourceKind>("url");
  const [value, setValue] = useState("");
  const [plan, setPlan] = useState<SpecPlan | null>(null);
  const [applied, setApplied] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    apiClient.call("folder.read", { path: folder } satisfies PathParam).then(
      (meta) => {
        const source = meta.openapi?.source;
        if (!source) return;
        setKind(/^https?:\/\//i.test(source) ? "url" : "file");
        setValue(source);
      },
      () => {},
    );
  }, [folder]);
  const params = () => (kind === "url" ? { url: value.trim() } : kind === "file" ? { path: inWorkspace(value.trim()) } : { text: value });
  const run = async (apply: boolean) => {
    setBusy(true);
    try {
      const got = await apiClient.specUpdate(folder, params(), apply);
      setPlan(got);
      if (apply) {
        setApplied(true);
        await refreshTree();
        await refreshEnvironments();
      }
    } catch (e) {
      notify("error", apply ? "Could not update" : "Could not read the document", errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const footer = applied ? (
    <Button variant="primary" onClick={closeModal}>
      Done
    </Button>
  ) : (
    <div className="tool-row">
      <Button onClick={closeModal}>Cancel</Button>
      {plan && planChanges(plan) ? (
        <Button variant="primary" loading={busy} onClick={() => void run(true)}>
          Update
        </Button>
      ) : (
        <Button variant="primary" loading={busy} disabled={value.trim() === ""} onClick={() => void run(false)}>
          Preview changes
        </Button>
      )}
    </div>
  );
  return (
    <ModalDialog
      open
      onClose={closeModal}
      width={680}
      title={`Update “${name}” from its API spec`}
      description="New operations are added. Changed ones are updated where you haven't edited them; your docs, scripts and edits stay. Operations the spec no longer has are kept and marked."
      footer={footer}
    >
      {plan ? (
        <div className="spec-plan" role="status">
          <p data-testid="plan-summary">
            {applied ? "Updated. " : ""}
            {planSummary(plan)}
          </p>
          {plan.warnings.map((w, i) => (
            <p key={i}>{w}</p>
          ))}
          {plan.added.length > 0 && (
            <section aria-label="Added">
              <h4 className="section-title">Added</h4>
              <ul>
                {plan.added.map((a) => (
                  <li key={a.operation}>
                    <code>{a.operation}</code> <span className="faint">{a.name}</span>
                  </li>
                ))}
              </ul>
            </section>
          )}
          {plan.changed.length + plan.restored.length > 0 && (
            <section aria-label="Changed">
              <h4 className="section-title">Changed</h4>
              <ul>
                {[...plan.changed, ...plan.restored].map((c) => (
                  <li key={c.operation}>
                    <code>{c.operation}</code> <span className="faint">{changedNote(c)}</span>
                  </li>
                ))}
              </ul>
            </section>
          )}
          {plan.removed.length > 0 && (
            <section aria-label="No longer in the spec (kept, marked)">
              <h4 className="section-title">No longer in the spec (kept, marked)</h4>
              <ul>
                {plan.removed.map((r) => (
                  <li key={r.operation}>
                    <code>{r.operation}</code> <span className="faint">{r.path}</span>
                  </li>
                ))}
              </ul>
            </section>
          )}
          {plan.variables.length > 0 && <p>New environment variables: {plan.variables.join(", ")}</p>}
        </div>
      ) : (
        <>
          <TabStrip
            label="Source"
            tabs={[
              { id: "url", label: "URL" },
              { id: "file", label: "File" },
              { id: "text", label: "Paste" },
            ]}
            selected={kind}
            onSelect={(id) => {
              if (id !== kind) setValue("");
              setKind(id as SourceKind);
            }}
          />
          {kind === "url" && (
            <TextInput autoFocus placeholder="https://api.example.test/openapi.json" value={value} onChange={(e) => setValue(e.target.value)} />
          )}
          {kind === "file" && (
            <div className="tool-row">
              <TextInput className="grow" placeholder="openapi.yaml" value={value} onChange={(e) => setValue(e.target.value)} />
              <Button
                onClick={() =>
                  void pickFile("Choose the new OpenAPI document", ["json", "yaml", "yml"]).then((p) => {
                    if (p) setValue(p);
                  })
                }
              >
                Choose…
              </Button>
            </div>
          )}
          {kind === "text" && (
            <div className="tool-area">
              <CodeEditor ariaLabel="openapi: 3.0.0 …" lineNumbers={false} placeholder="openapi: 3.0.0 …" value={value} onChange={setValue} />
            </div>
          )}
        </>
      )}
    </ModalDialog>
  );
}
