#pragma once
// A load test turned into what a run sends: one prepared target per enabled target with a weight,
// each either a fixed request rendered once or a builder that renders it per send (when its text
// depends on the sender's captured values or data row, on a dynamic value, or on a per-request
// signature), the data file's rows and the test's settings. Preparing checks everything that can
// fail before load is sent; a run either starts with requests known to render or not at all.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expected.hpp"
#include "core/json/json.hpp"
#include "engine/http/options.hpp"
#include "engine/pool/load_pool.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/model/variable.hpp"
#include "workspace/render/render_request.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::load::run {

// The value every per-user name takes while a target is checked before the run.
inline constexpr std::string_view probe_value = "tvprobe7c1e";

// One data row: (column, value text) pairs in ascending column order; shared, never copied.
using DataRow = std::vector<std::pair<std::string, std::string>>;

// What one virtual user (or one arrival) brings to a rendering.
struct UserValues {
    std::vector<std::pair<std::string, std::string>> captured;
    std::shared_ptr<const DataRow> row;
};

using RequestBuilder = std::function<workspace::WsResult<workspace::render::RenderedRequest>(const UserValues&)>;

struct PreparedTarget {
    std::string name;     // the saved request's name
    std::string request;  // the target's request path
    std::vector<workspace::LoadCapture> captures;
    std::shared_ptr<const engine::pool::TargetRequest> fixed;  // set for a fixed request
    std::shared_ptr<const RequestBuilder> builder;             // set for a rendered-per-send one
    std::uint32_t weight = 1;
    std::optional<std::string> probe_host;  // a builder's host as rendered with the probe values
};

struct LoadPlan {
    std::vector<PreparedTarget> targets;
    std::vector<std::shared_ptr<const DataRow>> rows;
    workspace::LoadTest settings;                      // the test as saved (its targets are the prepared ones above)
    std::optional<std::chrono::milliseconds> timeout;  // none: requests have no time limit
    // Server certificate check and the settings' CA file, client certificate and key.
    engine::http::TlsOptions tls;
    // Hosts the user approved beyond the local ones; a builder target's rendered host must be
    // local or one of these.
    std::vector<std::string> confirmed_hosts;
    // Set for a run an AI agent started: every host a request is rendered for must pass it too,
    // local ones included.
    std::shared_ptr<const engine::http::HostApproval> host_hook;
};

// What preparing needs from its caller: the workspace and its variables, the data file's rows
// (already read), how auth turns into headers, and the client settings.
struct PlanInputs {
    workspace::Workspace ws;  // meta: the workspace record with secret and local values filled
    std::vector<workspace::Variable> environment;
    std::vector<workspace::Variable> workspace_vars;
    std::vector<workspace::Variable> globals;
    std::vector<std::string> data_columns;
    std::vector<std::map<std::string, Json>> data_rows;
    // Highest precedence: values given by the caller (the command line's --var).
    std::vector<std::pair<std::string, std::string>> given;
    workspace::render::AuthStep auth_step;
    bool allow_outside_files = false;
    // False for a run an AI agent started: no target request and no body file below a name that
    // starts with "." is read.
    bool hidden_files = true;
    std::optional<std::chrono::milliseconds> default_timeout;
    engine::http::TlsOptions tls;
    // The "Authorization" value of each OAuth 2.0 target (by its place among the test's targets),
    // from the token its caller obtained when the preparation asked for it (`PlanStop::token`).
    std::map<std::size_t, std::string> oauth2_authorization;
};

// An OAuth 2.0 target whose token the inputs do not hold yet: the target's place among the test's
// targets and its settings as rendered.
struct TokenWanted {
    std::size_t target = 0;
    workspace::OAuth2Config config;
};

// What stops a preparation: a problem, with the kind the caller reports (invalidInput for the
// plan's own checks; a render or URL problem keeps its own kind, such as undefinedVariable), or a
// token to obtain, after which the caller prepares again. Targets before the one that wants a
// token have passed every check of their own.
struct PlanStop {
    workspace::WorkspaceError error;
    std::optional<TokenWanted> token;
};

// The plan, or what stopped it. The targets are prepared in order, and the first problem ends the
// preparation.
std::expected<LoadPlan, PlanStop> build_load_plan(const PlanInputs& inputs, const workspace::LoadTest& test);

// The run's request of a rendering: method, URL, headers, body.
engine::pool::TargetRequest target_request_of(const workspace::render::RenderedRequest& rendered);

// Whether `name` is this machine or the local network: "localhost" and names under ".localhost",
// ".local", ".internal", ".home.arpa"; loopback, private and link-local addresses.
bool is_local_host_name(std::string_view name);

// The host of a URL (lower case, IPv6 brackets removed), or none.
std::optional<std::string> url_host(std::string_view url);

// The hosts the plan sends to, each once in target order; hosts that come from per-user values
// (holding the probe value) are left out: those are checked per request.
std::vector<std::string> target_hosts(const LoadPlan& plan);
std::vector<std::string> non_local_target_hosts(const LoadPlan& plan);

// The hosts the targets reach with the values of each data row (captured values left as probes,
// so a host that comes from one is not listed: it is checked per request), each once, in target
// and row order. Nothing is sent; targets that cannot be loaded are left out (the plan reports
// them).
std::vector<std::string> data_row_hosts(const PlanInputs& inputs, const workspace::LoadTest& test);

// Whether a run may send to `host`: it passes the plan's host hook when there is one, and is
// local or approved at start.
bool host_allowed(const LoadPlan& plan, std::string_view host);

// The most a stage may ask for: virtual users, requests a second; and the most requests in flight
// under a request rate.
inline constexpr std::uint32_t max_virtual_users = 5000;
inline constexpr std::uint32_t max_arrival_rate = 50000;
inline constexpr std::uint32_t max_in_flight_limit = 100000;

// The plan check: the first problem as a message, or none. In order: the targets, the schedule
// (a duration, a target above 0 and within its limit), the think times, the warm-up, the room in
// flight, the HTTP version, the captures, the thresholds.
std::optional<std::string> validate_load_plan(const LoadPlan& plan);

// Sum of the stages' durations, saturated.
std::chrono::nanoseconds planned_duration(const workspace::LoadTest& test);

}  // namespace tavrel::load::run
