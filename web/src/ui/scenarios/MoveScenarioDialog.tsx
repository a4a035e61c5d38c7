// "Move to…" of the scenarios pane: picks the folder a scenario or folder moves into.
import { useState } from "react";
import { parentOfId, scenarioMoveTargets, type ScenarioItem } from "../../lib/scenarioTree";
import { closeModal } from "../../state/layout";
import { Button, ModalDialog } from "../controls";
import { useSlice } from "../hooks";
import { moveScenarioItem, scenarioTreeStore } from "./scenarioTree";

export function MoveScenarioDialog({ item }: { item: ScenarioItem }) {
  const tree = useSlice(scenarioTreeStore, (s) => s.tree);
  const targets = scenarioMoveTargets(tree, item);
  const here = parentOfId(item.id);
  const [target, setTarget] = useState(here);
  const [busy, setBusy] = useState(false);
  const move = async () => {
    setBusy(true);
    const moved = await moveScenarioItem(item, target, null);
    setBusy(false);
    if (moved !== null) closeModal();
  };
  return (
    <ModalDialog
      open
      onClose={closeModal}
      title={`Move “${item.name}”`}
      footer={
        <>
          <Button onClick={closeModal}>Cancel</Button>
          <Button variant="primary" loading={busy} disabled={target === here} onClick={() => void move()}>
            Move
          </Button>
        </>
      }
    >
      <select aria-label="Move into" value={target} onChange={(e) => setTarget(e.target.value)} autoFocus>
        {targets.map((t) => (
          <option key={t.id} value={t.id}>
            {"\u00a0\u00a0".repeat(Math.max(0, t.depth - 1)) + t.name}
          </option>
        ))}
      </select>
    </ModalDialog>
  );
}
