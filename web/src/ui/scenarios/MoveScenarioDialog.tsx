// "Move to…" of the scenarios pane: picks the folder a scenario or folder moves into.
import { useState } from "react";
import { parentOfId, scenarioIntoItself, scenarioMoveTargets, type ScenarioItem } from "../../lib/scenarioTree";
import { closeModal } from "../../state/layout";
import { Button, Field, ModalDialog } from "../controls";
import { INTO_ITSELF } from "../Dialogs";
import { useSlice } from "../hooks";
import { moveScenarioItem, scenarioTreeStore } from "./scenarioTree";

export function MoveScenarioDialog({ item }: { item: ScenarioItem }) {
  const tree = useSlice(scenarioTreeStore, (s) => s.tree);
  const targets = scenarioMoveTargets(tree);
  const here = parentOfId(item.id);
  const [target, setTarget] = useState(here);
  const [busy, setBusy] = useState(false);
  const intoItself = scenarioIntoItself(item, target);
  const move = async () => {
    setBusy(true);
    await moveScenarioItem(item, target, null);
    setBusy(false);
    // Closes either way: a failure has shown its notice.
    closeModal();
  };
  return (
    <ModalDialog
      open
      onClose={closeModal}
      title={`Move “${item.name}”`}
      width={480}
      footer={
        <>
          <Button variant="primary" loading={busy} disabled={target === here || intoItself} onClick={() => void move()}>
            Move
          </Button>
        </>
      }
    >
      <Field label="Destination folder">
        <select aria-label="Destination folder" value={target} onChange={(e) => setTarget(e.target.value)} autoFocus>
          {targets.map((t) => (
            <option key={t.id} value={t.id}>
              {"\u00a0\u00a0".repeat(t.depth) + t.name}
            </option>
          ))}
        </select>
      </Field>
      {intoItself && (
        <p className="field-hint" role="status">
          {INTO_ITSELF}
        </p>
      )}
    </ModalDialog>
  );
}
