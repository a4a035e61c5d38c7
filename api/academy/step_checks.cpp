#include "api/academy/step_checks.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <algorithm>
#include <chrono>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "academy/matcher.hpp"
#include "api/academy/lab_core.hpp"
#include "api/academy/saved_checks.hpp"
#include "api/academy/state.hpp"
#include "api/runner/runner_state.hpp"
#include "api/send/state.hpp"
#include "core/runtime/offload.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "core/url/form_params.hpp"
#include "engine/http/request.hpp"
#include "engine/http/send.hpp"
#include "engine/mcp/session.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/load_tests_store.hpp"

namespace tavrel::api::academy {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using ::tavrel::academy::fill_placeholders;
using ::tavrel::academy::fill_placeholders_in_json;
using ::tavrel::academy::json_matches_expected;
using ::tavrel::academy::LabCheck;
using ::tavrel::academy::PlaceholderLookup;
using ::tavrel::academy::Probe;
using ::tavrel::academy::ProbeKind;
using ::tavrel::academy::value_matches;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Traffic entries copied per check, the newest first.
constexpr std::size_t kMaxTrafficEntries = 2000;
constexpr std::size_t kProbeReadBytes = 65536;
constexpr auto kHttpProbeTimeout = std::chrono::seconds(3);
constexpr auto kSocketProbeTimeout = std::chrono::seconds(2);
constexpr auto kMcpProbeTimeout = std::chrono::seconds(5);
constexpr auto kMcpRequestTimeout = std::chrono::seconds(3);
constexpr std::uint32_t kMaxProbeRedirects = 10;

PlaceholderLookup lookup_of(const CheckContext& c) {
    return [&c](std::string_view name) { return c.lookup(name); };
}

bool matches(const Json& expected, const Json& actual) { return json_matches_expected(expected, &actual); }

Json parse_or_null(std::string_view text) {
    auto v = Json::parse(text, nullptr, false);
    return v.is_discarded() ? Json() : v;
}

// `task`, or none when `limit` runs out first (the task is then dropped).
template <class T>
core::Task<std::optional<T>> within(std::chrono::steady_clock::duration limit, core::Task<T> task) {
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto expiry = timer.async_wait(use_tuple);
    auto won = co_await (std::move(task) || std::move(expiry));
    if (won.index() == 0) co_return std::move(std::get<0>(won));
    co_return std::nullopt;
}

// "count" of a traffic check: absent 1; a non-negative integer, or a text of digits with an
// optional "+", gives that number; anything else 1.
std::uint64_t wanted_count(const Json* count) {
    if (!count) return 1;
    if (count->is_number_unsigned()) return count->get<std::uint64_t>();
    if (count->is_number_integer()) {
        const auto n = count->get<std::int64_t>();
        return n >= 0 ? static_cast<std::uint64_t>(n) : 1;
    }
    if (count->is_string()) {
        std::string_view t = count->get_ref<const std::string&>();
        if (t.starts_with('+')) t.remove_prefix(1);
        if (t.empty() || !std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return 1;
        std::uint64_t n = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        if (ec != std::errc() || end != t.data() + t.size()) return 1;
        return n;
    }
    return 1;
}

Json header_pairs(const std::vector<servers::HeaderPair>& pairs) {
    Json list = Json::array();
    for (const auto& h : pairs) list.push_back({{"name", h.name}, {"value", h.value}});
    return headers_to_object(list);
}

Json message_observation(const servers::TrafficEntry& entry) {
    Json v = rec::to_value(entry);
    v.erase("http");
    v.erase("base64");
    return v;
}

// The run id of the lab server a traffic check names.
std::optional<std::string> traffic_run_id(const std::string& name, const CheckContext& c) {
    if (const auto run = c.run_ids.find(name); run != c.run_ids.end()) return run->second;
    return std::nullopt;
}

bool traffic_holds(const ::tavrel::academy::TrafficCheck& check, bool http, const CheckContext& c) {
    const auto run = traffic_run_id(check.server, c);
    if (!run) return false;
    const auto entries =
        c.api->server_traffic(*run, static_cast<double>(c.started_at), kMaxTrafficEntries,
                              [http](const servers::TrafficEntry& e) { return e.http.has_value() == http; });
    if (!entries) return false;  // not running
    Json expected = check.expect.is_object() ? check.expect : Json::object();
    const auto* count_value = expected.contains("count") ? &expected["count"] : nullptr;
    auto needed = wanted_count(count_value);
    expected.erase("count");
    expected = fill_placeholders_in_json(expected, lookup_of(c));
    if (needed == 0) return true;
    for (const auto& e : *entries) {
        const auto observed = http ? http_exchange_observation(*e.http) : message_observation(e);
        if (matches(expected, observed) && --needed == 0) return true;
    }
    return false;
}

// Recorded calls since the lab start, newest first; "http.send" alone and its exchange when
// `sends_only`. The log skips the entries an earlier pass already compared with the same value.
bool recorded_call_holds(const Json& expected, bool sends_only, const CheckContext& c) {
    const std::string key = (sends_only ? "send " : "call ") + expected.dump();
    return c.api->academy().lab().call_log.any_since(key, c.started_at, [&](const CallLog::Entry& e) {
        if (!sends_only) return matches(expected, e.call);
        const auto m = e.call.find("method");
        if (m == e.call.end() || !m->is_string() || *m != "http.send") return false;
        static const Json none;
        const auto r = e.call.find("result");
        return matches(expected, r == e.call.end() ? none : *r);  // no copy of the record
    });
}

bool run_holds(const Json& expected, const CheckContext& c) {
    for (const auto& run : runner::runner_state(*c.api)->recent_runs()) {
        if (run->summary.started_at < static_cast<double>(c.started_at)) continue;
        if (matches(expected, rec::to_value(run->summary))) return true;
    }
    return false;
}

bool load_holds(const Json& expected, const CheckContext& c) {
    for (const auto& test : c.workspace.list_load_tests()) {
        auto runs = c.api->load_runs_of_test(c.workspace, test.id);
        if (!runs) continue;
        for (const auto& r : *runs) {
            if (r.started_at < static_cast<double>(c.started_at)) continue;
            Json v = rec::to_value(r);
            if (!v.is_object()) continue;
            v["name"] = test.name;
            v["id"] = test.id;
            if (matches(expected, v)) return true;
        }
    }
    return false;
}

bool answer_holds(std::uint64_t step, const ::tavrel::academy::Answer& accepted, const CheckContext& c) {
    if (step >= c.answers.size() || !c.answers[step]) return false;
    const Json typed(*c.answers[step]);
    for (const auto& text : accepted.texts)
        if (value_matches(fill_placeholders(text, lookup_of(c)), typed)) return true;
    return false;
}

// ---- probes

struct Candidate {
    std::string url;
    std::uint16_t port = 0;
};

Json http_observation(const engine::http::HttpResponse& r) {
    Json headers = Json::array();
    for (const auto& h : r.head.headers)
        headers.push_back({{"name", h.name}, {"value", core::text::lossy_utf8(h.value)}});
    const auto body = core::text::lossy_utf8(r.body);
    return Json{{"status", r.head.status},
                {"headers", headers_to_object(headers)},
                {"json", parse_or_null(body)},
                {"body", body}};
}

// The client follows redirects, at most ten; the answer at the end is the observation.
core::Task<std::optional<Json>> observe_http(std::shared_ptr<LabCore> api, Probe probe, std::string url,
                                             std::optional<std::string> body) {
    namespace http = engine::http;
    while (url.ends_with('/')) url.pop_back();
    auto path = probe.path ? *probe.path : std::string("/");
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    http::EngineRequest req;
    req.method = probe.method ? *probe.method : "GET";
    req.url = url + path;
    for (const auto& [name, value] : probe.headers.entries) req.headers.push_back({name, value});
    if (body) req.body = std::make_shared<const std::string>(*body);

    http::ClientOptions options;
    options.timeout = kHttpProbeTimeout;
    options.connect_timeout = std::chrono::seconds(15);
    options.follow_redirects_enabled = true;
    options.max_redirects = kMaxProbeRedirects;
    options.decompress = true;
    options.send_default_headers = true;
    options.max_response_bytes = std::uint64_t{100} << 20;
    auto& state = api->send_state();
    auto send = http::http_send(req, state.tls(), state.blocking(), options, nullptr);
    auto r = co_await std::move(send);
    if (!r) co_return std::nullopt;
    co_return http_observation(*r);
}

core::Task<std::optional<Json>> observe_tcp(std::uint16_t port, std::optional<std::string> body) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    auto [cec] = co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, use_tuple);
    if (cec) co_return std::nullopt;
    if (body && !body->empty()) {
        auto [wec, n] = co_await asio::async_write(socket, asio::buffer(*body), use_tuple);
        if (wec) co_return std::nullopt;
    }
    std::string buf(kProbeReadBytes, '\0');
    auto [rec, n] = co_await socket.async_read_some(asio::buffer(buf), use_tuple);
    if (rec && rec != asio::error::eof) co_return std::nullopt;
    buf.resize(rec ? 0 : n);
    co_return Json{{"text", core::text::lossy_utf8(buf)}};
}

core::Task<std::optional<Json>> observe_udp(std::uint16_t port, std::optional<std::string> body) {
    using asio::ip::udp;
    udp::socket socket(co_await asio::this_coro::executor);
    boost::system::error_code ec;
    socket.open(udp::v4(), ec);
    if (!ec) socket.bind({asio::ip::address_v4::loopback(), 0}, ec);
    if (ec) co_return std::nullopt;
    const std::string datagram = body.value_or("");
    auto [sec, sent] = co_await socket.async_send_to(asio::buffer(datagram),
                                                     udp::endpoint(asio::ip::address_v4::loopback(), port), use_tuple);
    if (sec) co_return std::nullopt;
    std::string buf(kProbeReadBytes, '\0');
    udp::endpoint from;
    auto [rec, n] = co_await socket.async_receive_from(asio::buffer(buf), from, use_tuple);
    if (rec) co_return std::nullopt;
    buf.resize(n);
    co_return Json{{"text", core::text::lossy_utf8(buf)}};
}

core::Task<std::optional<Json>> mcp_exchange(std::shared_ptr<LabCore> api, std::string url, std::string method,
                                             Json params) {
    engine::mcp::McpConnectRequest req;
    req.target = std::move(url);
    req.transport = workspace::McpTransport::auto_;
    req.options.connect_timeout = std::chrono::seconds(15);
    req.options.timeout = std::chrono::milliseconds(kHttpProbeTimeout);
    req.tls_cache = &api->send_state().tls();
    auto conn = co_await engine::mcp::McpClient::connect(std::move(req));
    if (!conn) co_return std::nullopt;
    auto answer = co_await conn->session.request(std::move(method), std::move(params), kMcpRequestTimeout);
    conn->session.close("The probe is done");
    if (answer) co_return Json{{"result", *answer}};
    co_return Json{{"error", {{"code", answer.error().code}, {"message", answer.error().message}}}};
}

core::Task<std::optional<Json>> observe_mcp(std::shared_ptr<LabCore> api, std::string url, std::string method,
                                            std::optional<std::string> body) {
    Json params;
    if (body && !core::text::is_blank(*body)) {
        params = Json::parse(*body, nullptr, false);
        if (params.is_discarded()) co_return std::nullopt;  // nothing is sent
    }
    auto exchange = mcp_exchange(std::move(api), std::move(url), std::move(method), std::move(params));
    auto limited = within(kMcpProbeTimeout, std::move(exchange));
    auto got = co_await std::move(limited);
    if (!got) co_return std::nullopt;
    co_return std::move(*got);
}

workspace::ServerKind server_kind_of(ProbeKind k) {
    switch (k) {
        case ProbeKind::http: return workspace::ServerKind::http;
        case ProbeKind::tcp: return workspace::ServerKind::tcp;
        case ProbeKind::udp: return workspace::ServerKind::udp;
        case ProbeKind::mcp: return workspace::ServerKind::mcp;
    }
    return workspace::ServerKind::http;
}

core::Task<std::optional<Json>> observe(const Probe& probe, const Candidate& c, std::shared_ptr<LabCore> api,
                                        const std::optional<std::string>& body) {
    switch (probe.kind) {
        case ProbeKind::http: {
            auto seen = observe_http(std::move(api), probe, c.url, body);
            co_return co_await std::move(seen);
        }
        case ProbeKind::tcp: {
            auto seen = observe_tcp(c.port, body);
            auto limited = within(kSocketProbeTimeout, std::move(seen));
            auto got = co_await std::move(limited);
            co_return got ? std::move(*got) : std::nullopt;
        }
        case ProbeKind::udp: {
            auto seen = observe_udp(c.port, body);
            auto limited = within(kSocketProbeTimeout, std::move(seen));
            auto got = co_await std::move(limited);
            co_return got ? std::move(*got) : std::nullopt;
        }
        case ProbeKind::mcp: {
            auto seen = observe_mcp(std::move(api), c.url, probe.method.value_or("tools/list"), body);
            co_return co_await std::move(seen);
        }
    }
    co_return std::nullopt;
}

}  // namespace

Json headers_to_object(const Json& entries) {
    Json out = Json::object();
    if (!entries.is_array()) return out;
    for (const auto& e : entries) {
        if (!e.is_object()) continue;
        const auto n = e.find("name");
        const auto v = e.find("value");
        if (n == e.end() || v == e.end() || !n->is_string() || !v->is_string()) continue;
        std::string key = n->get<std::string>();
        for (auto& ch : key)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        if (auto present = out.find(key); present != out.end())
            present->get_ref<std::string&>() += ", " + v->get<std::string>();
        else out[key] = *v;
    }
    return out;
}

Json http_exchange_observation(const servers::TrafficHttp& http) {
    const auto q = http.path.find('?');
    Json query = Json::object();
    if (q != std::string::npos) {
        const auto pairs = core::url::FormParams::parse(std::string_view(http.path).substr(q + 1));
        for (const auto& p : pairs.entries())
            if (!query.contains(p.name)) query[p.name] = p.value;
    }
    return Json{{"method", http.method},           {"path", http.path.substr(0, q)},
                {"query", std::move(query)},       {"headers", header_pairs(http.request_headers)},
                {"body", http.request_body},       {"json", parse_or_null(http.request_body)},
                {"status", http.status},           {"route", http.route ? Json(*http.route) : Json()},
                {"httpVersion", http.http_version}};
}

core::Task<bool> run_probe(const Probe& probe, const CheckContext& context) {
    const auto root = workspace::display_path(context.workspace.root);
    auto running = context.api->running_servers();
    std::stable_sort(running.begin(), running.end(),
                     [](const auto& a, const auto& b) { return a.started_at < b.started_at; });
    std::vector<Candidate> candidates;
    for (const auto& s : running) {
        if (s.workspace_path != root || s.kind != server_kind_of(probe.kind) || s.tls) continue;
        if (std::find(context.server_ids.begin(), context.server_ids.end(), s.server_id) != context.server_ids.end())
            continue;
        if (probe.name && !value_matches(*probe.name, Json(s.name))) continue;
        candidates.push_back({s.url, s.port});
    }
    if (candidates.empty()) co_return false;
    const auto lookup = lookup_of(context);
    const Json expect = fill_placeholders_in_json(probe.expect, lookup);
    std::optional<std::string> body;
    if (probe.body) body = fill_placeholders(*probe.body, lookup);
    Probe filled = probe;
    if (probe.path) filled.path = fill_placeholders(*probe.path, lookup);
    for (const auto& c : candidates) {
        auto observing = observe(filled, c, context.api, body);
        auto seen = co_await std::move(observing);
        if (seen && matches(expect, *seen)) co_return true;
    }
    co_return false;
}

core::Task<bool> evaluate_check(std::uint64_t step, const LabCheck& check, const CheckContext& context,
                                bool allow_probe, bool allow_saved) {
    using K = LabCheck::Kind;
    switch (check.kind) {
        case K::request: co_return traffic_holds(check.traffic, true, context);
        case K::message: co_return traffic_holds(check.traffic, false, context);
        case K::send:
            co_return recorded_call_holds(fill_placeholders_in_json(check.value, lookup_of(context)), true, context);
        case K::call:
            co_return recorded_call_holds(fill_placeholders_in_json(check.value, lookup_of(context)), false, context);
        case K::saved: {
            if (!allow_saved) co_return false;
            auto expected = fill_placeholders_in_json(check.value, lookup_of(context));
            auto job = [&context, expected = std::move(expected)] { return check_saved_item(context, expected); };
            auto task = core::offload(context.api->send_state().blocking(), std::move(job));
            co_return co_await std::move(task);
        }
        case K::run: co_return run_holds(fill_placeholders_in_json(check.value, lookup_of(context)), context);
        case K::load: {
            auto expected = fill_placeholders_in_json(check.value, lookup_of(context));
            auto job = [&context, expected = std::move(expected)] { return load_holds(expected, context); };
            auto task = core::offload(context.api->send_state().blocking(), std::move(job));
            co_return co_await std::move(task);
        }
        case K::probe:
            if (!allow_probe) co_return false;
            {
                auto probing = run_probe(check.probe, context);
                co_return co_await std::move(probing);
            }
        case K::answer: co_return answer_holds(step, check.answer, context);
        case K::all:
            for (const auto& item : check.items) {
                auto child = evaluate_check(step, item, context, allow_probe, allow_saved);
                const bool held = co_await std::move(child);
                if (!held) co_return false;
            }
            co_return true;
        case K::any:
            for (const auto& item : check.items) {
                auto child = evaluate_check(step, item, context, allow_probe, allow_saved);
                const bool held = co_await std::move(child);
                if (held) co_return true;
            }
            co_return false;
    }
    co_return false;
}

}  // namespace tavrel::api::academy
