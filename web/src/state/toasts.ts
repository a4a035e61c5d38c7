import { createStore } from "zustand/vanilla";
import { errorText } from "../bridge/rpc";
import { newId } from "../lib/vocab";

export type ToastTone = "success" | "info" | "error";

export interface Toast {
  id: string;
  tone: ToastTone;
  title: string;
  detail?: string;
}

export const toastStore = createStore<{ toasts: Toast[] }>(() => ({ toasts: [] }));

const ERROR_MS = 7000;
const OTHER_MS = 3500;
const KEEP = 3;

export function notify(tone: ToastTone, title: string, detail?: string): string {
  const toast: Toast = { id: newId(), tone, title, ...(detail !== undefined ? { detail } : {}) };
  const kept = toastStore.getState().toasts.slice(-KEEP);
  toastStore.setState({ toasts: [...kept, toast] });
  setTimeout(() => dismissToast(toast.id), tone === "error" ? ERROR_MS : OTHER_MS);
  return toast.id;
}

export function dismissToast(id: string): void {
  const toasts = toastStore.getState().toasts;
  if (toasts.some((t) => t.id === id)) toastStore.setState({ toasts: toasts.filter((t) => t.id !== id) });
}

// A failure nothing else handled: it is logged and shown as a notification, and the page keeps
// running.
export function notifyUnexpected(reason: unknown): void {
  console.error("unhandled rejection", reason);
  notify("error", "Unexpected error", errorText(reason));
}
