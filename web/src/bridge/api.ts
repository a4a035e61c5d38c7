import type * as wire from "../wire/generated";
import { callRpc } from "./rpc";

// The named back-end calls of the screens. Each builds its params object in a
// fixed member order and returns the rpc promise. The method names, and their
// params and result types, come from the back end's method table
// (wire.RpcMethods): a name it lacks, or params of another type, do not compile.
type Methods = wire.RpcMethods;
export type RpcMethod = keyof Methods;
export type RpcParams<M extends RpcMethod> = Methods[M]["params"];
export type RpcResult<M extends RpcMethod> = Methods[M]["result"];
// Params that may all be left out may be left out whole.
type ParamsArg<M extends RpcMethod> = {} extends RpcParams<M> ? [params?: RpcParams<M>] : [params: RpcParams<M>];
const rpc = <M extends RpcMethod>(method: M, ...params: ParamsArg<M>) => callRpc<RpcResult<M>>(method, params[0] ?? {});
// What the editors save, start and run is their draft of a record (a load test, a server, a
// route, a scenario): the members they left out the back end reads as their defaults. The draft
// goes out as the record it stands for.
const asSent = <T>(draft: object) => draft as T;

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
  saveWorkspaceMeta: (meta: wire.WorkspaceMeta) => rpc("workspace.saveMeta", { meta } satisfies wire.WorkspaceSaveMetaParams),

  // requests, folders, items
  readRequest: (path: string) => rpc("request.read", { path } satisfies wire.PathParam),
  saveRequest: (path: string, request: wire.Request) => rpc("request.save", { path, request } satisfies wire.RequestSaveParams),
  createRequest: (parent: string, request: wire.Request) => rpc("request.create", { parent, request } satisfies wire.RequestCreateParams),
  createFolder: (parent: string, name: string) => rpc("folder.create", { parent, name } satisfies wire.FolderCreateParams),
  readFolder: (path: string) => rpc("folder.read", { path } satisfies wire.PathParam),
  saveFolder: (path: string, meta: wire.FolderMeta) => rpc("folder.save", { path, meta } satisfies wire.FolderSaveParams),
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
  wsConnect: (connId: string, request: wire.Request, path: string | null) => rpc("ws.connect", { connId, request, path } satisfies wire.ConnectParams),
  wsSend: (connId: string, message: wire.WsOutgoing) => rpc("ws.send", { connId, message } satisfies wire.WsSendParams),
  wsClose: (connId: string, code = 1000, reason = "") => rpc("ws.close", { connId, code, reason } satisfies wire.WsCloseParams),
  wsRepeat: (connId: string, message: wire.SavedMessage, everyMs: number) => rpc("ws.repeat", { connId, message, everyMs } satisfies wire.WsRepeatParams),
  wsStopRepeat: (connId: string) => rpc("ws.stopRepeat", { connId } satisfies wire.WsConnParam),
  sseConnect: (connId: string, request: wire.Request, path: string | null) => rpc("sse.connect", { connId, request, path } satisfies wire.StreamParams),
  sseClose: (connId: string) => rpc("sse.close", { connId } satisfies wire.SseCloseParams),
  socketConnect: (connId: string, request: wire.Request, path: string | null) => rpc("socket.connect", { connId, request, path } satisfies wire.ConnectParams),
  socketSend: (connId: string, message: wire.SocketOutgoing) => rpc("socket.send", { connId, message } satisfies wire.SocketSendParams),
  socketClose: (connId: string) => rpc("socket.close", { connId } satisfies wire.ConnParam),
  socketRepeat: (connId: string, message: wire.SavedMessage, everyMs: number) =>
    rpc("socket.repeat", { connId, message, everyMs } satisfies wire.SocketRepeatParams),
  socketStopRepeat: (connId: string) => rpc("socket.stopRepeat", { connId } satisfies wire.ConnParam),
  fileStreamInfo: (path: string) => rpc("fileStream.info", { path } satisfies wire.PathParam),
  fileStreamStart: (record: wire.FileStreamStartParams) => rpc("fileStream.start", record),
  fileStreamStop: (connId: string) => rpc("fileStream.stop", { connId } satisfies wire.ConnParam),
  saveFile: (path: string, content: { text: string } | { base64: string }) => rpc("file.save", { path, ...content } satisfies wire.FileSaveParams),

  // other request kinds
  // The saved path goes along as with the other request kinds; the query passes it over.
  dnsQuery: (requestId: string, request: wire.Request, path: string | null) => {
    const params: wire.DnsQueryParams & { path: string | null } = { requestId, request, path };
    return rpc("dns.query", params);
  },
  graphqlSchema: (request: wire.Request, path: string | null, refresh = false) =>
    rpc("graphql.schema", { request, path, refresh } satisfies wire.GraphqlSchemaParams),
  grpcDescribe: (request: wire.Request, path: string | null, refresh = false) =>
    rpc("grpc.describe", { request, path, refresh } satisfies wire.GrpcDescribeParams),
  grpcInvoke: (requestId: string, request: wire.Request, path: string | null) =>
    rpc("grpc.invoke", { requestId, request, path } satisfies wire.GrpcInvokeParams),
  grpcStart: (sessionId: string, requestId: string, request: wire.Request, path: string | null) =>
    rpc("grpc.start", { sessionId, requestId, request, path } satisfies wire.GrpcStartParams),
  grpcSend: (sessionId: string, message: string) => rpc("grpc.send", { sessionId, message } satisfies wire.GrpcSendParams),
  grpcEnd: (sessionId: string) => rpc("grpc.end", { sessionId } satisfies wire.GrpcSessionParam),
  grpcCancel: (sessionId: string) => rpc("grpc.cancel", { sessionId } satisfies wire.GrpcSessionParam),
  mcpConnect: (connId: string, request: wire.Request, path: string | null) => rpc("mcp.connect", { connId, request, path } satisfies wire.McpConnectParams),
  mcpCatalog: (connId: string) => rpc("mcp.catalog", { connId } satisfies wire.ConnParam),
  mcpClose: (connId: string) => rpc("mcp.close", { connId } satisfies wire.ConnParam),
  mcpProgram: (request: wire.Request, path: string | null) => rpc("mcp.program", { request, path } satisfies wire.McpRequestParam),
  mcpTrust: (request: wire.Request, path: string | null) => rpc("mcp.trust", { request, path } satisfies wire.McpRequestParam),

  // servers and mocks
  servers: () => rpc("server.list"),
  readServer: (id: string) => rpc("server.read", { id } satisfies wire.ServerIdParam),
  createServer: (server: object) => rpc("server.create", { server: asSent<wire.Server>(server) } satisfies wire.ServerCreateParams),
  saveServer: (id: string, server: object) => rpc("server.save", { id, server: asSent<wire.Server>(server) } satisfies wire.ServerDefinitionParams),
  duplicateServer: (id: string) => rpc("server.duplicate", { id } satisfies wire.ServerIdParam),
  deleteServer: (id: string) => rpc("server.delete", { id } satisfies wire.ServerIdParam),
  reorderServers: (ids: string[]) => rpc("server.reorder", { ids } satisfies wire.ServerReorderParams),
  startServer: (id: string, server: object) => rpc("server.start", { id, server: asSent<wire.Server>(server) } satisfies wire.ServerDefinitionParams),
  autoStartServers: () => rpc("server.autoStart"),
  stopServer: (runId: string) => rpc("server.stop", { runId } satisfies wire.ServerRunParam),
  stopAllServers: () => rpc("server.stopAll"),
  runningServers: () => rpc("server.running"),
  updateServer: (runId: string, server: object) => rpc("server.update", { runId, server: asSent<wire.Server>(server) } satisfies wire.ServerUpdateParams),
  serverSend: (runId: string, conn: number | null, message: unknown) => rpc("server.send", { runId, conn, message } satisfies wire.ServerSendParams),
  serverDisconnect: (runId: string, conn: number) => rpc("server.disconnect", { runId, conn } satisfies wire.ServerDisconnectParams),
  serverLog: (runId: string) => rpc("server.log", { runId } satisfies wire.ServerRunParam),
  clearServerLog: (runId: string) => rpc("server.clearLog", { runId } satisfies wire.ServerRunParam),
  mockFromFolder: (folder: string | null, name: string) => rpc("mock.fromFolder", { folder, name } satisfies wire.MockFromFolderParams),
  mockFromOpenApi: (source: Omit<wire.MockFromOpenApiParams, "name">, name: string) =>
    rpc("mock.fromOpenApi", { ...source, name } satisfies wire.MockFromOpenApiParams),
  mockAddRoute: (serverId: string, route: object) => rpc("mock.addRoute", { serverId, route: asSent<wire.MockRoute>(route) } satisfies wire.MockAddRouteParams),

  // load tests
  loadTests: () => rpc("load.list"),
  readLoadTest: (id: string) => rpc("load.read", { id } satisfies wire.IdParam),
  createLoadTest: (test: object) => rpc("load.create", { test: asSent<wire.LoadTest>(test) } satisfies wire.LoadCreateParams),
  saveLoadTest: (id: string, test: object) => rpc("load.save", { id, test: asSent<wire.LoadTest>(test) } satisfies wire.LoadSaveParams),
  duplicateLoadTest: (id: string) => rpc("load.duplicate", { id } satisfies wire.IdParam),
  deleteLoadTest: (id: string) => rpc("load.delete", { id } satisfies wire.IdParam),
  reorderLoadTests: (ids: string[]) => rpc("load.reorder", { ids } satisfies wire.LoadReorderParams),
  startLoadTest: (id: string, test: object, confirmed = false) =>
    rpc("load.start", { id, test: asSent<wire.LoadTest>(test), confirmed } satisfies wire.LoadStartParams),
  stopLoadTest: (runId: string) => rpc("load.stop", { runId } satisfies wire.RunParam),
  activeLoadTest: () => rpc("load.active"),
  loadRuns: (id: string) => rpc("load.runs", { id } satisfies wire.IdParam),
  loadRun: (id: string, runId: string) => rpc("load.run", { id, runId } satisfies wire.LoadRunParams),
  deleteLoadRun: (id: string, runId: string) => rpc("load.deleteRun", { id, runId } satisfies wire.LoadRunParams),
  exportLoadRun: (id: string, runId: string, path: string, format: string) => rpc("load.export", { id, runId, path, format } satisfies wire.LoadExportParams),

  // runner and scenarios
  startRun: (record: wire.RunnerStartParams) => rpc("runner.start", record),
  stopRun: (runId: string) => rpc("runner.stop", { runId } satisfies wire.RunnerStopParams),
  previewRunData: (dataFile: string) => rpc("runner.preview", { dataFile } satisfies wire.RunnerPreviewParams),
  exportRun: (runId: string, path: string, format: "junit" | "json") => rpc("runner.export", { runId, path, format } satisfies wire.RunnerExportParams),
  runDetails: (runId: string, seq: number) => rpc("runner.details", { runId, seq } satisfies wire.RunnerDetailsParams),
  scenarios: () => rpc("scenario.list"),
  readScenario: (id: string) => rpc("scenario.read", { id } satisfies wire.IdParam),
  createScenario: (scenario: object, folder = "") =>
    rpc("scenario.create", { scenario: asSent<wire.Scenario>(scenario), folder } satisfies wire.ScenarioCreateParams),
  saveScenario: (id: string, scenario: object) => rpc("scenario.save", { id, scenario: asSent<wire.Scenario>(scenario) } satisfies wire.ScenarioSaveParams),
  duplicateScenario: (id: string) => rpc("scenario.duplicate", { id } satisfies wire.IdParam),
  deleteScenario: (id: string) => rpc("scenario.delete", { id } satisfies wire.IdParam),
  createScenarioFolder: (parent: string, name: string) => rpc("scenario.createFolder", { parent, name } satisfies wire.ScenarioCreateFolderParams),
  renameScenarioFolder: (id: string, name: string) => rpc("scenario.renameFolder", { id, name } satisfies wire.ScenarioRenameFolderParams),
  deleteScenarioFolder: (id: string) => rpc("scenario.deleteFolder", { id } satisfies wire.IdParam),
  moveScenario: (id: string, folder: boolean, parent: string, index: number | null) =>
    rpc("scenario.move", { id, folder, parent, index } satisfies wire.ScenarioMoveParams),
  runScenario: (id: string, scenario: object | null, options: Omit<wire.ScenarioStartParams, "id" | "scenario"> = {}) =>
    rpc("scenario.run", { id, scenario: scenario && asSent<wire.Scenario>(scenario), ...options } satisfies wire.ScenarioStartParams),
  answerScenario: (runId: string, value: string | null) => rpc("scenario.answer", { runId, value } satisfies wire.ScenarioAnswerParams),
  scenarioValues: (id: string) => rpc("scenario.values", { id } satisfies wire.IdParam),
  clearScenarioValues: (id: string, key: string | null) => rpc("scenario.clearValues", { id, key } satisfies wire.ScenarioClearValuesParams),

  // console and tools
  consoleList: () => rpc("console.list"),
  consoleDetails: (id: number) => rpc("console.details", { id } satisfies wire.ConsoleDetailsParams),
  consoleClear: () => rpc("console.clear"),
  tlsInspect: (host: string, sni: string | null, runId: string) => rpc("tools.tlsInspect", { host, sni, runId } satisfies wire.TlsInspectParams),
  portCheck: (runId: string, host: string, ports: wire.PortsParam, timeoutMs: number) =>
    rpc("tools.portCheck", { runId, host, ports, timeoutMs } satisfies wire.PortCheckParams),
  ping: (runId: string, host: string, count: number, intervalMs: number, mode: wire.PingParams["mode"], port: number | null) =>
    rpc("tools.ping", { runId, host, count, intervalMs, mode, port } satisfies wire.PingParams),
  netInterfaces: () => rpc("tools.interfaces"),
  cancelTool: (runId: string) => rpc("tools.cancel", { runId } satisfies wire.RunParam),
  jsonDiff: (left: string, right: string, ignoreArrayOrder: boolean) => rpc("tools.jsonDiff", { left, right, ignoreArrayOrder } satisfies wire.JsonDiffParams),
  regexTest: (pattern: string, flags: wire.RegexFlags, text: string) => rpc("tools.regexTest", { pattern, flags, text } satisfies wire.RegexTestParams),
  certDecode: (record: wire.CertDecodeParams) => rpc("tools.certDecode", record),
  recentResponses: () => rpc("tools.recentResponses"),
  recentResponse: (historyId: number) => rpc("tools.recentResponse", { historyId } satisfies wire.HistoryIdParam),

  // OAuth 2.0, history, cookies
  oauthGetToken: (auth: wire.Auth, path: string | null) => rpc("oauth2.getToken", { auth, path } satisfies wire.AuthParams),
  oauthStatus: (auth: wire.Auth, path: string | null) => rpc("oauth2.status", { auth, path } satisfies wire.AuthParams),
  oauthClear: (auth: wire.Auth, path: string | null) => rpc("oauth2.clear", { auth, path } satisfies wire.AuthParams),
  history: (search: string, limit = 300, offset = 0) => rpc("history.list", { search, limit, offset } satisfies wire.HistoryListParams),
  deleteHistory: (id: number) => rpc("history.delete", { id } satisfies wire.HistoryDeleteParams),
  clearHistory: () => rpc("history.clear"),
  cookies: () => rpc("cookies.list"),
  deleteCookie: (cookie: { domain: string; path: string; name: string }) =>
    rpc("cookies.delete", { domain: cookie.domain, path: cookie.path, name: cookie.name } satisfies wire.CookiesDeleteParams),
  clearCookies: () => rpc("cookies.clear"),

  // import, catalog, export
  importCurl: (text: string) => rpc("import.curl", { text } satisfies wire.ImportCurlParams),
  importFile: (path: string, parent: string, baseUrl: string | null) => rpc("import.file", { path, parent, baseUrl } satisfies wire.ImportFileParams),
  importText: (text: string, parent: string, baseUrl: string | null) => rpc("import.file", { text, parent, baseUrl } satisfies wire.ImportFileParams),
  importUrl: (url: string, parent: string, baseUrl: string | null) => rpc("import.url", { url, parent, baseUrl } satisfies wire.ImportUrlParams),
  specUpdate: (folder: string, source: Omit<wire.SpecUpdateParams, "folder">, apply: boolean) =>
    rpc(apply ? "import.update" : "import.updatePreview", { folder, ...source } satisfies wire.SpecUpdateParams),
  catalogList: () => rpc("catalog.list"),
  catalogPreview: (id: string) => rpc("catalog.preview", { id } satisfies wire.CatalogPreviewParams),
  catalogImport: (id: string, parent: string, groups: string[] | null) => rpc("catalog.import", { id, parent, groups } satisfies wire.CatalogImportParams),
  exportCurl: (request: wire.Request, path: string | null, flavor: wire.ExportCurlParams["flavor"], resolveVariables: boolean) =>
    rpc("export.curl", { request, path, flavor, resolveVariables } satisfies wire.ExportCurlParams),
  exportSnippet: (request: wire.Request, path: string | null, language: wire.ExportSnippetParams["language"], resolveVariables: boolean) =>
    rpc("export.snippet", { request, path, language, resolveVariables } satisfies wire.ExportSnippetParams),

  // any method by name (course, agents, installing the command)
  call: <M extends RpcMethod>(method: M, ...params: ParamsArg<M>) => rpc(method, ...params),
};

export type ApiClient = typeof apiClient;
