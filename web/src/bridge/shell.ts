// The desktop program's window shell exposes one script bridge object on the
// page's global window. Its presence decides the mode once, when this module
// loads: with it the front end talks to the shell; without it (a plain
// browser) it talks to the HTTP bridge of browser mode.
//
// Contract of the object (the desktop shell implements it):
//   invoke(name, args, options?) -> Promise<any>   run a shell command
//   listen(event, handler) -> Promise<() => void>   handler(payload) per delivery
//   setZoom(factor)                                  optional: web view zoom
// The payload of "tv:event" is the JSON text of one application event (an
// already parsed object is accepted too).
export interface ShellBridge {
  invoke(name: string, args: Record<string, unknown>, options?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  // The web view's zoom factor (1 = 100 %); optional.
  setZoom?(factor: number): Promise<void> | void;
}

// What tavrel-desktop injects into its top frame: `listen` answers the unlisten function at once
// and calls the handler with {event, payload}; the zoom is its command "plugin:webview|set_webview_zoom".
interface DesktopBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (message: { event: string; payload: unknown }) => void): () => void;
}

declare global {
  interface Window {
    __TAVREL__?: DesktopBridge;
    __TAVREL_SHELL__?: ShellBridge;
  }
}

function adaptDesktop(d: DesktopBridge): ShellBridge {
  return {
    invoke: (name, args) => d.invoke(name, args),
    listen: (event, handler) => Promise.resolve(d.listen(event, (m) => handler(m ? m.payload : m))),
    setZoom: async (factor) => {
      await d.invoke("plugin:webview|set_webview_zoom", { value: factor });
    },
  };
}

function findShell(): ShellBridge | undefined {
  if (typeof window === "undefined") return undefined;
  const desktop = window.__TAVREL__;
  if (desktop && typeof desktop.invoke === "function") return adaptDesktop(desktop);
  const shell = window.__TAVREL_SHELL__;
  return shell && typeof shell.invoke === "function" ? shell : undefined;
}

const shell = findShell();

export const isDesktop: boolean = shell !== undefined;

export function shellBridge(): ShellBridge | undefined {
  return shell;
}

export function invokeCommand(name: string, args: Record<string, unknown> = {}, options?: unknown): Promise<unknown> {
  if (!shell) return Promise.reject(new Error(`The command ${name} needs the desktop program`));
  return shell.invoke(name, args, options);
}
