// The composition of the application object: `Api::create` builds every store and registry, and
// the members here hand their work to the domains that own it (the running servers, the load run,
// the MCP connections, the workspace install, the course's read-only methods). Above every domain;
// api.hpp and the rest of the object (api.cpp) include none of them.
#include "api/api.hpp"

#include <thread>

#include "api/academy/state.hpp"
#include "api/catalog/document_cache.hpp"
#include "api/graphql/schema_cache.hpp"
#include "api/grpc/schema_cache.hpp"
#include "api/live/registry.hpp"
#include "api/load/load_domain.hpp"
#include "api/mcp/mcp_domain.hpp"
#include "api/methods/academy_domain.hpp"
#include "api/methods/settings_secret.hpp"
#include "api/methods/workspace_install.hpp"
#include "api/send/state.hpp"
#include "api/server/launch.hpp"
#include "api/server/registry.hpp"
#include "api/server/trusted.hpp"
#include "api/session/agents.hpp"
#include "core/data_dir.hpp"
#include "core/log/log.hpp"
#include "workspace/files/settings_file.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/history.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/trusted_programs.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secrets.hpp"
#include "workspace/store/trust_store.hpp"

namespace tavrel::api {

std::shared_ptr<Api> Api::create(std::filesystem::path data_dir, std::shared_ptr<EventSink> events,
                                 ApiOptions options) {
    // A file watcher callback or pooled work may hold the last reference when the owner lets go;
    // destroying the Api there would join the very thread it runs on.
    std::shared_ptr<Api> api(new Api(), [](Api* p) {
        if (p->on_own_thread()) std::thread([p] { delete p; }).detach();
        else delete p;
    });
    (void)core::prepare_data_dir(data_dir);  // a failure is ignored: each store reports its own
    api->data_dir_ = std::move(data_dir);
    api->events_ = std::move(events);
    // The stores in a fixed order: the history, the settings, the remembered state, the secrets,
    // the local values, the OAuth 2.0 tokens. The trusted programs are read on first use.
    if (auto h = workspace::History::open(api->data_dir_ / "history.sqlite3")) api->history_ = std::move(*h);
    else log::error("api", "history disabled: " + h.error().message);
    api->trusted_programs_ =
        std::make_shared<workspace::TrustedPrograms>(api->data_dir_ / workspace::trusted_programs_file);
    api->settings_ = workspace::Settings::load(api->data_dir_ / workspace::files::kSettingsFileName);
    api->load_state();
    api->send_ = std::make_unique<send::SendState>(api->data_dir_, api->events_);
    api->blocking_ = &api->send_->blocking();
    api->load_runs_ = std::make_shared<session::LoadRuns>();
    api->live_ = std::make_unique<live::LiveRegistry>();
    api->agents_ = std::make_unique<session::AgentState>();
    api->academy_ = std::make_unique<academy::AcademyState>(
        api->data_dir_, options.course_files ? *options.course_files : ::tavrel::academy::shipped_course_files(),
        api->send_->blocking());
    api->servers_ = std::make_shared<server::ServerRegistry>();
    api->trusted_servers_ =
        std::make_unique<workspace::TrustStore>(api->data_dir_ / "trusted-servers.json", 8, "trusted servers");
    api->document_cache_ = std::make_unique<catalog::DocumentCache>();
    api->graphql_schemas_ = std::make_unique<graphql::GraphqlSchemaCache>();
    api->grpc_schemas_ = std::make_unique<grpc::GrpcSchemaCache>();
    auto keys = options.secrets_key ? options.secrets_key : workspace::default_key_source(api->data_dir_);
    // The history protects request credentials with the same key as the secrets store.
    auto keep_key = [keys = std::move(keys), st = api->send_.get()]() {
        auto k = keys();
        if (k) st->secrets_key = *k;
        return k;
    };
    api->secrets_ = workspace::Secrets::load(api->data_dir_ / "secrets.json", std::move(keep_key));
    fill_proxy_password(*api->secrets_, api->settings_);
    api->local_values_ = workspace::load_local_values(api->data_dir_ / "local-values.json");
    auto st = api->send_.get();
    api->send_->oauth_tokens = workspace::auth::OAuthTokens::load(
        api->data_dir_ / "oauth-tokens.json", [st]() -> std::expected<workspace::SecretKey, std::string> {
            if (st->secrets_key) return *st->secrets_key;
            return std::unexpected(std::string("no key for secret values"));
        });
    return api;
}

void Api::stop_running_work() {
    if (send_) send_->stop_all();
    if (live_) live_->close_all();
    mcp::close_all_mcp_connections(this);
}

Api::~Api() {
    stop_running_work();
    if (servers_) servers_->stop_all();
}

std::size_t Api::running_server_count() const { return servers_->size(); }
bool Api::load_run_active() const { return load_runs_->active(); }
void Api::stop_all_servers() { servers_->stop_all(); }
void Api::stop_load_run() { load_runs_->stop_active(); }

std::vector<servers::records::RunningServer> Api::running_servers() const { return servers_->list(); }

std::optional<workspace::Server> Api::running_server_definition(const std::string& run_id) const {
    return servers_->definition(run_id);
}

std::optional<std::string> Api::running_server(const std::string& workspace_path, const std::string& server_id) const {
    return servers_->find(workspace_path, server_id);
}

bool Api::stop_running_server(const std::string& run_id) { return servers_->stop(run_id); }

void Api::stop_workspace_servers(const std::string& workspace_path) { servers_->stop_workspace(workspace_path); }

std::optional<std::vector<servers::TrafficEntry>> Api::server_traffic(
    const std::string& run_id, double since_ms, std::size_t max,
    const std::function<bool(const servers::TrafficEntry&)>& keep) const {
    auto log = servers_->log(run_id);
    if (!log) return std::nullopt;
    return log->newest_since(since_ms, max, keep);
}

core::Task<std::expected<servers::records::RunningServer, ApiError>> Api::start_server(workspace::Workspace ws,
                                                                                       std::string server_id,
                                                                                       workspace::Server def) {
    return server::launch_server(shared_api(), std::move(ws), std::move(server_id), std::move(def));
}

void Api::trust_server(const workspace::Workspace& ws, std::string_view server_id, const workspace::Server& def) {
    server::trust_server(*this, ws, server_id, def);
}

std::expected<std::vector<workspace::LoadRunRecord>, ApiError> Api::load_runs_of_test(const workspace::Workspace& ws,
                                                                                      std::string_view test_id) const {
    return load::load_runs_of_test(*this, ws, test_id);
}

ApiResult Api::make_open_workspace(workspace::Workspace ws) { return install_workspace(*this, std::move(ws)); }

bool Api::reads_only(std::string_view method) const { return academy::is_read_only_method(method); }

}  // namespace tavrel::api
