#pragma once
// What the course's lab runtime works on of the application object: the session layer's core
// (api/session/core.hpp) with the course state the application holds and what only the rpc
// facade has: the running servers, the server starts and trust, the stored load runs, the file
// watcher, the workspace install, the method table and the rpc entry. The application object
// (`Api`, api/api.hpp) is a `LabCore` and answers each of these, so nothing here calls up into
// the rpc methods.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.hpp"
#include "api/session/core.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"
#include "servers/core/traffic.hpp"
#include "servers/records/results.hpp"
#include "workspace/model/load_result.hpp"
#include "workspace/model/server.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::academy {

class AcademyState;

class LabCore : public session::Core {
public:
    // The course: the loaded course, the learner's progress, the time offset, the running lab.
    virtual AcademyState& academy() = 0;

    // The running servers, as the front end lists them.
    virtual std::vector<servers::records::RunningServer> running_servers() const = 0;
    // The run id of that saved server's run in that workspace folder (as display_path gives it).
    virtual std::optional<std::string> running_server(const std::string& workspace_path,
                                                      const std::string& server_id) const = 0;
    // Stops the run and forgets it; false when the run id is not registered.
    virtual bool stop_running_server(const std::string& run_id) = 0;
    // Stops every run started from that workspace folder (as display_path gives it, compared byte
    // for byte), taking them all out of the registry at once.
    virtual void stop_workspace_servers(const std::string& workspace_path) = 0;
    // Copies of the newest traffic entries of the run that `keep` accepts, newest first, at most
    // `max`, back to the first one stamped before `since_ms`; none when the run is not registered.
    virtual std::optional<std::vector<servers::TrafficEntry>> server_traffic(
        const std::string& run_id, double since_ms, std::size_t max,
        const std::function<bool(const servers::TrafficEntry&)>& keep) const = 0;
    // Starts a saved server of the workspace as the workbench does, and trusts it so it may start
    // with its workspace.
    virtual core::Task<std::expected<servers::records::RunningServer, ApiError>> start_server(
        workspace::Workspace ws, std::string server_id, workspace::Server def) = 0;
    virtual void trust_server(const workspace::Workspace& ws, std::string_view server_id,
                              const workspace::Server& def) = 0;

    // The stored runs of a load test, newest first.
    virtual std::expected<std::vector<workspace::LoadRunRecord>, ApiError> load_runs_of_test(
        const workspace::Workspace& ws, std::string_view test_id) const = 0;

    // Watches the open workspace's folder; none stops watching.
    virtual void watch_workspace(const std::optional<std::filesystem::path>& root) = 0;
    // Makes the workspace the open one as "workspace.open" does; gives its view.
    virtual ApiResult make_open_workspace(workspace::Workspace ws) = 0;

    // Whether the rpc method only reads (whole names), as the method table says.
    virtual bool reads_only(std::string_view method) const = 0;
    // A call through the rpc entry, observed for a running lab like the front end's.
    virtual core::Task<ApiResult> rpc_call(std::string method, Json params) = 0;
    // A call through the dispatcher behind it, never observed.
    virtual core::Task<ApiResult> dispatch_call(std::string method, Json params) = 0;

protected:
    LabCore() = default;
};

}  // namespace tavrel::api::academy
