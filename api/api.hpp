#pragma once
// The application object: one per program run, shared by every rpc call and background task. It
// holds what the session layer works on (api/session/core.hpp: the stores of the application data
// folder, the event sink, the open workspace, running sends and connections, the agents) and the
// registries only the rpc methods reach. Its one entry is `rpc`: a method name
// ("settings.get") and a JSON parameter value in, a JSON result or an ApiError out.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "academy/course_files.hpp"
#include "api/academy/lab_core.hpp"
#include "api/error.hpp"
#include "api/events.hpp"
#include "api/session/core.hpp"
#include "core/runtime/clock.hpp"
#include "core/task.hpp"
#include "workspace/model/app_state.hpp"
#include "workspace/model/settings.hpp"
#include "workspace/store/secret_key.hpp"
#include "workspace/store/watcher.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::workspace {
class History;
class TrustStore;
class Secrets;
class LocalValues;
}  // namespace tavrel::workspace

namespace tavrel::api {

namespace catalog {
class DocumentCache;
}
namespace graphql {
struct GraphqlSchemaCache;
}
namespace grpc {
class GrpcSchemaCache;
}
namespace server {
class ServerRegistry;
}
struct ApiOptions {
    // Where the key of the secrets store comes from; the platform's secret storage by default.
    workspace::KeySource secrets_key;
    // The course's texts; the course shipped with the program when unset.
    std::optional<std::span<const ::tavrel::academy::CourseFile>> course_files;
};

// The application object: the session layer's core (api/session/core.hpp), the course's
// (api/academy/lab_core.hpp), and what only the rpc methods reach.
class Api final : public academy::LabCore {
public:
    // Never fails: files that cannot be used give empty or default values (and a log line).
    static std::shared_ptr<Api> create(std::filesystem::path data_dir, std::shared_ptr<EventSink> events,
                                       ApiOptions options = {});
    ~Api() override;

    std::shared_ptr<Api> shared_api() { return std::static_pointer_cast<Api>(shared_from_this()); }
    std::weak_ptr<Api> weak_api() { return shared_api(); }

    std::optional<send::HeldMcpConnection> mcp_connection(const std::string& id) const override;

    // The running servers, keyed by run id.
    server::ServerRegistry& server_registry() { return *servers_; }
    std::shared_ptr<server::ServerRegistry> server_registry_ptr() const { return servers_; }
    // The definition the running server `run_id` serves now; none when no such run is registered.
    std::optional<workspace::Server> running_server_definition(const std::string& run_id) const;
    // "trusted-servers.json": the server definitions that may start with their workspace.
    workspace::TrustStore& trusted_servers() { return *trusted_servers_; }

    // The last downloaded catalogue description (one slot, 15 minutes).
    catalog::DocumentCache& document_cache() { return *document_cache_; }
    // The GraphQL schemas "graphql.schema" fetched in this run, empty at start.
    graphql::GraphqlSchemaCache& graphql_schema_cache() { return *graphql_schemas_; }
    // The gRPC schemas loaded in this run, by what they were loaded from, empty at start.
    grpc::GrpcSchemaCache& grpc_schema_cache() { return *grpc_schemas_; }
    // Stops every running send and stream; also done when the object is destroyed.
    void stop_running_work();

    // Opens the remembered last workspace ("lastWorkspace") and makes it the open one, as
    // "workspace.open" does. Called once at start-up; any failure leaves nothing open, reports
    // nothing and keeps the remembered path for the next start.
    void reopen_last_workspace();

    // Watches the open workspace's folder and reports settled outside changes as
    // "workspaceChanged"; none stops watching. A failure is logged and the workspace stays open.
    void watch_workspace(const std::optional<std::filesystem::path>& root) override;

    // Running work that ending the program would cut off. Each value is read under its own
    // registry's lock, released before returning.
    std::size_t running_server_count() const;
    bool load_run_active() const;
    bool has_running_work() const { return running_server_count() > 0 || load_run_active(); }
    // Asks every running server to stop; returns without waiting for them to wind down.
    void stop_all_servers();
    // Signals the active load run, if any, to stop; `load_run_active` turns false once it has.
    void stop_load_run();

    // The course (api/academy): the loaded course, the learner's progress, the time offset.
    academy::AcademyState& academy() override { return *academy_; }

    // What the course's lab runtime reaches of the rpc side (api/academy/lab_core.hpp).
    std::vector<servers::records::RunningServer> running_servers() const override;
    std::optional<std::string> running_server(const std::string& workspace_path,
                                              const std::string& server_id) const override;
    bool stop_running_server(const std::string& run_id) override;
    void stop_workspace_servers(const std::string& workspace_path) override;
    std::optional<std::vector<servers::TrafficEntry>> server_traffic(
        const std::string& run_id, double since_ms, std::size_t max,
        const std::function<bool(const servers::TrafficEntry&)>& keep) const override;
    core::Task<std::expected<servers::records::RunningServer, ApiError>> start_server(workspace::Workspace ws,
                                                                                      std::string server_id,
                                                                                      workspace::Server def) override;
    void trust_server(const workspace::Workspace& ws, std::string_view server_id,
                      const workspace::Server& def) override;
    std::expected<std::vector<workspace::LoadRunRecord>, ApiError> load_runs_of_test(
        const workspace::Workspace& ws, std::string_view test_id) const override;
    ApiResult make_open_workspace(workspace::Workspace ws) override;
    bool reads_only(std::string_view method) const override;
    core::Task<ApiResult> rpc_call(std::string method, Json params) override;
    core::Task<ApiResult> dispatch_call(std::string method, Json params) override;

private:
    Api() = default;
    // True on a thread the Api itself runs and joins when destroyed (the file watcher's, the send
    // pool's): the last reference dropped there is destroyed on a thread of its own.
    bool on_own_thread();
    std::mutex watcher_mu_;
    std::unique_ptr<workspace::Watcher> watcher_;
    std::shared_ptr<server::ServerRegistry> servers_;
    std::unique_ptr<workspace::TrustStore> trusted_servers_;
    std::unique_ptr<catalog::DocumentCache> document_cache_;
    std::unique_ptr<graphql::GraphqlSchemaCache> graphql_schemas_;
    std::unique_ptr<grpc::GrpcSchemaCache> grpc_schemas_;
    std::unique_ptr<academy::AcademyState> academy_;
};

// The rpc entry. Arguments by value: the task owns them for its whole life.
core::Task<ApiResult> rpc(std::shared_ptr<Api> api, std::string method, Json params);
// An agent's work has an entry of its own, with a gate in front (api/agents/gate.hpp).

// The dispatcher behind `rpc`: the method table (api/methods/method_table.hpp) names what serves
// each whole name, a method file's route or its domain's sub-dispatcher; a name it lacks is
// "Unknown method '<name>'".
core::Task<ApiResult> dispatch(std::shared_ptr<Api> api, std::string method, Json params);

}  // namespace tavrel::api
