import { Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import { confirmDialog } from "../lib/vocab";
import { closeModal } from "../state/layout";
import { notify } from "../state/toasts";
import type { CookieInfo } from "../wire/generated";
import { Button, EmptyState, IconButton, ModalDialog, Spinner } from "./controls";

// Cookies by domain, in the order their domains first occur.
export function cookieGroups(cookies: CookieInfo[]): [string, CookieInfo[]][] {
  const groups = new Map<string, CookieInfo[]>();
  for (const c of cookies) {
    const g = groups.get(c.domain);
    if (g) g.push(c);
    else groups.set(c.domain, [c]);
  }
  return [...groups];
}

export function CookiesDialog() {
  // null until the list answers; a list that could not be read shows nothing, and says so in a notice.
  const [state, setState] = useState<{ cookies?: CookieInfo[] } | null>(null);
  const load = () =>
    apiClient.cookies().then(
      (cookies) => setState({ cookies }),
      (e) => {
        setState({});
        notify("error", "Could not load cookies", errorText(e));
      },
    );
  useEffect(() => {
    void load();
  }, []);
  const change = async (run: () => Promise<unknown>) => {
    try {
      await run();
    } catch (e) {
      notify("error", "Could not update cookies", errorText(e));
    }
    await load();
  };
  const clearAll = async () => {
    const ok = await confirmDialog({
      title: "Clear all cookies?",
      message: "Every cookie stored for this workspace is deleted. This cannot be undone.",
      confirmLabel: "Clear all",
      danger: true,
    });
    if (ok) await change(() => apiClient.clearCookies());
  };
  const cookies = state?.cookies ?? [];
  return (
    <ModalDialog
      open
      onClose={closeModal}
      width={760}
      title="Cookies"
      description="Cookies stored by responses in this workspace. They are sent automatically on matching requests."
      footer={
        <div className="tool-row">
          <Button disabled={cookies.length === 0} onClick={() => void clearAll()}>
            Clear all
          </Button>
          <Button variant="primary" onClick={closeModal}>
            Done
          </Button>
        </div>
      }
    >
      {state === null ? (
        <Spinner />
      ) : state.cookies === undefined ? null : cookies.length === 0 ? (
        <EmptyState title="No cookies stored" />
      ) : (
        cookieGroups(cookies).map(([domain, list]) => (
          <section key={domain} aria-label={domain} className="cookie-group">
            <h3 className="section-title">{domain}</h3>
            <table className="tool-table">
              <tbody>
                {list.map((c) => (
                  <tr key={`${c.path}|${c.name}`}>
                    <td className="mono">{c.name}</td>
                    <td className="mono selectable one-line">{c.value}</td>
                    <td>{c.expires ? new Date(c.expires).toLocaleDateString() : "session"}</td>
                    <td>
                      <IconButton label="Delete cookie" onClick={() => void change(() => apiClient.deleteCookie(c))}>
                        <Trash2 size={14} aria-hidden />
                      </IconButton>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </section>
        ))
      )}
    </ModalDialog>
  );
}
