// The program's own help: the quick start, one topic per feature and the
// keyboard shortcuts, as data for the help pane and the docs tab. In every
// text, [mod+N] is a key combination and `x` is code.

export interface HelpTopic {
  id: string;
  group: string;
  title: string;
  tagline: string;
  image: string;
  intro: string;
  features: string[];
  tryIt: string[];
  tip?: string;
}

export const quickStart = [
  "Create a workspace, or open a folder you already have. It's a folder of YAML files you can commit to Git.",
  "Press [mod+N] for a new request, paste a URL, and press [mod+Enter] to send it.",
  "Press [mod+S] to save it into your collection, and [mod+E] to add environments such as Local or Staging.",
];

export const shortcuts: [string, string][] = [
  ["mod+N", "New request"],
  ["mod+Enter", "Send / connect / start"],
  ["mod+S", "Save"],
  ["mod+W", "Close tab"],
  ["mod+K", "Find anything"],
  ["mod+E", "Environments"],
  ["mod+J", "Console"],
  ["mod+L", "Jump to the URL"],
  ["mod+,", "Settings"],
  ["Ctrl+Tab", "Next tab"],
  ["mod++", "Zoom in"],
  ["mod+-", "Zoom out"],
  ["mod+0", "Reset zoom"],
];

const topic = (id: string, group: string, title: string, tagline: string, intro: string, features: string[], tryIt: string[], tip?: string): HelpTopic => ({
  id,
  group,
  title,
  tagline,
  image: `docs-${id === "scenarios" ? "runner" : id}`,
  intro,
  features,
  tryIt,
  ...(tip ? { tip } : {}),
});

export const helpTopics: HelpTopic[] = [
  topic(
    "academy",
    "Learn",
    "Training Bootcamp",
    "Learn networks and APIs hands-on, from zero to load testing.",
    "A built-in course of 17 units: short readings, labs against practice servers that run on this computer, and quick checks.",
    [
      'Hints and "Do it for me" when a lab step is stuck',
      "Experience points, levels, badges and a graduation certificate",
      "Its own course workspace, which can't be deleted and can be reset",
    ],
    ["Open the course from the start screen", "Start the first lab and follow the guide beside your tabs"],
    "Already know a unit? Take its test-out quiz to skip ahead.",
  ),
  topic(
    "requests",
    "Build & send",
    "HTTP requests",
    "Craft any call and see exactly what happened on the wire.",
    "Any method and URL, with params kept in sync with the address bar, path variables and every body type.",
    [
      "HTTP/1.1, HTTP/2 and HTTP/3, time-outs, redirects and TLS checks per request",
      "Response views with JSONPath, jq and XPath filters",
      "Saved examples and Markdown docs with diagrams",
      "The timing waterfall and the console",
      "Save responses, copy as cURL or as code in 16 languages",
    ],
    ["Press [mod+N], paste a URL and press [mod+Enter]", "Filter a JSON response with `$.items[*].name`"],
    "Hover a {{variable}} to see its value and where it comes from.",
  ),
  topic(
    "mcp",
    "Build & send",
    "MCP: test AI tools",
    "See what AI agents see: call, test and mock MCP servers.",
    "Connect to MCP servers over Streamable HTTP, HTTP+SSE or a program started for you.",
    [
      "Pick tools, resources and prompts and see results as AI apps see them",
      "The message log, tests and command-line runs",
      "MCP servers of your own",
      "A program runs only after you allowed that exact command, folder and environment",
    ],
    ["Create an MCP request and connect to a server"],
  ),
  topic(
    "graphql",
    "Build & send",
    "GraphQL",
    "Queries that know your schema.",
    "The schema is fetched with the request's auth, so completion and inline errors work as you type.",
    ["Variables and the operation picker", "The schema explorer and prettifying", "Subscriptions over WebSocket (both protocols) or SSE"],
    ["Create a GraphQL request and press [mod+Enter]"],
  ),
  topic(
    "grpc",
    "Build & send",
    "gRPC",
    "Call services by reflection or `.proto` files: unary and streaming.",
    "Call any service by server reflection or from your .proto files, with all four call kinds.",
    [
      "Saved messages and On connect steps",
      "Stream a file or the microphone into a field such as `audioContent`",
      "Runs and agents, metadata and statuses, TLS and OAuth 2.0",
    ],
    ["Create a gRPC request and load the services by reflection"],
  ),
  topic(
    "realtime",
    "Build & send",
    "WebSocket, Socket.IO, SSE, TCP, UDP & MQTT",
    "Talk to live connections and watch every message.",
    "Every live connection shows a log of what went each way.",
    [
      "Repeated sends, pings and On connect steps",
      "Filters, export and message views",
      "Before connecting and On message scripts",
      "File and microphone streaming, Socket.IO events, MQTT topics",
      "DNS queries",
    ],
    ["Create a WebSocket request, connect and send a message"],
  ),
  topic(
    "variables",
    "Organize",
    "Environments, variables & secrets",
    "One request, many environments, without leaking secrets into Git.",
    "Environments live in the left rail and the title bar; the active one has a tick.",
    ["170 dynamic values", "Secret variables kept on this computer, never in workspace files", "Values set by scripts"],
    ["Press [mod+E] and add an environment called Local"],
    "A host that doesn't resolve is often an undefined variable: look for it in red.",
  ),
  topic(
    "auth",
    "Organize",
    "Auth",
    "Set it once on a folder; every request inside inherits it.",
    "Auth is inherited from the collection to its folders to their requests.",
    [
      "Basic, Bearer and API key",
      "OAuth 2.0 grants",
      "AWS Signature v4, OAuth 1.0, JWT, Hawk, Akamai EdgeGrid and Atlassian ASAP",
      "Digest and NTLM, certificates and proxies",
    ],
    ["Open a folder's settings and set its auth"],
  ),
  topic(
    "scripts",
    "Test",
    "Scripts & tests",
    "Postman-compatible JavaScript before and after every request.",
    "Pre-request and post-response scripts with the pm API.",
    [
      "Tests and assertions",
      "Send requests from scripts",
      "The visualizer and built-in libraries",
      "The older postman API",
      "Message scripts for WebSocket and Socket.IO",
      "Imported collections keep their scripts",
    ],
    ['Add `pm.test("ok", () => pm.response.to.have.status(200))` after a request'],
    "A misspelt assertion chain fails the test instead of passing quietly.",
  ),
  topic(
    "runner",
    "Test",
    "Collection runner",
    "Run a whole folder end to end, with data files and reports.",
    "Order and select requests, set iterations, a delay and data files.",
    ['"Repeat until" polling and event streams', "WebSocket and gRPC in runs", "Result details and stopping at the first failure", "JSON and JUnit export"],
    ["Right-click a folder and run it"],
  ),
  topic(
    "scenarios",
    "Test",
    "Scenarios",
    "Chain saved requests into a flow: pass values on, check, branch and loop.",
    "Steps from saved requests, with outputs passed on as inputs.",
    [
      "Checks, flow steps and utility steps",
      "Partial runs and scenario-own values",
      'Data files and "Always at the end"',
      "Folders and moving, docs and command-line runs",
    ],
    ["Create a scenario and drag two requests into it"],
    'A value starting with "=" is computed.',
  ),
  topic(
    "load",
    "Test",
    "Load testing",
    "Find the breaking point before your users do.",
    "Virtual users or an arrival rate, in stages, against weighted targets.",
    [
      "Think time, warm-up and keep-alive",
      "Live metrics and thresholds that can stop a run early",
      "Data files and captures",
      "Timing of every phase",
      "Run history, reports and comparison",
    ],
    ["Create a load test from a saved request and start it"],
    "Hosts outside this computer need a confirmation first.",
  ),
  topic(
    "servers",
    "Simulate",
    "Mock servers & servers",
    "Stand in for backends that don't exist yet.",
    "Mock APIs from a folder, an OpenAPI file or a response, and other kinds of servers.",
    [
      "Route templates and answer sequences",
      "The relay and its faults",
      "Live traffic",
      "WebSocket and Socket.IO rules, MCP servers",
      "Background running, saved in the workspace",
      "Busy ports",
    ],
    ["Create a mock server from a folder and start it"],
    "Echo the request in a mock body with its templates.",
  ),
  topic(
    "tools",
    "Inspect",
    "Tools",
    "A pocket toolkit for when something's off.",
    "Eleven tools, each in a tab of its own.",
    [
      "TLS inspector and certificate decoder",
      "DNS lookup, port check and ping",
      "Network interfaces and HTTP/3 check",
      "Encoders, JSON compare, filter playground and regex tester",
    ],
    ["Open Tools in the left rail and inspect a server's TLS"],
  ),
  topic(
    "import",
    "Organize",
    "Import & export",
    "Bring your collections; take your requests anywhere.",
    "The API catalog, Postman collections and environments, OpenAPI and Swagger from a file, a drop or a URL.",
    [
      "Google Discovery and AWS models",
      "Path parameters turned into variables",
      "Spec conformance tests and updating from a changed spec",
      "Paste cURL commands, copy as code",
    ],
    ["Paste a cURL command into the address bar"],
    "The imported spec is kept so a changed one can be compared.",
  ),
  topic(
    "workspace",
    "Organize",
    "Workspaces, Git & history",
    "Your collection is a folder of YAML: review it, diff it, share it.",
    "A workspace is a folder of YAML files laid out like your collection.",
    [
      "Secrets stay out of workspace files",
      "Searchable history and the cookie jar",
      "Tabs come back after a restart",
      "The only connection made on its own is the update check, which sends nothing about you",
    ],
    ["Commit your workspace folder to Git"],
  ),
  topic(
    "cli",
    "Automate",
    "Command line & CI",
    "The same engine in your terminal and your pipelines.",
    "Everything runs from the `tavrel` command too.",
    [
      "`tavrel run` and `tavrel run --scenario`",
      "`tavrel load`, `tavrel serve` and `tavrel mcp`, with their main options",
      "Install only the command on CI machines",
    ],
    ["Run `tavrel run ./my-workspace` in a terminal"],
    "Put the command on your PATH from Settings.",
  ),
  topic(
    "agents",
    "Automate",
    "AI agents",
    "Let Claude Code, Codex or Gemini drive Tavrel while you watch.",
    "Connect a coding agent once; it can send requests, run servers and scenarios and open connections.",
    ["Actions that change things ask you first", "The agents panel and follow mode", "Secret values are masked"],
    ["Open AI agents in the left rail and connect one"],
  ),
];

export type HelpSpan = { text: string } | { code: string } | { keys: string[] };

// Splits a help text into plain text, code and key combinations.
export function helpSpans(text: string): HelpSpan[] {
  const out: HelpSpan[] = [];
  const re = /\[([^\]\s]+)\]|`([^`]+)`/g;
  let at = 0;
  for (const m of text.matchAll(re)) {
    if (m.index! > at) out.push({ text: text.slice(at, m.index) });
    if (m[1] !== undefined) out.push({ keys: splitKeys(m[1]) });
    else out.push({ code: m[2]! });
    at = m.index! + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at) });
  return out;
}

// "mod++" is mod and "+": a "+" at the end stays a key.
export function splitKeys(combo: string): string[] {
  const trailingPlus = combo.endsWith("+");
  const body = trailingPlus ? combo.slice(0, -1) : combo;
  const keys = body.split("+").filter((k) => k !== "");
  if (trailingPlus) keys.push("+");
  return keys;
}

export function keyLabel(key: string, mac: boolean): string {
  if (key.toLowerCase() === "mod") return mac ? "⌘" : "Ctrl";
  if (key === "Enter" && mac) return "↩";
  return key;
}
