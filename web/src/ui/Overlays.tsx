import { CookiesDialog } from "./CookiesDialog";
import { ExportDialog } from "./ExportDialog";
import { ImportDialog } from "./ImportDialog";
import { FolderSettingsDialog, WorkspaceSettingsDialog } from "./ItemSettingsDialogs";
import { SpecUpdateDialog } from "./SpecUpdateDialog";
import { SettingsDialog } from "./SettingsDialog";
import { MoveScenarioDialog } from "./scenarios/MoveScenarioDialog";
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { answerDialog, dialogSlot, type Question } from "../lib/vocab";
import { closeModal, layoutStore } from "../state/layout";
import { dismissToast, toastStore } from "../state/toasts";
import { Button, TextInput } from "./controls";
import { MoveDialog, SaveAsDialog } from "./Dialogs";
import { PaletteDialog, ShortcutsDialog } from "./Palette";
import { useSlice } from "./hooks";
import { useFocusReturn } from "./focusReturn";

// Each question gets a body of its own, so a newer prompt never starts with the text typed
// into the one it replaced, whatever its title.
const questionKeys = new WeakMap<Question, number>();
let questionCount = 0;
function questionKey(question: Question): number {
  let key = questionKeys.get(question);
  if (key === undefined) {
    key = ++questionCount;
    questionKeys.set(question, key);
  }
  return key;
}

function QuestionBody({ question }: { question: Question }) {
  const [text, setText] = useState(question.kind === "prompt" ? question.value : "");
  if (question.kind === "confirm") {
    return (
      <>
        <Dialog.Description className="dialog-message">{question.message}</Dialog.Description>
        {question.details?.length ? (
          <ul>
            {question.details.map((d) => (
              <li key={d}>{d}</li>
            ))}
          </ul>
        ) : null}
        <div className="dialog-foot">
          <Button onClick={() => answerDialog(question, false)}>Cancel</Button>
          <Button autoFocus variant={question.danger ? "danger" : "primary"} onClick={() => answerDialog(question, true)}>
            {question.confirmLabel}
          </Button>
        </div>
      </>
    );
  }
  const empty = text.trim() === "";
  return (
    <>
      {question.message && <Dialog.Description className="dialog-message">{question.message}</Dialog.Description>}
      <TextInput
        autoFocus
        type={question.secret ? "password" : "text"}
        value={text}
        placeholder={question.placeholder}
        aria-label={question.title}
        onFocus={(e) => e.currentTarget.select()}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !empty && !e.nativeEvent.isComposing) answerDialog(question, text);
        }}
      />
      <div className="dialog-foot">
        <Button onClick={() => answerDialog(question, null)}>Cancel</Button>
        <Button variant="primary" disabled={empty} onClick={() => answerDialog(question, text)}>
          {question.confirmLabel}
        </Button>
      </div>
    </>
  );
}

export function QuestionDialog() {
  const question = useSlice(dialogSlot, (s) => s.current);
  const closeFocus = useFocusReturn(!!question);
  return (
    <Dialog.Root open={!!question} onOpenChange={(open) => !open && question && answerDialog(question, question.kind === "confirm" ? false : null)}>
      <Dialog.Portal>
        <Dialog.Overlay className="overlay" />
        {question && (
          <Dialog.Content
            className="dialog"
            style={{ width: "min(440px, calc(100vw - 32px))" }}
            // The message, when there is one, is read out as the dialog's description.
            {...(question.message ? {} : { "aria-describedby": undefined })}
            onCloseAutoFocus={closeFocus}
          >
            <Dialog.Title className="dialog-title">{question.title}</Dialog.Title>
            <QuestionBody key={questionKey(question)} question={question} />
          </Dialog.Content>
        )}
      </Dialog.Portal>
    </Dialog.Root>
  );
}

export function Toasts() {
  const toasts = useSlice(toastStore, (s) => s.toasts);
  return (
    <div className="toasts" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`toast tone-${t.tone}`} data-tone={t.tone}>
          <span className="toast-icon" aria-hidden="true">
            {t.tone === "success" ? "✓" : t.tone === "error" ? "!" : "i"}
          </span>
          <div className="toast-text">
            <div className="toast-title">{t.title}</div>
            {t.detail && <div className="toast-detail">{t.detail}</div>}
          </div>
          <button type="button" className="icon-btn" aria-label="Dismiss" onClick={() => dismissToast(t.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}

// A slot naming nothing that can show is emptied at once, so that it never
// holds the shortcuts back.
function EmptySlot() {
  useEffect(() => closeModal(), []);
  return null;
}

// Shows the dialog the modal slot names (the types of shownModalTypes).
export function ModalSlot() {
  const modal = useSlice(layoutStore, (s) => s.modal);
  if (modal.type === "none") return null;
  if (modal.type === "saveAs" && typeof modal.tabId === "string") return <SaveAsDialog tabId={modal.tabId} />;
  if (modal.type === "move" && typeof modal.path === "string") return <MoveDialog path={modal.path} name={String(modal.name ?? "")} />;
  if (modal.type === "moveScenario" && typeof modal.id === "string")
    return <MoveScenarioDialog item={{ id: modal.id, name: String(modal.name ?? ""), folder: modal.folder === true }} />;
  if (modal.type === "palette") return <PaletteDialog />;
  if (modal.type === "shortcuts") return <ShortcutsDialog />;
  if (modal.type === "settings") return <SettingsDialog />;
  if (modal.type === "export" && typeof modal.tabId === "string") return <ExportDialog tabId={modal.tabId} />;
  if (modal.type === "cookies") return <CookiesDialog />;
  if (modal.type === "specUpdate" && typeof modal.folder === "string") return <SpecUpdateDialog folder={modal.folder} name={String(modal.name ?? "")} />;
  if (modal.type === "workspaceSettings") return <WorkspaceSettingsDialog />;
  if (modal.type === "folderSettings" && typeof modal.path === "string") return <FolderSettingsDialog path={modal.path} />;
  if (modal.type === "import")
    return <ImportDialog parent={typeof modal.parent === "string" ? modal.parent : ""} tab={typeof modal.tab === "string" ? modal.tab : undefined} />;
  return <EmptySlot />;
}
