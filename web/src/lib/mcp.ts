// The MCP server's catalogue as the panel shows it: its items per kind, the
// filter, the arguments an item takes and the arguments it starts from.
import type { McpOptions } from "../wire/generated";

export type McpKind = "tool" | "resource" | "prompt";

type Obj = Record<string, unknown>;

export interface McpItem {
  kind: McpKind;
  name: string;
  title: string;
  description: string;
  template: boolean;
  raw: Obj;
}

export interface McpArgument {
  name: string;
  type: string;
  required: boolean;
  description: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const obj = (v: unknown): Obj => (v && typeof v === "object" && !Array.isArray(v) ? (v as Obj) : {});
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export function catalogItems(catalog: { tools?: unknown[]; resources?: unknown[]; resourceTemplates?: unknown[]; prompts?: unknown[] } | null | undefined) {
  const tools: McpItem[] = list(catalog?.tools).map((t) => {
    const raw = obj(t);
    return {
      kind: "tool",
      name: text(raw.name),
      title: text(raw.title) || text(obj(raw.annotations).title),
      description: text(raw.description),
      template: false,
      raw,
    };
  });
  const resources: McpItem[] = [
    ...list(catalog?.resources).map((r): McpItem => {
      const raw = obj(r);
      const uri = text(raw.uri);
      const title = text(raw.title) || (text(raw.name) && text(raw.name) !== uri ? text(raw.name) : "");
      return { kind: "resource", name: uri, title, description: text(raw.description), template: false, raw };
    }),
    ...list(catalog?.resourceTemplates).map((r): McpItem => {
      const raw = obj(r);
      const uri = text(raw.uriTemplate);
      const title = text(raw.title) || (text(raw.name) && text(raw.name) !== uri ? text(raw.name) : "");
      return { kind: "resource", name: uri, title, description: text(raw.description), template: true, raw };
    }),
  ];
  const prompts: McpItem[] = list(catalog?.prompts).map((p) => {
    const raw = obj(p);
    return { kind: "prompt", name: text(raw.name), title: text(raw.title), description: text(raw.description), template: false, raw };
  });
  return { tools, resources, prompts };
}

// Every word of the filter must occur in the item's name, title and description.
export function filterItems(items: McpItem[], filter: string): McpItem[] {
  const words = filter.toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return items;
  return items.filter((i) => {
    const hay = `${i.name} ${i.title} ${i.description}`.toLowerCase();
    return words.every((w) => hay.includes(w));
  });
}

// The variables of a URI template: each brace expression, operator dropped, split at commas.
export function templateVariables(template: string): string[] {
  const names: string[] = [];
  for (const m of template.matchAll(/\{([^}]*)\}/g)) {
    const body = m[1].replace(/^[+#./;?&]/, "");
    for (const part of body.split(",")) {
      const name = part.replace(/\*$/, "").trim();
      if (name) names.push(name);
    }
  }
  return names;
}

function typeText(schema: Obj): string {
  if (Array.isArray(schema.enum)) return schema.enum.map((v) => JSON.stringify(v)).join(" | ");
  if (Array.isArray(schema.type)) return schema.type.map(String).join(" | ");
  if (schema.type === "array" && schema.items && typeof schema.items === "object") return `${typeText(obj(schema.items))}[]`;
  return typeof schema.type === "string" ? schema.type : "any";
}

export function mcpArguments(item: McpItem): McpArgument[] {
  if (item.kind === "prompt")
    return list(item.raw.arguments).map((a) => {
      const arg = obj(a);
      return { name: text(arg.name), type: "string", required: arg.required === true, description: text(arg.description) };
    });
  if (item.kind === "resource") return templateVariables(item.name).map((name) => ({ name, type: "string", required: true, description: "" }));
  const schema = obj(item.raw.inputSchema);
  const required = new Set(list(schema.required).map(String));
  return Object.entries(obj(schema.properties)).map(([name, p]) => ({
    name,
    type: typeText(obj(p)),
    required: required.has(name),
    description: text(obj(p).description),
  }));
}

function defaultOf(schema: Obj, typed: boolean): unknown {
  if ("default" in schema) return schema.default;
  if (Array.isArray(schema.enum) && schema.enum.length) return schema.enum[0];
  if (!typed) return "";
  const type = Array.isArray(schema.type) ? schema.type[0] : schema.type;
  if (type === "number" || type === "integer") return 0;
  if (type === "boolean") return false;
  if (type === "array") return [];
  if (type === "object") return {};
  return "";
}

export function mcpDefaultArguments(item: McpItem): string {
  const args = mcpArguments(item);
  const used = args.some((a) => a.required) ? args.filter((a) => a.required) : args;
  const properties = obj(obj(item.raw.inputSchema).properties);
  const out: Obj = {};
  for (const a of used) out[a.name] = defaultOf(item.kind === "tool" ? obj(properties[a.name]) : {}, item.kind === "tool");
  return JSON.stringify(out, null, 2);
}

// Blank, or only braces with white space between.
export const argumentsEmpty = (text: string | undefined) => /^\s*(\{\s*\})?\s*$/.test(text ?? "");

// The request's MCP options with a change made. Fields that come back to their
// default ("tool", "auto", empty text, no rows) are left out; options holding
// nothing at all are left out too.
export function withMcpOptions(options: McpOptions | undefined, patch: Partial<McpOptions>): McpOptions | undefined {
  const next: McpOptions = { ...options, ...patch };
  if (next.call === "tool") delete next.call;
  if (next.transport === "auto") delete next.transport;
  if (!next.env?.length) delete next.env;
  for (const key of ["name", "arguments", "cwd"] as const) if (!next[key]) delete next[key];
  return Object.keys(next).length ? next : undefined;
}
