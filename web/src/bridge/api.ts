import type * as wire from "../wire/generated";
import { callRpc } from "./rpc";

// The named back-end calls of the screens. Each builds its params object in a
// fixed member order and returns the rpc promise. The method names, and their
// params and result types, come from the back end's method table
// (wire.RpcMethods): a name it lacks, or params of another type, do not compile.
type Obj = Record<string, unknown>;
type Methods = wire.RpcMethods;
export type RpcMethod = keyof Methods;
export type RpcParams<M extends RpcMethod> = Methods[M]["params"];
export type RpcResult<M extends RpcMethod> = Methods[M]["result"];
// Params that may all be left out may be left out whole.
type ParamsArg<M extends RpcMethod> = {} extends RpcParams<M> ? [params?: RpcParams<M>] : [params: RpcParams<M>];
const rpc = <M extends RpcMethod>(method: M, ...params: ParamsArg<M>) => callRpc<RpcResult<M>>(method, params[0] ?? {});

export const apiClient = {
  // app and settings
  appInfo: () => rpc("app.info"),
  getSettings: () => rpc("settings.get"),
  saveSettings: (settings: wire.Settings) => rpc("settings.save", { settings } satisfies wire.SettingsSaveParams),

  // workspace
  recentWorkspaces: () => rpc("workspace.recent"),
  removeRecent: (path: string) => rpc("workspace.removeRecent", { path } satisfies wire.PathParam),
  createWorkspace: (path: string, name: string) => rpc("workspace.create", { path, name } satisfies wire.WorkspaceCreateParams),
  openWorkspace: (path: string) => rpc("workspace.open", { path } satisfies wire.PathParam),
  currentWorkspace: () => rpc("workspace.current"),
  reloadWorkspace: () => rpc("workspace.reload"),
  closeWorkspace: () => rpc("workspace.close"),
  tree: () => rpc("workspace.tree"),
  saveWorkspaceMeta: (meta: unknown) => rpc("workspace.saveMeta", { meta }),

  // requests, folders, items
  readRequest: (path: string) => rpc("request.read", { path } satisfies wire.PathParam),
  saveRequest: (path: string, request: wire.Request) => rpc("request.save", { path, request } satisfies wire.RequestSaveParams),
  createRequest: (parent: string, request: wire.Request) => rpc("request.create", { parent, request } satisfies wire.RequestCreateParams),
  createFolder: (parent: string, name: string) => rpc("folder.create", { parent, name } satisfies wire.FolderCreateParams),
  readFolder: (path: string) => rpc("folder.read", { path } satisfies wire.PathParam),
  saveFolder: (path: string, meta: unknown) => rpc("folder.save", { path, meta }),
  renameItem: (path: string, name: string) => rpc("item.rename", { path, name } satisfies wire.ItemRenameParams),
  deleteItem: (path: string) => rpc("item.delete", { path } satisfies wire.PathParam),
  duplicateItem: (path: string) => rpc("item.duplicate", { path } satisfies wire.PathParam),
  moveItem: (path: string, parent: string, index: number | null) => rpc("item.move", { path, parent, index } satisfies wire.ItemMoveParams),

  // environments and variables
  listEnvironments: () => rpc("env.list"),
  createEnvironment: (environment: wire.Environment) => rpc("env.create", { environment } satisfies wire.EnvCreateParams),
  saveEnvironment: (id: string, environment: wire.Environment) => rpc("env.save", { id, environment } satisfies wire.EnvSaveParams),
  deleteEnvironment: (id: string) => rpc("env.delete", { id } satisfies wire.EnvDeleteParams),
  setActiveEnvironment: (id: string | null) => rpc("env.setActive", { id } satisfies wire.EnvSetActiveParams),
  variables: () => rpc("vars.list"),
  renderVariables: (text: string) => rpc("vars.render", { text } satisfies wire.VarsRenderParams),
  localValues: () => rpc("vars.local"),
  clearLocalValues: (scope: string, environmentId: string | null, key: string | null) =>
    rpc("vars.clearLocal", { scope, environmentId, key } satisfies wire.ClearLocalParams),

  // http and responses
  send: (requestId: string, request: wire.Request, path: string | null, options: { standalone?: boolean } = {}) =>
    rpc("http.send", { requestId, request, path, standalone: options.standalone ?? false } satisfies wire.SendParams),
  cancel: (requestId: string) => rpc("http.cancel", { requestId } satisfies wire.HttpCancelParams),
  saveResponse: (responseId: string, path: string) => rpc("response.save", { responseId, path } satisfies wire.ResponseSaveParams),
  responseText: (responseId: string, pretty = false) => rpc("response.text", { responseId, pretty } satisfies wire.ResponseTextParams),
  filterResponse: (responseId: string, language: wire.ResponseFilterParams["language"], expression: string) =>
    rpc("response.filter", { responseId, language, expression }),
  filterText: (text: string, language: wire.ResponseFilterParams["language"], expression: string) => rpc("response.filter", { text, language, expression }),

  // live connections
  wsConnect: (connId: string, request: unknown, path: string | null) => rpc("ws.connect", { connId, request, path }),
  wsSend: (connId: string, message: unknown) => rpc("ws.send", { connId, message }),
  wsClose: (connId: string, code = 1000, reason = "") => rpc("ws.close", { connId, code, reason }),
  wsRepeat: (connId: string, message: unknown, everyMs: number) => rpc("ws.repeat", { connId, message, everyMs }),
  wsStopRepeat: (connId: string) => rpc("ws.stopRepeat", { connId }),
  sseConnect: (connId: string, request: unknown, path: string | null) => rpc("sse.connect", { connId, request, path }),
  sseClose: (connId: string) => rpc("sse.close", { connId } satisfies wire.SseCloseParams),
  socketConnect: (connId: string, request: unknown, path: string | null) => rpc("socket.connect", { connId, request, path }),
  socketSend: (connId: string, message: unknown) => rpc("socket.send", { connId, message }),
  socketClose: (connId: string) => rpc("socket.close", { connId }),
  socketRepeat: (connId: string, message: unknown, everyMs: number) => rpc("socket.repeat", { connId, message, everyMs }),
  socketStopRepeat: (connId: string) => rpc("socket.stopRepeat", { connId }),
  fileStreamInfo: (path: string) => rpc("fileStream.info", { path } satisfies wire.PathParam),
  fileStreamStart: (record: Obj) => rpc("fileStream.start", record),
  fileStreamStop: (connId: string) => rpc("fileStream.stop", { connId }),
  saveFile: (path: string, content: { text: string } | { base64: string }) => rpc("file.save", { path, ...content } satisfies wire.FileSaveParams),

  // other request kinds
  dnsQuery: (requestId: string, request: unknown, path: string | null) => rpc("dns.query", { requestId, request, path }),
  graphqlSchema: (request: unknown, path: string | null, refresh = false) => rpc("graphql.schema", { request, path, refresh }),
  grpcDescribe: (request: unknown, path: string | null, refresh = false) => rpc("grpc.describe", { request, path, refresh }),
  grpcInvoke: (requestId: string, request: unknown, path: string | null) => rpc("grpc.invoke", { requestId, request, path }),
  grpcStart: (sessionId: string, requestId: string, request: unknown, path: string | null) => rpc("grpc.start", { sessionId, requestId, request, path }),
  grpcSend: (sessionId: string, message: unknown) => rpc("grpc.send", { sessionId, message }),
  grpcEnd: (sessionId: string) => rpc("grpc.end", { sessionId }),
  grpcCancel: (sessionId: string) => rpc("grpc.cancel", { sessionId }),
  mcpConnect: (connId: string, request: unknown, path: string | null) => rpc("mcp.connect", { connId, request, path }),
  mcpCatalog: (connId: string) => rpc("mcp.catalog", { connId }),
  mcpClose: (connId: string) => rpc("mcp.close", { connId }),
  mcpProgram: (request: unknown, path: string | null) => rpc("mcp.program", { request, path }),
  mcpTrust: (request: unknown, path: string | null) => rpc("mcp.trust", { request, path }),

  // servers and mocks
  servers: () => rpc("server.list"),
  readServer: (id: string) => rpc("server.read", { id } satisfies wire.IdParam),
  createServer: (server: unknown) => rpc("server.create", { server }),
  saveServer: (id: string, server: unknown) => rpc("server.save", { id, server }),
  duplicateServer: (id: string) => rpc("server.duplicate", { id }),
  deleteServer: (id: string) => rpc("server.delete", { id }),
  reorderServers: (ids: string[]) => rpc("server.reorder", { ids }),
  startServer: (id: string, server: unknown) => rpc("server.start", { id, server }),
  autoStartServers: () => rpc("server.autoStart"),
  stopServer: (runId: string) => rpc("server.stop", { runId }),
  stopAllServers: () => rpc("server.stopAll"),
  runningServers: () => rpc("server.running"),
  updateServer: (runId: string, server: unknown) => rpc("server.update", { runId, server }),
  serverSend: (runId: string, conn: unknown, message: unknown) => rpc("server.send", { runId, conn, message }),
  serverDisconnect: (runId: string, conn: unknown) => rpc("server.disconnect", { runId, conn }),
  serverLog: (runId: string) => rpc("server.log", { runId } satisfies wire.RunParam),
  clearServerLog: (runId: string) => rpc("server.clearLog", { runId }),
  mockFromFolder: (folder: string, name: string) => rpc("mock.fromFolder", { folder, name }),
  mockFromOpenApi: (source: Obj, name: string) => rpc("mock.fromOpenApi", { ...source, name }),
  mockAddRoute: (serverId: string, route: unknown) => rpc("mock.addRoute", { serverId, route }),

  // load tests
  loadTests: () => rpc("load.list"),
  readLoadTest: (id: string) => rpc("load.read", { id } satisfies wire.IdParam),
  createLoadTest: (test: unknown) => rpc("load.create", { test }),
  saveLoadTest: (id: string, test: unknown) => rpc("load.save", { id, test }),
  duplicateLoadTest: (id: string) => rpc("load.duplicate", { id }),
  deleteLoadTest: (id: string) => rpc("load.delete", { id }),
  reorderLoadTests: (ids: string[]) => rpc("load.reorder", { ids }),
  startLoadTest: (id: string, test: unknown, confirmed = false) => rpc("load.start", { id, test, confirmed }),
  stopLoadTest: (runId: string) => rpc("load.stop", { runId }),
  activeLoadTest: () => rpc("load.active"),
  loadRuns: (id: string) => rpc("load.runs", { id }),
  loadRun: (id: string, runId: string) => rpc("load.run", { id, runId }),
  deleteLoadRun: (id: string, runId: string) => rpc("load.deleteRun", { id, runId }),
  exportLoadRun: (id: string, runId: string, path: string, format: string) => rpc("load.export", { id, runId, path, format }),

  // runner and scenarios
  startRun: (record: wire.RunnerStartParams) => rpc("runner.start", record),
  stopRun: (runId: string) => rpc("runner.stop", { runId } satisfies wire.RunnerStopParams),
  previewRunData: (dataFile: string) => rpc("runner.preview", { dataFile } satisfies wire.RunnerPreviewParams),
  exportRun: (runId: string, path: string, format: "junit" | "json") => rpc("runner.export", { runId, path, format } satisfies wire.RunnerExportParams),
  runDetails: (runId: string, seq: number) => rpc("runner.details", { runId, seq } satisfies wire.RunnerDetailsParams),
  scenarios: () => rpc("scenario.list"),
  readScenario: (id: string) => rpc("scenario.read", { id }),
  createScenario: (scenario: unknown, folder = "") => rpc("scenario.create", { scenario, folder }),
  saveScenario: (id: string, scenario: unknown) => rpc("scenario.save", { id, scenario }),
  duplicateScenario: (id: string) => rpc("scenario.duplicate", { id }),
  deleteScenario: (id: string) => rpc("scenario.delete", { id }),
  createScenarioFolder: (parent: string, name: string) => rpc("scenario.createFolder", { parent, name }),
  renameScenarioFolder: (id: string, name: string) => rpc("scenario.renameFolder", { id, name }),
  deleteScenarioFolder: (id: string) => rpc("scenario.deleteFolder", { id }),
  moveScenario: (id: string, folder: string, parent: string, index: number | null) => rpc("scenario.move", { id, folder, parent, index }),
  runScenario: (id: string, scenario: unknown, options: Obj = {}) => rpc("scenario.run", { id, scenario, ...options }),
  answerScenario: (runId: string, value: unknown) => rpc("scenario.answer", { runId, value }),
  scenarioValues: (id: string) => rpc("scenario.values", { id }),
  clearScenarioValues: (id: string, key: string | null) => rpc("scenario.clearValues", { id, key }),

  // console and tools
  consoleList: () => rpc("console.list"),
  consoleDetails: (id: number) => rpc("console.details", { id } satisfies wire.ConsoleDetailsParams),
  consoleClear: () => rpc("console.clear"),
  tlsInspect: (host: string, sni: string | null, runId: string) => rpc("tools.tlsInspect", { host, sni, runId }),
  portCheck: (runId: string, host: string, ports: unknown, timeoutMs: number) => rpc("tools.portCheck", { runId, host, ports, timeoutMs }),
  ping: (runId: string, host: string, count: number, intervalMs: number, mode: string, port: number | null) =>
    rpc("tools.ping", { runId, host, count, intervalMs, mode, port }),
  netInterfaces: () => rpc("tools.interfaces"),
  cancelTool: (runId: string) => rpc("tools.cancel", { runId }),
  jsonDiff: (left: string, right: string, ignoreArrayOrder: boolean) => rpc("tools.jsonDiff", { left, right, ignoreArrayOrder }),
  regexTest: (pattern: string, flags: Obj, text: string) => rpc("tools.regexTest", { pattern, flags, text }),
  certDecode: (record: Obj) => rpc("tools.certDecode", record),
  recentResponses: () => rpc("tools.recentResponses"),
  recentResponse: (historyId: number) => rpc("tools.recentResponse", { historyId } satisfies wire.HistoryIdParam),

  // OAuth 2.0, history, cookies
  oauthGetToken: (auth: unknown, path: string | null) => rpc("oauth2.getToken", { auth, path }),
  oauthStatus: (auth: unknown, path: string | null) => rpc("oauth2.status", { auth, path }),
  oauthClear: (auth: unknown, path: string | null) => rpc("oauth2.clear", { auth, path }),
  history: (search: string, limit = 300, offset = 0) => rpc("history.list", { search, limit, offset } satisfies wire.HistoryListParams),
  deleteHistory: (id: number) => rpc("history.delete", { id } satisfies wire.HistoryDeleteParams),
  clearHistory: () => rpc("history.clear"),
  cookies: () => rpc("cookies.list"),
  deleteCookie: (cookie: { domain: string; path: string; name: string }) =>
    rpc("cookies.delete", { domain: cookie.domain, path: cookie.path, name: cookie.name }),
  clearCookies: () => rpc("cookies.clear"),

  // import, catalog, export
  importCurl: (text: string) => rpc("import.curl", { text }),
  importFile: (path: string, parent: string, baseUrl: string | null) => rpc("import.file", { path, parent, baseUrl }),
  importText: (text: string, parent: string, baseUrl: string | null) => rpc("import.file", { text, parent, baseUrl }),
  importUrl: (url: string, parent: string, baseUrl: string | null) => rpc("import.url", { url, parent, baseUrl }),
  specUpdate: (folder: string, options: Obj, apply: boolean) => rpc(apply ? "import.update" : "import.updatePreview", { folder, ...options }),
  catalogList: () => rpc("catalog.list"),
  catalogPreview: (id: string) => rpc("catalog.preview", { id }),
  catalogImport: (id: string, parent: string, groups: unknown) => rpc("catalog.import", { id, parent, groups }),
  exportCurl: (request: unknown, path: string | null, flavor: string, resolveVariables: boolean) =>
    rpc("export.curl", { request, path, flavor, resolveVariables }),
  exportSnippet: (request: unknown, path: string | null, language: string, resolveVariables: boolean) =>
    rpc("export.snippet", { request, path, language, resolveVariables }),

  // any method by name (course, agents, installing the command)
  call: <M extends RpcMethod>(method: M, ...params: ParamsArg<M>) => rpc(method, ...params),
};

export type ApiClient = typeof apiClient;
