#include "load/run/plan.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "core/json/write.hpp"
#include "core/text/trim.hpp"
#include "core/url/url.hpp"
#include "engine/pool/load_pool.hpp"
#include "load/run/capture.hpp"
#include "workspace/files/request_text.hpp"
#include "workspace/render/graphql_operation.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::load::run {
namespace {

namespace render = workspace::render;
using Layer = workspace::VariableLayer;

// The base layer: environment, then workspace, then global variables; enabled, non-blank keys;
// the first of several with one trimmed key wins.
Layer base_layer(const PlanInputs& in) {
    Layer layer;
    for (const auto* list : {&in.environment, &in.workspace_vars, &in.globals})
        for (const auto& v : *list) {
            if (!v.enabled) continue;
            const auto key = text::trim(v.key);
            if (key.empty()) continue;
            layer.values.try_emplace(std::string(key), v.value);
        }
    return layer;
}

// The names whose values differ per user: the data columns, then every capture's variable.
std::vector<std::string> per_user_names(const PlanInputs& in, const workspace::LoadTest& test) {
    std::vector<std::string> names;
    for (const auto& c : in.data_columns)
        if (!c.empty()) names.push_back(c);
    for (const auto& t : test.targets)
        for (const auto& c : t.captures) {
            const auto v = text::trim(c.variable);
            if (!v.empty()) names.emplace_back(v);
        }
    return names;
}

struct Shared {
    workspace::Request request;
    render::RenderInputs inputs;
    Layer given;
    Layer base;
    render::AuthStep auth_step;
    std::optional<std::string> authorization;  // an OAuth 2.0 target's header, token included
};

// Captured values first, then the row's columns not captured.
workspace::ResolveContext layers_for(const Shared& s, const UserValues& v) {
    workspace::ResolveContext ctx;
    if (!s.given.values.empty()) ctx.layers.push_back(s.given);
    if (!v.captured.empty() || (v.row && !v.row->empty())) {
        Layer user;
        for (const auto& [k, value] : v.captured) {
            const auto key = text::trim(k);
            if (!key.empty()) user.values.insert_or_assign(std::string(key), value);
        }
        if (v.row)
            for (const auto& [k, value] : *v.row)
                if (const auto key = text::trim(k); !key.empty()) user.values.try_emplace(std::string(key), value);
        ctx.layers.push_back(std::move(user));
    }
    ctx.layers.push_back(s.base);
    return ctx;
}

// Names referenced as {{name}} in a text.
void referenced_names(std::string_view text, std::vector<std::string>& out) {
    std::size_t at = 0;
    while ((at = text.find("{{", at)) != std::string_view::npos) {
        const auto end = text.find("}}", at + 2);
        if (end == std::string_view::npos) return;
        const auto name = text::trim(text.substr(at + 2, end - at - 2));
        if (!name.empty() && name.front() != '$') {
            // A dotted name reaches into a structured value: its root is the variable.
            out.emplace_back(name.substr(0, name.find('.')));
        }
        at = end + 2;
    }
}

// Whether the request, or a variable it uses directly or through other variables, holds a
// dynamic value ("{{$"): then every send renders again.
bool uses_dynamic_value(std::string_view request_text, const Shared& s) {
    if (request_text.find("{{$") != std::string_view::npos) return true;
    std::vector<std::string> pending;
    referenced_names(request_text, pending);
    std::set<std::string> seen;
    while (!pending.empty()) {
        auto name = std::move(pending.back());
        pending.pop_back();
        if (!seen.insert(name).second) continue;
        for (const auto* layer : {&s.given, &s.base}) {
            auto it = layer->values.find(name);
            if (it == layer->values.end()) continue;
            if (it->second.find("{{$") != std::string::npos) return true;
            referenced_names(it->second, pending);
            break;
        }
    }
    return false;
}

// The schemes that sign each request with its own time, nonce or token.
bool signs_each_request(const workspace::Auth& effective) {
    using namespace workspace;
    return std::get_if<AwsSigV4Config>(&effective) || std::get_if<OAuth1Config>(&effective) ||
           std::get_if<JwtConfig>(&effective) || std::get_if<HawkConfig>(&effective) ||
           std::get_if<EdgeGridConfig>(&effective) || std::get_if<AsapConfig>(&effective);
}

bool ipv4_local(const std::array<unsigned char, 4>& a) {
    return a[0] == 10 || a[0] == 127 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 169 && a[1] == 254) || (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0);
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

engine::pool::TargetRequest target_request_of(const render::RenderedRequest& rendered) {
    engine::pool::TargetRequest r;
    r.method = rendered.method;
    r.url = rendered.url;
    r.headers = rendered.headers;
    if (!rendered.body.empty()) r.body = std::make_shared<const std::string>(rendered.body);
    return r;
}

bool is_local_host_name(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty()) return false;
    if (name == "localhost" || ends_with(name, ".localhost") || ends_with(name, ".local") ||
        ends_with(name, ".internal") || ends_with(name, ".home.arpa"))
        return true;
    const std::string text(name);
    std::array<unsigned char, 4> v4{};
    if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return ipv4_local(v4);
    std::array<unsigned char, 16> v6{};
    if (inet_pton(AF_INET6, text.c_str(), v6.data()) != 1) return false;
    const bool zero_prefix = std::all_of(v6.begin(), v6.begin() + 10, [](unsigned char c) { return c == 0; });
    if (zero_prefix && v6[10] == 0 && v6[11] == 0 &&
        std::all_of(v6.begin() + 12, v6.begin() + 15, [](unsigned char c) { return c == 0; }) && v6[15] <= 1)
        return true;                                           // :: and ::1
    if ((v6[0] & 0xFE) == 0xFC) return true;                   // fc00::/7
    if (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) return true;  // fe80::/10
    if (zero_prefix && v6[10] == 0xFF && v6[11] == 0xFF) return ipv4_local({v6[12], v6[13], v6[14], v6[15]});
    return false;
}

std::optional<std::string> url_host(std::string_view url) {
    auto parsed = core::url::parse(url);
    if (!parsed || !parsed->has_host()) return std::nullopt;
    std::string host = parsed->host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    for (auto& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return host;
}

std::vector<std::string> target_hosts(const LoadPlan& plan) {
    std::vector<std::string> hosts;
    for (const auto& t : plan.targets) {
        std::optional<std::string> host;
        if (t.fixed) host = url_host(t.fixed->url);
        else host = t.probe_host;
        if (!host || host->find(probe_value) != std::string::npos) continue;
        if (std::find(hosts.begin(), hosts.end(), *host) == hosts.end()) hosts.push_back(*host);
    }
    return hosts;
}

std::vector<std::string> non_local_target_hosts(const LoadPlan& plan) {
    auto hosts = target_hosts(plan);
    std::erase_if(hosts, [](const std::string& h) { return is_local_host_name(h); });
    return hosts;
}

bool host_allowed(const LoadPlan& plan, std::string_view host) {
    if (plan.host_hook && !plan.host_hook->allows_host(host)) return false;
    if (is_local_host_name(host)) return true;
    if (std::find(plan.confirmed_hosts.begin(), plan.confirmed_hosts.end(), host) != plan.confirmed_hosts.end())
        return true;
    // Hosts the plan's fixed targets name were shown to the user at start.
    for (const auto& t : plan.targets)
        if (t.fixed && url_host(t.fixed->url) == host) return true;
    return false;
}

std::chrono::nanoseconds planned_duration(const workspace::LoadTest& test) {
    using std::chrono::nanoseconds;
    constexpr auto cap = nanoseconds::max().count();
    std::int64_t total = 0;
    for (const auto& s : test.stages) {
        const std::int64_t d = static_cast<std::int64_t>(s.duration_secs) * 1'000'000'000;
        total = total > cap - d ? cap : total + d;
    }
    return nanoseconds(total);
}

std::optional<std::string> validate_load_plan(const LoadPlan& plan) {
    const auto& s = plan.settings;
    if (plan.targets.empty()) return "Add at least one request to send";
    const auto planned = planned_duration(s);
    if (s.stages.empty() || planned.count() == 0) return "Add a stage with a duration";
    const bool users = s.model == workspace::LoadModel::virtual_users;
    std::uint32_t peak = 0;
    for (const auto& st : s.stages) peak = std::max(peak, st.target);
    if (peak == 0)
        return users ? "Add a stage with at least one virtual user" : "Add a stage with a request rate above 0";
    const auto limit = users ? max_virtual_users : max_arrival_rate;
    if (peak > limit)
        return fmt::format("{} {} is more than the limit of {}", peak, users ? "virtual users" : "requests per second",
                           limit);
    if (s.think_time_max_ms && *s.think_time_max_ms < s.think_time_ms)
        return fmt::format("The longest think time ({} ms) is shorter than the shortest ({} ms)", *s.think_time_max_ms,
                           s.think_time_ms);
    if (std::chrono::seconds(s.warm_up_secs) >= planned)
        return fmt::format("The warm-up ({} s) must end before the run does ({} s): nothing would be counted",
                           s.warm_up_secs, std::chrono::duration_cast<std::chrono::seconds>(planned).count());
    if (!users && s.max_in_flight == 0) return "Allow at least one request in flight";
    if (!users && s.max_in_flight > max_in_flight_limit)
        return fmt::format("{} requests in flight is more than the limit of {}", s.max_in_flight, max_in_flight_limit);
    if (s.http_version)
        if (auto ok = engine::pool::LoadPool::check_version(*s.http_version); !ok) return ok.error().message;
    for (const auto& t : plan.targets)
        if (auto c = compile_captures(t.captures); !c) return format_label_error(t.name, c.error());
    for (const auto& th : s.thresholds) {
        if (!th.target) continue;
        const bool known = std::any_of(plan.targets.begin(), plan.targets.end(),
                                       [&](const auto& t) { return t.request == *th.target || t.name == *th.target; });
        if (!known) return "A threshold names '" + *th.target + "', which is not a target of this test";
    }
    return std::nullopt;
}

namespace {

struct LoadedTarget {
    std::optional<workspace::Request> request;
    std::shared_ptr<Shared> shared;
    std::shared_ptr<const RequestBuilder> builder;
    workspace::WsResult<render::RenderedRequest> probed;
};

std::unexpected<workspace::WorkspaceError> refused(std::string message) {
    return std::unexpected(workspace::WorkspaceError::invalid_input(std::move(message)));
}

// The first name of a collection path (cut at "/" and "\\") that starts with "." and is neither
// "." nor "..", or none.
std::optional<std::string> hidden_part(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find_first_of("/\\", start), path.size());
        const auto part = path.substr(start, end - start);
        if (part.starts_with('.') && part != "." && part != "..") return std::string(part);
        start = end + 1;
    }
    return std::nullopt;
}

// One target's saved request, checked for what a load test can send, with its builder and its
// rendering under the probe values.
workspace::WsResult<LoadedTarget> load_target(const PlanInputs& in, const workspace::LoadTarget& target,
                                              const UserValues& probe, const Layer& given, const Layer& base) {
    if (!in.hidden_files)
        if (auto name = hidden_part(target.request))
            return refused("Request '" + target.request + "' can't be loaded: \"" + *name +
                           "\" starts with \".\": agents can't read hidden files or folders");
    auto file = workspace::resolve_request_file(in.ws, target.request);
    auto request = file ? workspace::read_request_file(*file) : std::unexpected(file.error());
    if (!request) return refused("Request '" + target.request + "' can't be loaded: " + request.error().message);
    if (request->kind != workspace::RequestKind::http)
        return refused("'" + request->name + "' is not an HTTP request: only HTTP requests can be load tested");
    if (request->body.type == workspace::BodyType::graphql) {
        const auto& g = request->body.graphql;
        std::optional<std::string_view> op;
        if (g.operation_name) op = *g.operation_name;
        if (render::graphql_operation_kind(g.query, op) == render::GraphqlOperationKind::subscription)
            return refused("'" + request->name +
                           "' is a GraphQL subscription, a live session: load tests send queries and mutations");
    }
    auto shared = std::make_shared<Shared>();
    shared->request = *request;
    shared->inputs.workspace = in.ws.meta;
    shared->inputs.folders = in.ws.folder_chain(target.request);
    shared->inputs.root = in.ws.root;
    shared->inputs.allow_outside_files = in.allow_outside_files;
    shared->inputs.hidden_files = in.hidden_files;
    shared->given = given;
    shared->base = base;
    shared->auth_step = in.auth_step;
    auto builder = std::make_shared<const RequestBuilder>(
        [shared](const UserValues& v) -> workspace::WsResult<render::RenderedRequest> {
            auto r = render::render_request(shared->request, shared->inputs, layers_for(*shared, v), shared->auth_step);
            if (r && shared->authorization) r->headers.push_back({"Authorization", *shared->authorization});
            return r;
        });

    auto probed = (*builder)(probe);
    if (!probed) return std::unexpected(std::move(probed.error()));
    if (auto e = workspace::unresolved_url_error(
            probed->url, workspace::Unresolved(probed->unresolved.begin(), probed->unresolved.end())))
        return std::unexpected(workspace::WorkspaceError::undefined_variable(std::move(*e)));
    return LoadedTarget{std::move(*request), std::move(shared), std::move(builder), std::move(probed)};
}

// A data file cell as the text a row gives: null is empty, a string itself, anything else its
// compact JSON text ("3", "true", "1e20").
std::string cell_text(const Json& v) {
    if (v.is_null()) return {};
    if (v.is_string()) return v.get<std::string>();
    return json::write_compact(v);
}

UserValues probe_values(const std::vector<std::string>& names) {
    UserValues probe;
    if (!names.empty()) {
        auto row = std::make_shared<DataRow>();
        for (const auto& n : names) row->emplace_back(n, std::string(probe_value));
        probe.row = std::move(row);
    }
    return probe;
}

Layer given_layer(const PlanInputs& in) {
    Layer given;
    for (const auto& [k, v] : in.given) given.values.insert_or_assign(k, v);
    return given;
}

}  // namespace

std::vector<std::string> data_row_hosts(const PlanInputs& in, const workspace::LoadTest& test) {
    std::vector<std::string> hosts;
    if (in.data_rows.empty()) return hosts;
    const auto names = per_user_names(in, test);
    const auto probe = probe_values(names);
    const auto given = given_layer(in);
    const auto base = base_layer(in);
    // The captured names keep the probe value; the row's columns take the row's.
    std::vector<std::pair<std::string, std::string>> captured;
    for (const auto& t : test.targets)
        for (const auto& c : t.captures)
            if (const auto v = text::trim(c.variable); !v.empty())
                captured.emplace_back(std::string(v), std::string(probe_value));
    std::vector<std::shared_ptr<const DataRow>> rows;
    for (const auto& row : in.data_rows) {
        auto r = std::make_shared<DataRow>();
        for (const auto& [k, v] : row) r->emplace_back(k, cell_text(v));
        rows.push_back(std::move(r));
    }
    for (const auto& target : test.targets) {
        if (!target.enabled || target.weight == 0) continue;
        auto loaded = load_target(in, target, probe, given, base);
        if (!loaded) continue;
        for (const auto& row : rows) {
            auto rendered = (*loaded->builder)(UserValues{captured, row});
            if (!rendered) continue;
            auto host = url_host(rendered->url);
            if (!host || host->find(probe_value) != std::string::npos) continue;
            if (std::find(hosts.begin(), hosts.end(), *host) == hosts.end()) hosts.push_back(std::move(*host));
        }
    }
    return hosts;
}

std::expected<LoadPlan, PlanStop> build_load_plan(const PlanInputs& in, const workspace::LoadTest& test) {
    const auto stop = [](workspace::WorkspaceError e) { return std::unexpected(PlanStop{std::move(e), std::nullopt}); };
    LoadPlan plan;
    plan.settings = test;
    plan.timeout =
        test.timeout_ms
            ? std::optional(std::chrono::milliseconds(std::min<std::uint64_t>(*test.timeout_ms, 1'000'000'000'000ULL)))
            : in.default_timeout;
    if (plan.timeout && plan.timeout->count() == 0) plan.timeout.reset();
    plan.tls = in.tls;

    for (const auto& row : in.data_rows) {
        auto r = std::make_shared<DataRow>();
        for (const auto& [k, v] : row)  // std::map: ascending column order
            r->emplace_back(k, cell_text(v));
        plan.rows.push_back(std::move(r));
    }

    const auto names = per_user_names(in, test);
    const auto probe = probe_values(names);
    const Layer given = given_layer(in);
    const Layer base = base_layer(in);

    for (std::size_t index = 0; index < test.targets.size(); ++index) {
        const auto& target = test.targets[index];
        if (!target.enabled || target.weight == 0) continue;
        auto loaded = load_target(in, target, probe, given, base);
        if (!loaded) return stop(std::move(loaded.error()));
        auto& [request, shared, builder, probed] = *loaded;
        const auto effective = render::resolve_auth(request->auth, shared->inputs.folders, in.ws.meta);
        if (probed->challenge || std::holds_alternative<workspace::DigestAuth>(effective) ||
            std::holds_alternative<workspace::NtlmAuth>(effective))
            return stop(workspace::WorkspaceError::invalid_input(
                format_label_error(request->name,
                                   "Digest and NTLM auth can't be load tested: use another auth for "
                                   "the load test (for example a Bearer token)")));
        // One token per target, obtained by the caller when this target asks for it and used for
        // the whole run. The auth step leaves the rendered settings; without one the effective
        // auth stays as saved.
        std::optional<workspace::OAuth2Config> oauth2 = probed->oauth2;
        if (const auto* o = std::get_if<workspace::OAuth2Config>(&probed->auth); !oauth2 && o) oauth2 = *o;
        if (!oauth2)
            if (const auto* o = std::get_if<workspace::OAuth2Config>(&effective)) oauth2 = *o;
        if (oauth2) {
            auto token = in.oauth2_authorization.find(index);
            if (token == in.oauth2_authorization.end())
                return std::unexpected(PlanStop{{}, TokenWanted{index, std::move(*oauth2)}});
            shared->authorization = token->second;
            probed = (*builder)(probe);
            if (!probed) return stop(std::move(probed.error()));
        }

        bool dynamic = signs_each_request(effective);
        if (!dynamic) {
            // The saved request's compact text, written straight into the buffer, looked through
            // and dropped.
            std::string text;
            text.reserve(128);
            workspace::files::append_request_text(text, *request);
            dynamic = uses_dynamic_value(text, *shared);
        }

        PreparedTarget prepared;
        prepared.name = request->name;
        prepared.request = target.request;
        prepared.captures = target.captures;
        prepared.weight = target.weight;
        auto plain = (*builder)(UserValues{});
        if (!plain)
            return stop(
                workspace::WorkspaceError::invalid_input(format_label_error(request->name, plain.error().message)));
        const bool differs = !names.empty() && (plain->url != probed->url || plain->headers != probed->headers ||
                                                plain->body != probed->body || plain->method != probed->method);
        if (dynamic || differs) {
            prepared.builder = builder;
            prepared.probe_host = url_host(probed->url);
        } else prepared.fixed = std::make_shared<const engine::pool::TargetRequest>(target_request_of(*plain));
        plan.targets.push_back(std::move(prepared));
    }
    if (auto problem = validate_load_plan(plan)) return stop(workspace::WorkspaceError::invalid_input(*problem));
    return plan;
}

}  // namespace tavrel::load::run
