#include "api/methods/method_table.hpp"

#include <array>

#include "api/methods/academy_domain.hpp"
#include "api/dns/dns_domain.hpp"
#include "api/graphql/schema.hpp"
#include "api/grpc/grpc_domain.hpp"
#include "api/imports/export_methods.hpp"
#include "api/methods/live_domains.hpp"
#include "api/methods/file_stream_domain.hpp"
#include "api/load/load_domain.hpp"
#include "api/mcp/mcp_domain.hpp"
#include "api/methods/agent_methods.hpp"
#include "api/methods/app_routes.hpp"
#include "api/methods/route_tables.hpp"
#include "api/methods/run_domains.hpp"
#include "api/server/mock_domain.hpp"
#include "api/server/server_domain.hpp"
#include "api/tools/dispatch.hpp"

namespace tavrel::api {
// Named, so the short names below meet no other file's in a unity batch.
namespace method_table_impl {

using enum AgentReach;
constexpr bool kReads = true;

// The method files' route tables.
constexpr MethodServer kWorkspace{&workspace_routes};
constexpr MethodServer kEnv{&env_routes};
constexpr MethodServer kVars{&vars_routes};
constexpr MethodServer kApp{&app_routes};
constexpr MethodServer kSend{&send_routes};
constexpr MethodServer kImport{&import_routes};
constexpr MethodServer kCatalog{&catalog_routes};
constexpr MethodServer kExport{&export_routes};
constexpr MethodServer kFilter{&tools::filter_routes};

// The domains' sub-dispatchers.
constexpr MethodServer kTools{nullptr, &tools::dispatch_tools};
constexpr MethodServer kLoad{nullptr, &load::dispatch_load};
constexpr MethodServer kRunner{nullptr, &dispatch_runner};
constexpr MethodServer kScenario{nullptr, &dispatch_scenario};
constexpr MethodServer kGrpc{nullptr, &grpc::dispatch_grpc};
constexpr MethodServer kDns{nullptr, &dns::dispatch_dns};
constexpr MethodServer kMcp{nullptr, &mcp::dispatch_mcp};
constexpr MethodServer kGraphql{nullptr, &graphql::dispatch_graphql};
constexpr MethodServer kWs{nullptr, &live::dispatch_ws};
constexpr MethodServer kSocket{nullptr, &live::dispatch_socket};
constexpr MethodServer kServer{nullptr, &server::dispatch_server};
constexpr MethodServer kMock{nullptr, &server::dispatch_mock};
// Front end only: it reads any path the user picked in a file dialog, so no agent tool may reach
// it (live::file_stream_front_end_only).
constexpr MethodServer kFileStream{nullptr, &live::dispatch_file_stream};
constexpr MethodServer kAgent{nullptr, &dispatch_agent};
// Never observed for a running lab; needs no open workspace.
constexpr MethodServer kAcademy{nullptr, &academy::dispatch_academy};

constexpr std::array kMethods{
    // app and settings
    MethodEntry{"app.info", kApp, not_served, kReads},
    MethodEntry{"app.installCli", kApp},
    MethodEntry{"settings.get", kApp, not_served, kReads},
    MethodEntry{"settings.save", kApp},

    // workspace, requests, folders, items
    MethodEntry{"workspace.open", kWorkspace, local},
    MethodEntry{"workspace.create", kWorkspace, local},
    MethodEntry{"workspace.close", kWorkspace},
    MethodEntry{"workspace.current", kWorkspace, not_served, kReads},
    MethodEntry{"workspace.reload", kWorkspace},
    MethodEntry{"workspace.recent", kWorkspace, not_served, kReads},
    MethodEntry{"workspace.removeRecent", kWorkspace},
    MethodEntry{"workspace.saveMeta", kWorkspace, local},
    MethodEntry{"workspace.tree", kWorkspace, not_served, kReads},
    MethodEntry{"request.read", kWorkspace, not_served, kReads},
    MethodEntry{"request.save", kWorkspace},
    MethodEntry{"request.create", kWorkspace},
    MethodEntry{"folder.read", kWorkspace, not_served, kReads},
    MethodEntry{"folder.save", kWorkspace},
    MethodEntry{"folder.create", kWorkspace},
    MethodEntry{"item.rename", kWorkspace, local},
    MethodEntry{"item.move", kWorkspace, local},
    MethodEntry{"item.duplicate", kWorkspace},
    MethodEntry{"item.delete", kWorkspace, local},

    // environments and variables
    MethodEntry{"env.list", kEnv, not_served, kReads},
    MethodEntry{"env.create", kEnv, local},
    MethodEntry{"env.save", kEnv, local},
    MethodEntry{"env.delete", kEnv, local},
    MethodEntry{"env.setActive", kEnv, local},
    MethodEntry{"vars.render", kEnv, not_served, kReads},
    MethodEntry{"vars.list", kVars, not_served, kReads},
    MethodEntry{"vars.local", kVars, local, kReads},
    MethodEntry{"vars.clearLocal", kVars},

    // sending, responses, cookies, history, the console, OAuth 2.0
    MethodEntry{"http.send", kSend, carried},
    MethodEntry{"http.cancel", kSend, local},
    MethodEntry{"sse.connect", kSend},
    MethodEntry{"sse.close", kSend},
    MethodEntry{"cookies.list", kSend, not_served, kReads},
    MethodEntry{"cookies.delete", kSend},
    MethodEntry{"cookies.clear", kSend},
    MethodEntry{"history.list", kSend, not_served, kReads},
    MethodEntry{"history.delete", kSend},
    MethodEntry{"history.clear", kSend},
    MethodEntry{"console.list", kSend},
    MethodEntry{"console.details", kSend},
    MethodEntry{"console.clear", kSend},
    MethodEntry{"response.text", kSend},
    MethodEntry{"response.save", kSend},
    MethodEntry{"response.filter", kFilter},
    MethodEntry{"file.save", kSend},
    MethodEntry{"oauth2.status", kSend, not_served, kReads},
    MethodEntry{"oauth2.getToken", kSend},
    MethodEntry{"oauth2.clear", kSend},

    // runner and scenarios
    MethodEntry{"runner.start", kRunner, carried},
    MethodEntry{"runner.stop", kRunner, local},
    MethodEntry{"runner.details", kRunner},
    MethodEntry{"runner.export", kRunner},
    MethodEntry{"runner.preview", kRunner, not_served, kReads},
    MethodEntry{"scenario.list", kScenario},
    MethodEntry{"scenario.read", kScenario},
    MethodEntry{"scenario.save", kScenario, local},
    MethodEntry{"scenario.create", kScenario, local},
    MethodEntry{"scenario.duplicate", kScenario},
    MethodEntry{"scenario.delete", kScenario, local},
    MethodEntry{"scenario.move", kScenario, local},
    MethodEntry{"scenario.run", kScenario, carried},
    MethodEntry{"scenario.answer", kScenario},
    MethodEntry{"scenario.values", kScenario},
    MethodEntry{"scenario.clearValues", kScenario},
    MethodEntry{"scenario.createFolder", kScenario},
    MethodEntry{"scenario.renameFolder", kScenario, local},
    MethodEntry{"scenario.deleteFolder", kScenario, local},

    // imports, the catalogue, export
    MethodEntry{"import.url", kImport, carried},
    MethodEntry{"import.file", kImport, carried},
    MethodEntry{"import.curl", kExport},
    MethodEntry{"import.update", kCatalog, carried},
    MethodEntry{"import.updatePreview", kCatalog, carried},
    MethodEntry{"catalog.list", kCatalog, local},
    MethodEntry{"catalog.preview", kCatalog, carried},
    MethodEntry{"catalog.import", kCatalog, carried},
    MethodEntry{"export.curl", kExport},
    MethodEntry{"export.snippet", kExport},

    // tools
    MethodEntry{"tools.ping", kTools},
    MethodEntry{"tools.portCheck", kTools},
    MethodEntry{"tools.interfaces", kTools},
    MethodEntry{"tools.cancel", kTools},
    MethodEntry{"tools.jsonDiff", kTools},
    MethodEntry{"tools.regexTest", kTools},
    MethodEntry{"tools.tlsInspect", kTools},
    MethodEntry{"tools.certDecode", kTools},
    MethodEntry{"tools.recentResponses", kTools},
    MethodEntry{"tools.recentResponse", kTools},

    // load tests
    MethodEntry{"load.list", kLoad, not_served, kReads},
    MethodEntry{"load.read", kLoad, not_served, kReads},
    MethodEntry{"load.save", kLoad, local},
    MethodEntry{"load.create", kLoad, local},
    MethodEntry{"load.delete", kLoad, local},
    MethodEntry{"load.duplicate", kLoad},
    MethodEntry{"load.reorder", kLoad},
    MethodEntry{"load.start", kLoad, carried},
    MethodEntry{"load.stop", kLoad, local},
    MethodEntry{"load.active", kLoad, not_served, kReads},
    MethodEntry{"load.runs", kLoad, not_served, kReads},
    MethodEntry{"load.run", kLoad, not_served, kReads},
    MethodEntry{"load.deleteRun", kLoad},
    MethodEntry{"load.export", kLoad},

    // other request kinds
    MethodEntry{"grpc.describe", kGrpc, carried},
    MethodEntry{"grpc.invoke", kGrpc, carried},
    MethodEntry{"grpc.start", kGrpc},
    MethodEntry{"grpc.send", kGrpc},
    MethodEntry{"grpc.end", kGrpc},
    MethodEntry{"grpc.cancel", kGrpc},
    MethodEntry{"dns.query", kDns, carried},
    MethodEntry{"mcp.connect", kMcp},
    MethodEntry{"mcp.catalog", kMcp},
    MethodEntry{"mcp.close", kMcp},
    MethodEntry{"mcp.program", kMcp},
    MethodEntry{"mcp.trust", kMcp},
    MethodEntry{"graphql.schema", kGraphql, carried},

    // live connections
    MethodEntry{"ws.connect", kWs},
    MethodEntry{"ws.send", kWs},
    MethodEntry{"ws.close", kWs},
    MethodEntry{"ws.repeat", kWs},
    MethodEntry{"ws.stopRepeat", kWs},
    MethodEntry{"socket.connect", kSocket},
    MethodEntry{"socket.send", kSocket},
    MethodEntry{"socket.close", kSocket},
    MethodEntry{"socket.repeat", kSocket},
    MethodEntry{"socket.stopRepeat", kSocket},
    MethodEntry{"fileStream.info", kFileStream},
    MethodEntry{"fileStream.start", kFileStream},
    MethodEntry{"fileStream.stop", kFileStream},

    // servers and mocks
    MethodEntry{"server.list", kServer, not_served, kReads},
    MethodEntry{"server.read", kServer, not_served, kReads},
    MethodEntry{"server.create", kServer, carried},
    MethodEntry{"server.save", kServer, carried},
    MethodEntry{"server.duplicate", kServer},
    MethodEntry{"server.reorder", kServer},
    MethodEntry{"server.delete", kServer, local},
    MethodEntry{"server.start", kServer, carried},
    MethodEntry{"server.autoStart", kServer},
    MethodEntry{"server.stop", kServer, local},
    MethodEntry{"server.stopAll", kServer},
    MethodEntry{"server.running", kServer, not_served, kReads},
    MethodEntry{"server.update", kServer, carried},
    MethodEntry{"server.log", kServer, local, kReads},
    MethodEntry{"server.clearLog", kServer},
    MethodEntry{"server.send", kServer},
    MethodEntry{"server.disconnect", kServer},
    MethodEntry{"mock.fromOpenApi", kMock, carried},
    MethodEntry{"mock.fromFolder", kMock, local},
    MethodEntry{"mock.addRoute", kMock},

    // AI agents
    MethodEntry{"agent.state", kAgent},
    MethodEntry{"agent.answer", kAgent},
    MethodEntry{"agent.disconnect", kAgent},

    // the course
    MethodEntry{"academy.course", kAcademy},
    MethodEntry{"academy.lesson", kAcademy},
    MethodEntry{"academy.progress", kAcademy},
    MethodEntry{"academy.quiz", kAcademy},
    MethodEntry{"academy.testOut", kAcademy},
    MethodEntry{"academy.testOutSubmit", kAcademy},
    MethodEntry{"academy.markRead", kAcademy},
    MethodEntry{"academy.saveCertificate", kAcademy},
    MethodEntry{"academy.workspace", kAcademy},
    MethodEntry{"academy.reset", kAcademy},
    MethodEntry{"academy.lab", kAcademy},
    MethodEntry{"academy.startLab", kAcademy},
    MethodEntry{"academy.stopLab", kAcademy},
    MethodEntry{"academy.hint", kAcademy},
    MethodEntry{"academy.check", kAcademy},
    MethodEntry{"academy.answer", kAcademy},
    MethodEntry{"academy.doStep", kAcademy},
};

constexpr bool names_are_unique() {
    for (std::size_t i = 0; i < kMethods.size(); ++i)
        for (std::size_t j = i + 1; j < kMethods.size(); ++j)
            if (kMethods[i].name == kMethods[j].name) return false;
    return true;
}
static_assert(names_are_unique(), "a method is listed twice");

// That each method has exactly one server is checked by the table's test: a function's address
// compared with null is no constant expression in the sanitizer builds.

}  // namespace method_table_impl
using method_table_impl::kMethods;

std::span<const MethodEntry> method_table() { return kMethods; }

const MethodEntry* find_method_entry(std::string_view name) {
    for (const auto& m : kMethods)
        if (m.name == name) return &m;
    return nullptr;
}

}  // namespace tavrel::api
