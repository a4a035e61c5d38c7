import { useEffect, useMemo, useState } from "react";
import { closeModal, toggleExpanded } from "../state/layout";
import { folderChoices } from "../lib/importCatalog";
import { getTab, isRequestTab, moveItem, saveRequestAs } from "../state/tabs";
import { workspaceStore } from "../state/workspace";
import { Button, Field, ModalDialog, TextInput } from "./controls";
import { useSlice } from "./hooks";
import { parentOf } from "./tree";

// ------------------------------------------------------------ save as

// Saves a new request under a name into a folder of the collection; it starts
// at the folder of the tab's path, if it has one.
export function SaveAsDialog({ tabId }: { tabId: string }) {
  const tab = getTab(tabId);
  const tree = useSlice(workspaceStore, (s) => s.info?.tree ?? []);
  const choices = useMemo(() => folderChoices(tree), [tree]);
  const [name, setName] = useState(isRequestTab(tab) ? (tab.draft.name ?? "") : "");
  const [folder, setFolder] = useState(isRequestTab(tab) && tab.path ? parentOf(tab.path) : "");
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!isRequestTab(tab)) closeModal();
  }, [tab]);
  const blank = name.trim() === "";
  const save = async () => {
    if (blank || busy) return;
    setBusy(true);
    const ok = await saveRequestAs(tabId, folder, name.trim());
    setBusy(false);
    if (!ok) return;
    if (folder) toggleExpanded(folder, true);
    closeModal();
  };
  return (
    <ModalDialog
      open
      onClose={closeModal}
      title="Save request"
      width={480}
      footer={
        <>
          <Button onClick={closeModal}>Cancel</Button>
          <Button variant="primary" loading={busy} disabled={blank} onClick={() => void save()}>
            Save
          </Button>
        </>
      }
    >
      <Field label="Name">
        <TextInput
          autoFocus
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
            e.preventDefault();
            void save();
          }}
        />
      </Field>
      <Field label="Folder">
        <select aria-label="Folder" value={folder} onChange={(e) => setFolder(e.target.value)}>
          {choices.map((c) => (
            <option key={c.path} value={c.path}>
              {c.label}
            </option>
          ))}
        </select>
      </Field>
    </ModalDialog>
  );
}

// ------------------------------------------------------------ move

// Whether moving the item at `path` into the folder `target` would put it
// into itself (the folder itself, or a folder inside it).
export const movesIntoItself = (path: string, target: string): boolean => target === path || target.startsWith(`${path}/`);

export const INTO_ITSELF = "A folder cannot be moved into itself.";

export function MoveDialog({ path, name }: { path: string; name: string }) {
  const tree = useSlice(workspaceStore, (s) => s.info?.tree ?? []);
  const choices = useMemo(() => folderChoices(tree), [tree]);
  const here = parentOf(path);
  const [target, setTarget] = useState(here);
  const [busy, setBusy] = useState(false);
  const intoItself = movesIntoItself(path, target);
  const move = async () => {
    setBusy(true);
    const moved = await moveItem(path, target);
    setBusy(false);
    if (moved !== null && target) toggleExpanded(target, true);
    // Closes either way: a failure has shown its notice.
    closeModal();
  };
  return (
    <ModalDialog
      open
      onClose={closeModal}
      title={`Move “${name}”`}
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
          {choices.map((c) => (
            <option key={c.path} value={c.path}>
              {c.label}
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
