import type { KeyValue } from "../bridge/records";

// The URL is the one source of the switched-on query parameters; the
// switched-off ones and the descriptions live beside it in the request record
// ("disabledParams", "paramDescriptions"). Text only: nothing is decoded, and
// only what would break the query's structure is encoded.

export function splitUrl(url: string): { base: string; query: string | null; hash: string } {
  const h = url.indexOf("#");
  const hash = h >= 0 ? url.slice(h) : "";
  const rest = h >= 0 ? url.slice(0, h) : url;
  const q = rest.indexOf("?");
  return q >= 0 ? { base: rest.slice(0, q), query: rest.slice(q + 1), hash } : { base: rest, query: null, hash };
}

export type ParamRow = KeyValue;

export function parseQuery(query: string): ParamRow[] {
  return query
    .split("&")
    .filter((piece) => piece !== "")
    .map((piece) => {
      const eq = piece.indexOf("=");
      return eq < 0 ? { key: piece, value: "" } : { key: piece.slice(0, eq), value: piece.slice(eq + 1) };
    });
}

const encodeKey = (key: string) => key.replace(/&/g, "%26").replace(/#/g, "%23").replace(/=/g, "%3D");
const encodeValue = (value: string) => value.replace(/&/g, "%26").replace(/#/g, "%23");

// A row with an empty value is written as its key alone: "q=" and "q" read the same.
export function buildQuery(rows: ParamRow[]): string {
  return rows.map((r) => (r.value === "" ? encodeKey(r.key) : `${encodeKey(r.key)}=${encodeValue(r.value)}`)).join("&");
}

const filled = (r: KeyValue) => r.key !== "" || r.value !== "";

export function paramsFromUrl(url: string, disabled: KeyValue[] = [], descriptions: KeyValue[] = []): ParamRow[] {
  const { query } = splitUrl(url);
  const rows = (query === null ? [] : parseQuery(query)).map((row) => {
    const described = descriptions.find((d) => d.key === row.key)?.description;
    return described ? { ...row, description: described } : row;
  });
  return [...rows, ...disabled.map((d) => ({ ...d, enabled: false }))];
}

export interface ParamsInRecord {
  url: string;
  disabledParams: KeyValue[];
  paramDescriptions: KeyValue[];
}

export function urlFromParams(url: string, rows: ParamRow[]): ParamsInRecord {
  const { base, hash } = splitUrl(url);
  const on = rows.filter((r) => r.enabled !== false && filled(r));
  const query = buildQuery(on);
  const disabledParams = rows
    .filter((r) => r.enabled === false && filled(r))
    .map((r) => ({ key: r.key, value: r.value, enabled: false, ...(r.description ? { description: r.description } : {}) }));
  const paramDescriptions = on.filter((r) => r.description).map((r) => ({ key: r.key, value: "", description: r.description }));
  return { url: base + (on.length ? `?${query}` : "") + hash, disabledParams, paramDescriptions };
}

// Path variables: ":name" segments of the URL's path (after the scheme and
// host), each name once, in order of appearance.
export function pathVariables(url: string): string[] {
  let rest = splitUrl(url).base;
  const scheme = rest.indexOf("://");
  if (scheme >= 0) rest = rest.slice(scheme + 3);
  const slash = rest.indexOf("/");
  if (slash < 0) return [];
  const names: string[] = [];
  for (const segment of rest.slice(slash + 1).split("/")) {
    if (segment.length > 1 && segment.startsWith(":")) {
      const name = segment.slice(1);
      if (!names.includes(name)) names.push(name);
    }
  }
  return names;
}

export function pathVariableRows(url: string, existing: KeyValue[] = []): KeyValue[] {
  return pathVariables(url).map((key) => existing.find((r) => r.key === key) ?? { key, value: "" });
}
