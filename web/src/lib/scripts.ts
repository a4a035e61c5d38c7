import type { MessageScript, RequestSettings } from "../wire/generated";

// ------------------------------------------------------------ snippets

export interface Snippet {
  label: string;
  text: string;
}

export const preRequestSnippets: Snippet[] = [
  { label: "Set a variable for this send", text: 'pm.variables.set("name", "value");' },
  { label: "Set an environment variable", text: 'pm.environment.set("name", "value");' },
  { label: "Add a header", text: 'pm.request.headers.upsert({ key: "X-Request-Id", value: pm.variables.replaceIn("{{$guid}}") });' },
  { label: "Log the request", text: "console.log(pm.request.method, pm.request.url.toString());" },
  {
    label: "Get a token first",
    text: [
      "const login = await pm.sendRequest({",
      '  url: pm.variables.replaceIn("{{baseUrl}}/login"),',
      '  method: "POST",',
      '  header: { "Content-Type": "application/json" },',
      '  body: { mode: "raw", raw: JSON.stringify({ user: pm.environment.get("user") }) },',
      "});",
      'pm.request.headers.upsert({ key: "Authorization", value: "Bearer " + login.json().token });',
    ].join("\n"),
  },
  {
    label: "Sign the body (HMAC)",
    text: [
      'const CryptoJS = require("crypto-js");',
      'const signature = CryptoJS.HmacSHA256(pm.request.body.raw, pm.environment.get("secret")).toString();',
      'pm.request.headers.upsert({ key: "X-Signature", value: signature });',
    ].join("\n"),
  },
];

export const postResponseSnippets: Snippet[] = [
  { label: "Status code is 200", text: 'pm.test("Status code is 200", () => {\n  pm.response.to.have.status(200);\n});' },
  {
    label: "Response time is below 500 ms",
    text: 'pm.test("Response time is below 500 ms", () => {\n  pm.expect(pm.response.responseTime).to.be.below(500);\n});',
  },
  { label: "JSON value check", text: 'pm.test("Body has an id", () => {\n  pm.expect(pm.response.json()).to.have.property("id");\n});' },
  { label: "Save a value from the body", text: 'pm.environment.set("token", pm.response.json().token);' },
  { label: "Header is present", text: 'pm.test("Content-Type is set", () => {\n  pm.response.to.have.header("Content-Type");\n});' },
  {
    label: "Matches a JSON Schema",
    text: [
      "const schema = {",
      '  type: "object",',
      '  required: ["id"],',
      '  properties: { id: { type: "integer" } },',
      "};",
      'pm.test("Body matches the schema", () => {',
      "  pm.response.to.have.jsonSchema(schema);",
      "});",
    ].join("\n"),
  },
  {
    label: "Show a table (Visualize)",
    text: [
      "const template = `<table>",
      "  <tr><th>id</th><th>name</th></tr>",
      "  {{#each items}}<tr><td>{{id}}</td><td>{{name}}</td></tr>{{/each}}",
      "</table>`;",
      "pm.visualizer.set(template, { items: pm.response.json() });",
    ].join("\n"),
  },
];

export const messageSnippets: Snippet[] = [
  { label: "Test the message", text: 'pm.test("Has a type", () => {\n  pm.expect(pm.message.json()).to.have.property("type");\n});' },
  { label: "Save a value from the message", text: 'pm.environment.set("lastId", pm.message.json().id);' },
  { label: "Reply", text: "pm.connection.send({ ack: pm.message.json().id });" },
  { label: "Socket.IO: emit an event", text: 'pm.connection.emit("ack", pm.message.args[0]);' },
  { label: "Log it", text: 'console.log(pm.message.event ?? "", pm.message.text());' },
];

export function appendSnippet(script: string, snippet: string): string {
  return script.trim() === "" ? `${snippet}\n` : `${script.trimEnd()}\n\n${snippet}\n`;
}

// ------------------------------------------------------------ completion

interface Entry {
  kind: "function" | "namespace" | "property";
  detail?: string;
  info?: string;
  apply?: string;
  children?: Record<string, Entry>;
}

const fn = (detail: string, info?: string, apply?: string): Entry => ({ kind: "function", detail, info, apply });
const ns = (info: string | undefined, children: Record<string, Entry>): Entry => ({ kind: "namespace", info, children });
const prop = (info?: string): Entry => ({ kind: "property", info });

const scope = (word: string): Record<string, Entry> => ({
  get: fn("(name)", `Value of a ${word} variable`),
  set: fn("(name, value)", `Set a ${word} variable (kept on this computer, never in workspace files)`),
  has: fn("(name)"),
  unset: fn("(name)"),
  clear: fn("()"),
  replaceIn: fn("(text)", "Replace {{variables}} in a text"),
  toObject: fn("()"),
});

const list = (readOnly: boolean): Record<string, Entry> => ({
  get: fn("(name)"),
  has: fn("(name, value?)"),
  toObject: fn("()"),
  all: fn("()"),
  each: fn("(fn)"),
  count: fn("()"),
  ...(readOnly
    ? {}
    : {
        add: fn("({ key, value })"),
        upsert: fn("({ key, value })", "Add, or replace the value of an existing one"),
        remove: fn("(name)"),
        clear: fn("()"),
      }),
});

const cookieMembers: Record<string, Entry> = {
  get: fn("(name)", "A cookie's value"),
  has: fn("(name, value?)"),
  one: fn("(name)", "{ name, value, domain, path, expires, secure, httpOnly }"),
  all: fn("()"),
  toObject: fn("()"),
  count: fn("()"),
};

const beWords: Record<string, Entry> = {
  ok: prop("Status 200"),
  success: prop("Status 2XX"),
  info: prop("Status 1XX"),
  redirection: prop("Status 3XX"),
  clientError: prop("Status 4XX"),
  serverError: prop("Status 5XX"),
  error: prop("Status 4XX or 5XX"),
  json: prop("Body is valid JSON"),
  withBody: prop("Body is not empty"),
  notFound: prop("Status 404"),
  unauthorized: prop("Status 401"),
  forbidden: prop("Status 403"),
  badRequest: prop("Status 400"),
};
const haveWords: Record<string, Entry> = {
  status: fn("(code | reason)", "pm.response.to.have.status(200)"),
  header: fn("(name, value?)"),
  jsonBody: fn("(path?, value?)"),
  body: fn("(text | RegExp | object)"),
};

export const completionTree: Record<string, Entry> = {
  pm: ns("The script API (Postman-compatible)", {
    test: fn("(name, fn)", "A named test: it fails when fn throws", 'test("", () => {\n  \n});'),
    expect: fn("(value)", "Chai-style assertion: pm.expect(x).to.equal(y)"),
    variables: ns("Variables for this send (or run); get() looks through all scopes", scope("request")),
    environment: ns("The active environment", { ...scope("environment"), name: prop("Name of the active environment") }),
    collectionVariables: ns("Workspace variables", scope("workspace")),
    globals: ns("Global variables", scope("global")),
    iterationData: ns("The runner's current data row", { get: fn("(name)"), has: fn("(name)"), toObject: fn("()") }),
    info: ns("About this run", {
      eventName: prop("prerequest or test"),
      iteration: prop("0-based"),
      iterationCount: prop(),
      requestName: prop(),
      requestId: prop("The request's path"),
    }),
    request: ns("The request (before variables are resolved in pre-request scripts)", {
      url: ns("URL (toString() for the text)", {
        toString: fn("()"),
        update: fn("(url)"),
        getHost: fn("()"),
        getPath: fn("()"),
        getQueryString: fn("()"),
        query: ns("Query parameters", list(false)),
      }),
      method: prop(),
      headers: ns("Request headers", list(false)),
      body: ns("Body", { raw: prop("Body text"), mode: prop(), update: fn("(text)") }),
    }),
    response: ns("The response (post-response scripts)", {
      code: prop("Status code"),
      status: prop("Reason phrase"),
      headers: ns("Response headers", list(true)),
      text: fn("()", "Body as text"),
      json: fn("()", "Body parsed as JSON"),
      responseTime: prop("Milliseconds"),
      responseSize: prop("Body size in bytes"),
      cookies: ns("Cookies the response set", cookieMembers),
      to: ns("Response assertions", {
        have: ns(undefined, haveWords),
        be: ns(undefined, beWords),
        not: ns("Negate the next assertion", { have: ns(undefined, haveWords), be: ns(undefined, beWords) }),
      }),
    }),
    sendRequest: fn(
      "(request, callback?)",
      "Send another request: a URL or { url, method, header, body }. Call back with (err, res), or await it.",
      'sendRequest("", (err, res) => {\n  \n});',
    ),
    cookies: ns("Cookies the cookie jar sends to this request's URL", {
      ...cookieMembers,
      jar: fn("()", "The cookie jar: get, getAll, set, unset, clear (this request's site only)"),
    }),
    visualizer: ns("A view of the response in the Visualize tab", {
      set: fn("(template, data)", "Render a Handlebars template with data: pm.visualizer.set('<b>{{name}}</b>', json)"),
      clear: fn("()"),
    }),
    execution: ns("Control the run", {
      setNextRequest: fn("(name | null)", "In a collection run, go on with this request (null ends the iteration)"),
      skipRequest: fn("()", "Pre-request scripts: don't send this request"),
    }),
    require: fn('("npm:name@version")', "A built-in library, e.g. pm.require('npm:lodash@4')"),
    message: ns("Message scripts (WebSocket, Socket.IO): the message that matched", {
      text: fn("()", "The message as text"),
      json: fn("()", "The message parsed as JSON (Socket.IO: the arguments array)"),
      args: prop("Socket.IO: the event's arguments"),
      event: prop("Socket.IO: the event's name"),
      direction: prop("received or sent"),
      isBinary: prop(),
      size: prop("Bytes"),
      timestamp: prop("Unix epoch milliseconds"),
    }),
    connection: ns("Message scripts: the connection the message came on", {
      send: fn("(data)", "Send a message (objects as JSON; Socket.IO: emits message)"),
      emit: fn("(event, ...args)", "Socket.IO: emit an event"),
    }),
  }),
  require: fn("(name)", "A built-in library: lodash, crypto-js, moment, ajv, uuid, tv4, chai, csv-parse, xml2js, cheerio, handlebars…"),
  setTimeout: fn("(fn, ms)", "Run fn later; the script waits for it"),
  setInterval: fn("(fn, ms)"),
  clearTimeout: fn("(id)"),
  clearInterval: fn("(id)"),
  console: ns("Output shown in the response's Console tab", Object.fromEntries(["log", "info", "warn", "error", "debug"].map((n) => [n, fn("(...values)")]))),
};

const chainWords = ["to", "be", "been", "is", "that", "which", "and", "has", "have", "with", "at", "of", "same", "not", "deep", "nested", "own", "any", "all"];
const assertionWords = ["ok", "true", "false", "null", "undefined", "NaN", "exist", "empty"];
const assertionFns: [string, string][] = [
  ["equal", "(value)"],
  ["eql", "(value)"],
  ["a", "(type)"],
  ["an", "(type)"],
  ["include", "(value)"],
  ["contain", "(value)"],
  ["above", "(n)"],
  ["below", "(n)"],
  ["least", "(n)"],
  ["most", "(n)"],
  ["within", "(start, finish)"],
  ["property", "(name, value?)"],
  ["lengthOf", "(n)"],
  ["match", "(RegExp)"],
  ["oneOf", "(list)"],
  ["keys", "(...names)"],
  ["members", "(list)"],
  ["closeTo", "(n, delta)"],
  ["string", "(text)"],
  ["instanceOf", "(constructor)"],
  ["throw", "(error?)"],
  ["satisfy", "(fn)"],
];

export interface ScriptOption {
  label: string;
  type: "method" | "namespace" | "property";
  detail?: string;
  info?: string;
  apply?: string;
}

const optionOf = (label: string, e: Entry): ScriptOption => ({
  label,
  type: e.kind === "function" ? "method" : e.kind,
  ...(e.detail ? { detail: e.detail } : {}),
  ...(e.info ? { info: e.info } : {}),
  ...(e.apply ? { apply: e.apply } : {}),
});

// Completion of the script API for the text of the line before the cursor:
// the column where the replaced word starts and the options, or null.
export function scriptCompletions(line: string): { from: number; options: ScriptOption[] } | null {
  const chain = /\bexpect\s*\(.*\)(?:\.[A-Za-z_$][\w$]*)*\.([A-Za-z_$][\w$]*)?$/.exec(line);
  if (chain) {
    const word = chain[1] ?? "";
    const options: ScriptOption[] = [
      ...chainWords.map((w) => ({ label: w, type: "property" as const, info: "chain" })),
      ...assertionWords.map((w) => ({ label: w, type: "property" as const, info: "assertion" })),
      ...assertionFns.map(([w, detail]) => ({ label: w, type: "method" as const, detail })),
    ];
    return { from: line.length - word.length, options };
  }
  const dotted = /(^|[^\w$.])((?:[A-Za-z_$][\w$]*\.)+)([A-Za-z_$][\w$]*)?$/.exec(line);
  if (dotted) {
    const names = dotted[2].split(".").filter(Boolean);
    let level: Record<string, Entry> | undefined = completionTree;
    for (const name of names) {
      const entry: Entry | undefined = level?.[name];
      level = entry?.children;
      if (!level) return null;
    }
    const word = dotted[3] ?? "";
    return { from: line.length - word.length, options: Object.entries(level).map(([k, e]) => optionOf(k, e)) };
  }
  const ident = /(^|[^\w$.])([A-Za-z_$][\w$]*)$/.exec(line);
  if (!ident) return null;
  return { from: line.length - ident[2].length, options: Object.entries(completionTree).map(([k, e]) => optionOf(k, e)) };
}

// ------------------------------------------------------------ tallies

export function testTally(tests: { passed: boolean; skipped: boolean }[]) {
  const skipped = tests.filter((t) => t.skipped).length;
  const passed = tests.filter((t) => t.passed && !t.skipped).length;
  return { passed, skipped, failed: tests.length - passed - skipped, total: tests.length - skipped };
}

export function scriptFailure(e: { script: string; line: number | null; message: string }): string {
  return `${e.script} failed${e.line ? ` at line ${e.line}` : ""}: ${e.message}`;
}

export const hasScripts = (s: { preRequest?: string; postResponse?: string } | undefined) => !!(s?.preRequest?.trim() || s?.postResponse?.trim());

// ------------------------------------------------------------ settings

// A number field of the settings: empty stores nothing; otherwise the whole
// part, at least `min` (not a number counts as 0).
export function settingsNumber(text: string, min = 0): number | undefined {
  if (text.trim() === "") return undefined;
  const n = Math.trunc(Number(text));
  return Math.max(min, Number.isFinite(n) ? n : 0);
}

// Sets one key of the settings record; undefined removes it.
export function withSetting<K extends keyof RequestSettings>(
  settings: RequestSettings | undefined,
  key: K,
  value: RequestSettings[K] | undefined,
): RequestSettings | undefined {
  const next: RequestSettings = { ...settings };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return Object.keys(next).length ? next : undefined;
}

export const defaultStream = { maxEvents: 100, timeoutMs: 10000 };

// ------------------------------------------------------------ message scripts

export const matchers: { id: NonNullable<MessageScript["match"]>; label: string; placeholder: string }[] = [
  { id: "any", label: "any message", placeholder: "" },
  { id: "contains", label: "contains", placeholder: "welcome" },
  { id: "exact", label: "is exactly", placeholder: "pong" },
  { id: "regex", label: "matches regex", placeholder: "^ack:\\d+$" },
  { id: "json", label: "JSON where", placeholder: '$.type == "welcome"' },
];

export const directions: [NonNullable<MessageScript["direction"]>, string][] = [
  ["received", "Received"],
  ["sent", "Sent"],
  ["both", "Sent or received"],
];

// A message script reduced to what differs from the defaults.
export function storedMessageScript(s: MessageScript, socketio: boolean): MessageScript {
  const out: MessageScript = { script: s.script };
  if (s.name && s.name.trim() !== "") out.name = s.name;
  if (s.direction && s.direction !== "received") out.direction = s.direction;
  if (socketio && s.event && s.event.trim() !== "") out.event = s.event;
  if (s.match && s.match !== "any") out.match = s.match;
  if (s.pattern) out.pattern = s.pattern;
  if (s.enabled === false) out.enabled = false;
  return out;
}

export function messageScriptTitle(s: MessageScript): string {
  if (s.name && s.name.trim() !== "") return s.name.trim();
  const d = s.direction ?? "received";
  const p = s.pattern ?? "";
  const m = s.match ?? "any";
  const loose = m === "any" || (m === "contains" && p === "");
  let subject: string;
  if (s.event && s.event.trim() !== "") {
    subject = `the ${d === "sent" ? "sent event" : "event"} "${s.event}"`;
    if (!loose) {
      subject +=
        m === "contains"
          ? ` with arguments containing "${p}"`
          : m === "exact"
            ? ` with arguments exactly ${p}`
            : m === "regex"
              ? ` with arguments matching /${p}/`
              : ` with arguments where ${p.trim()}`;
    }
  } else {
    const noun = d === "sent" ? "sent message" : "message";
    subject = loose
      ? `any ${noun}`
      : m === "contains"
        ? `a ${noun} containing "${p}"`
        : m === "exact"
          ? `the ${noun} "${p}"`
          : m === "regex"
            ? `a ${noun} matching /${p}/`
            : `a JSON ${noun} where ${p.trim()}`;
  }
  return `On ${subject}${d === "both" ? " (sent or received)" : ""}`;
}

export const newMessageScript = (): MessageScript => ({
  script: 'pm.test("Got a message", () => {\n  pm.expect(pm.message.text()).to.not.be.empty;\n});\n',
});
