import { useEffect, useRef, useState } from "react";
import { apiClient } from "../bridge/api";
import { errorText } from "../bridge/rpc";
import { CodeEditor } from "../editor/CodeEditor";
import { defaultVariant, EXPORT_KEY, filterLanguages, languageOf, type ExportVariant } from "../lib/exportTargets";
import { closeModal } from "../state/layout";
import { getTab, isRequestTab, tabStore } from "../state/tabs";
import { notify } from "../state/toasts";
import { Button, ModalDialog, Segmented, Switch, TextInput } from "./controls";
import { useSlice } from "./hooks";
import { copyText } from "./platform";

function storedVariant(): string {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(EXPORT_KEY);
  } catch {
    stored = null;
  }
  return defaultVariant(stored, navigator.userAgent);
}

// "Copy as cURL or code" for the request of a tab.
export function ExportDialog({ tabId }: { tabId: string }) {
  const tab = useSlice(tabStore, (s) => s.tabs.find((t) => t.id === tabId));
  const [search, setSearch] = useState("");
  const [variantId, setVariantId] = useState(storedVariant);
  const [resolve, setResolve] = useState(true);
  const [out, setOut] = useState<{ text: string; error: string | null }>({ text: "", error: null });
  const latest = useRef(0);
  const request = tab && isRequestTab(tab) ? tab.draft : null;
  const path = tab && isRequestTab(tab) ? tab.path : null;
  const language = languageOf(variantId)!;
  const variant = language.variants.find((v) => v.id === variantId)!;
  const choose = (v: ExportVariant) => {
    setVariantId(v.id);
    try {
      localStorage.setItem(EXPORT_KEY, v.id);
    } catch {
      // remembered for this dialog only
    }
  };
  const curlFlavor = variant.curl;
  const snippetLanguage = variant.curl ? null : variant.id;
  useEffect(() => {
    if (!request) return;
    const n = ++latest.current;
    const call = curlFlavor
      ? apiClient.exportCurl(request, path, curlFlavor, resolve)
      : snippetLanguage
        ? apiClient.exportSnippet(request, path, snippetLanguage, resolve)
        : null;
    if (!call) return;
    call.then(
      (text) => n === latest.current && setOut({ text, error: null }),
      (e) => n === latest.current && setOut({ text: "", error: errorText(e) }),
    );
  }, [request, path, snippetLanguage, curlFlavor, resolve]);
  if (!request || !getTab(tabId)) return null;
  const shown = filterLanguages(search);
  const step = (delta: number) => {
    if (shown.length === 0) return;
    const at = shown.findIndex((l) => l.id === language.id);
    const next = shown[Math.min(shown.length - 1, Math.max(0, (at < 0 ? -1 : at) + delta))]!;
    choose(next.variants[0]!);
  };
  return (
    <ModalDialog
      open
      onClose={closeModal}
      width={880}
      title="Copy as cURL or code"
      footer={
        <div className="tool-row">
          <Button onClick={closeModal}>Close</Button>
          <Button
            variant="primary"
            disabled={out.text === ""}
            onClick={() =>
              void copyText(out.text).then(() => {
                notify("success", "Copied to clipboard");
                closeModal();
              })
            }
          >
            Copy
          </Button>
        </div>
      }
    >
      <div className="export-body">
        <div className="export-languages">
          <TextInput
            aria-label="Search languages"
            placeholder="Search"
            autoFocus
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown") (e.preventDefault(), step(1));
              if (e.key === "ArrowUp") (e.preventDefault(), step(-1));
            }}
          />
          {shown.length === 0 ? (
            <p className="faint">No language matches “{search}”.</p>
          ) : (
            <div role="listbox" aria-label="Language">
              {(["Command line", "Code"] as const).map((group) => {
                const items = shown.filter((l) => l.group === group);
                if (items.length === 0) return null;
                return (
                  <div key={group} role="group" aria-label={group}>
                    <div aria-hidden="true" className="section-title">
                      {group}
                    </div>
                    {items.map((l) => (
                      <button
                        key={l.id}
                        type="button"
                        role="option"
                        aria-selected={l.id === language.id}
                        className={`export-language ${l.id === language.id ? "on" : ""}`}
                        onClick={() => choose(l.variants[0]!)}
                      >
                        {l.label}
                        {l.variants.length > 1 && <span className="faint"> {l.variants.length}</span>}
                      </button>
                    ))}
                  </div>
                );
              })}
            </div>
          )}
        </div>
        <div className="export-preview">
          <div className="tool-row">
            {language.variants.length > 1 ? (
              <Segmented
                options={language.variants.map((v) => ({ id: v.id, label: v.label }))}
                value={variant.id}
                onChange={(id) => choose(language.variants.find((v) => v.id === id)!)}
              />
            ) : (
              <span>{variant.label}</span>
            )}
            <Switch label="Substitute variables" checked={resolve} onChange={setResolve} />
          </div>
          {out.error !== null ? (
            <div className="tool-error" role="alert">
              {out.error}
            </div>
          ) : (
            <CodeEditor value={out.text} readOnly lineNumbers={false} language={language.mode} ariaLabel="Generated code" />
          )}
          {resolve && <p className="faint">Contains resolved values — including secrets — so be careful where you paste it.</p>}
        </div>
      </div>
    </ModalDialog>
  );
}
