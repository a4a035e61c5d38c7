import { X } from "lucide-react";
import { errorText } from "../bridge/rpc";
import { releasePageUrl, updateNotice } from "../lib/updates";
import { settingsStore } from "../state/settings";
import { notify } from "../state/toasts";
import { dismissUpdate, downloadUpdate, restartToUpdate, updateStore } from "../state/updates";
import { Button, IconButton } from "./controls";
import { useSlice } from "./hooks";
import { openExternal } from "./platform";

// The corner notice of a new version that is out or downloaded.
export function UpdateNotice() {
  const info = useSlice(updateStore, (s) => s.info);
  const dismissed = useSlice(updateStore, (s) => s.dismissed);
  const mode = useSlice(settingsStore, (s) => (s.settings as { updates?: { mode?: string } } | null)?.updates?.mode);
  const notice = updateNotice(info, mode, dismissed);
  if (!notice || !info) return null;
  const act = (run: () => Promise<unknown>) => () => void run().catch((e) => notify("error", "Could not update", errorText(e)));
  return (
    <section className="update-notice" aria-live="polite" aria-label="Update">
      <header className="tool-row">
        <strong>{notice.title}</strong>
        <IconButton label="Later" onClick={() => dismissUpdate(notice.version)}>
          <X size={14} aria-hidden />
        </IconButton>
      </header>
      <p>{notice.text}</p>
      <div className="tool-row">
        {notice.action === "restart" && (
          <Button variant="primary" onClick={act(restartToUpdate)}>
            Restart now
          </Button>
        )}
        {notice.action === "download" && (
          <Button variant="primary" onClick={act(downloadUpdate)}>
            Download
          </Button>
        )}
        {notice.action === "openDownloads" && <Button onClick={() => openExternal(releasePageUrl(info, notice.version))}>Open downloads</Button>}
        <Button onClick={() => openExternal(releasePageUrl(info, notice.version))}>What's new</Button>
      </div>
    </section>
  );
}
