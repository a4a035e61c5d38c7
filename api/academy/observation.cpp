#include "api/academy/observation.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <array>
#include <chrono>

#include "api/academy/check_pass.hpp"
#include "api/academy/lab_core.hpp"
#include "api/academy/lab_state.hpp"
#include "api/academy/practice_workspace.hpp"
#include "api/academy/state.hpp"
#include "api/academy/step_checks.hpp"

namespace tavrel::api::academy {

namespace {

using namespace std::string_view_literals;

// Results too large or too private for the log.
constexpr std::array kResultNotKept = {"grpc.describe"sv,  "response.save"sv,    "graphql.schema"sv,
                                       "workspace.open"sv, "workspace.create"sv, "workspace.reload"sv};
// Calls that make or start a server: their pass may probe the learner's servers.
constexpr std::array kServerMethods = {"server.save"sv,   "server.start"sv,    "server.update"sv,   "server.create"sv,
                                       "mock.addRoute"sv, "mock.fromFolder"sv, "mock.fromOpenApi"sv};
// Calls that make traffic, some of which may reach a lab server just after the call ends.
constexpr std::array kTrafficMethods = {"http.send"sv,   "dns.query"sv,   "grpc.send"sv,   "ws.send"sv,
                                        "ws.connect"sv,  "grpc.start"sv,  "socket.send"sv, "socket.connect"sv,
                                        "sse.connect"sv, "grpc.invoke"sv, "runner.start"sv};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view method) {
    return std::find(names.begin(), names.end(), method) != names.end();
}

constexpr std::size_t kBodyChars = 65536;
constexpr auto kTrafficSettle = std::chrono::milliseconds(200);

// The first `n` characters (Unicode scalar values) of UTF-8 text; the whole text when shorter.
std::string first_chars(const std::string& text, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // a continuation byte
        if (chars++ == n) return text.substr(0, i);
    }
    return text;
}

Json member(const Json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    const auto it = v.find(key);
    return it == v.end() ? Json() : *it;
}

Json at_pointer(const Json& v, const char* pointer) {
    const Json::json_pointer p(pointer);
    return v.contains(p) ? v.at(p) : Json();
}

}  // namespace

bool observes_call(LabCore& api, std::string_view method) {
    auto& lab = api.academy().lab();
    if (!lab.running.load()) return false;
    if (method.starts_with("academy.")) return false;
    if (api.reads_only(method)) return false;
    const auto ws = api.workspace_snapshot();
    return ws && is_practice_workspace(api, ws->root);
}

Json summarize_http_send(const Json& request, const ApiResult& outcome) {
    const auto kind_member = member(request, "kind");
    const Json kind = kind_member.is_string() ? kind_member : Json("http");
    const auto auth_type = at_pointer(request, "/auth/type");
    const Json auth =
        request.is_object() && request.contains(Json::json_pointer("/auth/type")) ? auth_type : Json("inherit");
    if (!outcome) {
        const auto& e = outcome.error();
        const char* kind_name = e.network_kind ? network_kind_name(*e.network_kind) : nullptr;
        return Json{{"kind", kind},
                    {"method", member(request, "method")},
                    {"url", member(request, "url")},
                    {"status", nullptr},
                    {"auth", auth},
                    {"request", request},
                    {"error", e.message},
                    {"errorCode", e.code},
                    {"errorKind", kind_name ? Json(kind_name) : Json()}};
    }
    const auto& result = *outcome;
    const auto meta = member(result, "meta");
    const auto sent = member(meta, "request");
    const auto text = at_pointer(result, "/body/text");
    Json body, parsed;
    if (text.is_string()) {
        body = first_chars(text.get_ref<const std::string&>(), kBodyChars);
        parsed = Json::parse(body.get_ref<const std::string&>(), nullptr, false);
        if (parsed.is_discarded()) parsed = nullptr;
    }
    Json tests = Json::array();
    std::uint64_t passed = 0;
    if (const auto list = at_pointer(result, "/scripts/tests"); list.is_array())
        for (const auto& t : list) {
            tests.push_back({{"name", member(t, "name")}, {"passed", member(t, "passed")}});
            if (tests.back()["passed"] == true) ++passed;
        }
    const auto redirects = member(meta, "redirects");
    const auto count = tests.size();
    return Json{{"kind", kind},
                {"method", member(sent, "method")},
                {"url", member(sent, "url")},
                {"finalUrl", member(meta, "url")},
                {"status", member(meta, "status")},
                {"statusText", member(meta, "statusText")},
                {"httpVersion", member(meta, "httpVersion")},
                {"headers", headers_to_object(member(sent, "headers"))},
                {"responseHeaders", headers_to_object(member(meta, "headers"))},
                {"body", std::move(body)},
                {"json", std::move(parsed)},
                {"tests", std::move(tests)},
                {"testsPassed", passed},
                {"testsFailed", count - passed},
                {"visualization", at_pointer(result, "/scripts/visualization").is_string()},
                {"redirects", redirects.is_array() ? redirects.size() : 0},
                {"tls", member(meta, "tls")},
                {"auth", auth},
                {"request", request},
                {"error", nullptr}};
}

Json observed_call(std::string_view method, Json params, const ApiResult& result) {
    if (method == "http.send") {
        auto request = member(params, "request");
        auto summary = summarize_http_send(request, result);
        return Json{{"method", method},
                    {"params", std::move(params)},
                    {"ok", result.has_value()},
                    {"result", std::move(summary)}};
    }
    Json kept = result && !listed(kResultNotKept, method) ? *result : Json();
    Json error = result ? Json() : Json{{"code", result.error().code_name()}, {"message", result.error().message}};
    return Json{{"method", method},
                {"params", std::move(params)},
                {"ok", result.has_value()},
                {"result", std::move(kept)},
                {"error", std::move(error)}};
}

core::Task<void> observe_after_call(std::shared_ptr<LabCore> api, bool servers, bool traffic) {
    auto first = run_check_pass(api, servers, true);
    co_await std::move(first);
    if (!traffic) co_return;
    // What reaches a lab server just after the call ended is seen by a second look.
    const auto clock = api->clock();
    auto settle = clock->wait_for(kTrafficSettle);
    co_await std::move(settle);
    auto second = run_check_pass(std::move(api), false, false);
    co_await std::move(second);
}

core::Task<void> record_observed_call(std::shared_ptr<LabCore> api, std::string method, Json params,
                                      const ApiResult& result) {
    api->academy().lab().call_log.append(observed_call(method, std::move(params), result));
    const bool servers = listed(kServerMethods, method);
    const bool traffic = listed(kTrafficMethods, method);
    // Detached: the call's result goes back while its passes run.
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(boost::asio::make_strand(ex), observe_after_call(std::move(api), servers, traffic),
                          boost::asio::detached);
}

}  // namespace tavrel::api::academy
