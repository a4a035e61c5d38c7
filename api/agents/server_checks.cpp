#include "api/agents/gate.hpp"
#include "api/agents/server_checks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <vector>

#include "api/session/core.hpp"
#include "api/session/servers.hpp"
#include "api/agents/tools/unknown_fields.hpp"
#include "core/record/sources.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "formats/match/text_matcher.hpp"
#include "servers/mcp/validate.hpp"
#include "workspace/store/servers_store.hpp"

namespace tavrel::api::agents {

namespace {

constexpr std::size_t kMaxSequence = 100;

bool name_or_id_matches(std::string_view name, std::string_view id, std::string_view query) {
    return core::text::iequals(core::text::trim(name), query) || id == query;
}

bool is_method_token(std::string_view m) {
    if (m == "*") return true;
    if (m.empty()) return false;
    return std::all_of(m.begin(), m.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

bool status_ok(unsigned s) { return s >= 100 && s <= 599; }

std::optional<std::string> route_problem(const workspace::MockRoute& r, std::size_t i) {
    const auto prefix = fmt::format("http.routes[{}]", i);
    if (r.path.empty() || r.path.front() != '/')
        return fmt::format("{}.path must start with / (got \"{}\")", prefix, r.path);
    const auto method = core::text::trim(r.method);
    if (!is_method_token(method))
        return fmt::format("{}.method must be an HTTP method such as GET, or * (got \"{}\")", prefix, method);
    if (!status_ok(r.status)) return fmt::format("{}.status must be 100-599 (got {})", prefix, r.status);
    if (r.fault_percent > 100) return fmt::format("{}.faultPercent must be 0-100", prefix);
    if (!core::text::is_blank(r.match_json)) {
        auto compiled = formats::match::TextMatcher::compile(workspace::MatchKind::json, r.match_json);
        if (!compiled) return fmt::format("{}.matchJson: {}", prefix, compiled.error());
    }
    if (r.sequence.size() > kMaxSequence)
        return fmt::format("{}.sequence has more than {} answers", prefix, kMaxSequence);
    for (std::size_t j = 0; j < r.sequence.size(); ++j)
        if (!status_ok(r.sequence[j].status))
            return fmt::format("{}.sequence[{}].status must be 100-599 (got {})", prefix, j, r.sequence[j].status);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_server_id(const workspace::Workspace& ws, std::string_view text) {
    const auto query = core::text::trim(text);
    for (const auto& node : ws.list_servers())
        if (name_or_id_matches(node.name, node.id, query)) return node.id;
    return std::nullopt;
}

std::optional<servers::records::RunningServer> find_running_server(session::Core& api, const workspace::Workspace& ws,
                                                                   std::string_view query) {
    const auto folder = session::workspace_folder_text(ws);
    const auto q = core::text::trim(query);
    for (auto& info : running_servers(api))
        if (info.workspace_path == folder && name_or_id_matches(info.name, info.server_id, q)) return std::move(info);
    return std::nullopt;
}

std::optional<servers::records::RunningServer> running_instance(session::Core& api, const workspace::Workspace& ws,
                                                                std::string_view id) {
    const auto folder = session::workspace_folder_text(ws);
    for (auto& info : running_servers(api))
        if (info.workspace_path == folder && info.server_id == id) return std::move(info);
    return std::nullopt;
}

Json fill_server_name(Json value, std::string_view name) {
    if (value.is_object() && !value.contains("name")) value["name"] = std::string(core::text::trim(name));
    return value;
}

std::optional<std::string> check_server_definition(const workspace::Server& s) {
    if (core::text::is_blank(s.name)) return "server.name is empty";
    for (std::size_t i = 0; i < s.http.routes.size(); ++i)
        if (auto p = route_problem(s.http.routes[i], i)) return p;
    for (std::size_t i = 0; i < s.websocket.rules.size(); ++i) {
        const auto& close = s.websocket.rules[i].close;
        if (close && !workspace::is_sendable_close_code(*close))
            return fmt::format("websocket.rules[{}].close must be 1000 or 3000-4999 (got {})", i, *close);
    }
    for (std::size_t i = 0; i < s.websocket.schedule.size(); ++i)
        if (s.websocket.schedule[i].every_ms < 10)
            return fmt::format("websocket.schedule[{}].everyMs must be at least 10", i);
    for (std::size_t i = 0; i < s.socketio.schedule.size(); ++i) {
        if (s.socketio.schedule[i].every_ms < 10)
            return fmt::format("socketio.schedule[{}].everyMs must be at least 10", i);
        if (core::text::is_blank(s.socketio.schedule[i].event))
            return fmt::format("socketio.schedule[{}].event is empty", i);
    }
    if (s.kind == workspace::ServerKind::mcp) {
        auto problems = servers::mcp::validate(s.mcp);
        if (!problems.empty()) return "mcp: " + problems.front();
    }
    if (s.kind == workspace::ServerKind::tcp_proxy && core::text::is_blank(s.proxy.target))
        return "proxy.target is empty (host:port to relay to)";
    return std::nullopt;
}

std::expected<workspace::Server, std::string> parse_server_definition(Json value, const Json& schema) {
    rec::Warnings warnings;
    auto read = workspace::Server::from_value_tracked(std::move(value), rec::root_path, warnings);
    // A reading error is the whole answer: the unknown keys met before it are not named.
    if (!read) return std::unexpected("server: " + read.error().message);
    if (warnings.empty()) return std::move(*read);
    return std::unexpected(
        fmt::format("server: unknown field{} {}. Nothing was saved; the tool's input schema lists every field.",
                    warnings.total() == 1 ? "" : "s", tools::unknown_field_items(warnings.entries(), schema)));
}

bool listens_on_every_interface(std::string_view host) {
    const auto h = core::text::trim(host);
    return h == "0.0.0.0" || h == "::" || h == "[::]";
}

}  // namespace tavrel::api::agents
