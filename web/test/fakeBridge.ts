import { vi } from "vitest";

export type Handler = (params: Record<string, unknown>) => unknown | Promise<unknown>;

// Routes the browser-mode POST /bridge/rpc of the front end to handlers; a
// handler that throws a record answers it as the rpc error.
export function fakeBridge(handlers: Record<string, Handler>) {
  const calls: { method: string; params: Record<string, unknown> }[] = [];
  vi.stubGlobal("fetch", async (_url: string, init: RequestInit) => {
    const { method, params } = JSON.parse(String(init.body));
    calls.push({ method, params });
    const handler = handlers[method];
    try {
      if (!handler) throw { code: "unknownMethod", message: method, networkKind: null };
      return new Response(JSON.stringify({ result: (await handler(params)) ?? null }));
    } catch (error) {
      return new Response(JSON.stringify({ error }));
    }
  });
  return calls;
}

export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));
