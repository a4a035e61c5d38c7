import { invokeCommand, isDesktop } from "./shell";

// The one error type of every back-end call: the rpc error record
// ("code", "message", "networkKind") as an Error object.
export class RpcError extends Error {
  code: string;
  declare networkKind?: string | null;

  constructor(code: string, message: string, networkKind?: string | null) {
    super(message);
    this.name = "RpcError";
    this.code = code;
    // A record without "networkKind" leaves the field absent; null stays null.
    if (networkKind !== undefined) this.networkKind = networkKind;
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  try {
    return String(value);
  } catch {
    return "Unknown error";
  }
}

export function toRpcError(value: unknown): RpcError {
  if (value instanceof RpcError) return value;
  if (isObject(value) && "message" in value && "code" in value) {
    const kind = "networkKind" in value ? (value.networkKind as string | null) : undefined;
    return new RpcError(textOf(value.code), textOf(value.message), kind);
  }
  if (isObject(value) && "message" in value) {
    return new RpcError("internal", textOf(value.message), null);
  }
  return new RpcError("internal", textOf(value), null);
}

export function errorText(value: unknown): string {
  return toRpcError(value).message;
}

async function browserRpc(method: string, params: unknown): Promise<unknown> {
  const response = await fetch("/bridge/rpc", {
    method: "POST",
    headers: { "content-type": "application/json", "x-tavrel-bridge": "1" },
    body: JSON.stringify({ method, params }),
  });
  if (!response.ok) throw new RpcError("internal", `Bridge error ${response.status}`, null);
  const answer = (await response.json()) as Record<string, unknown> | null;
  if (isObject(answer) && answer.error) throw toRpcError(answer.error);
  return isObject(answer) ? answer.result : undefined;
}

export async function callRpc<T = unknown>(method: string, params: object = {}): Promise<T> {
  try {
    if (isDesktop) return (await invokeCommand("rpc", { method, params })) as T;
    return (await browserRpc(method, params)) as T;
  } catch (error) {
    throw toRpcError(error);
  }
}
