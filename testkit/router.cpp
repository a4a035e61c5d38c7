#include "testkit/router.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "core/text/case.hpp"
#include "core/text/percent.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "testkit/body_slots.hpp"
#include "testkit/limits.hpp"

namespace tavrel::testkit {

namespace {

enum class Part : std::uint8_t { literal, text, u16, u32, u64, rest };

struct Segment {
    Part part = Part::literal;
    std::string text;  // the literal, or the parameter's name
};

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.starts_with('/')) path.remove_prefix(1);
    for (;;) {
        const auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

std::uint64_t width_max(Part p) { return p == Part::u16 ? 65'535 : p == Part::u32 ? 4'294'967'295ULL : UINT64_MAX; }

std::string_view width_name(Part p) { return p == Part::u16 ? "u16" : p == Part::u32 ? "u32" : "u64"; }

}  // namespace

std::string http_date(std::time_t when) {
    std::tm tm{};
    gmtime_r(&when, &tm);
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                       tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

struct RouteTable::Compiled {
    Route route;
    std::vector<Segment> segments;
};

std::string_view PracticeCall::param(std::string_view name) const {
    for (const auto& [n, v] : params)
        if (n == name) return v;
    return {};
}

std::uint64_t PracticeCall::number(std::string_view name) const {
    for (const auto& [n, v] : numbers)
        if (n == name) return v;
    return 0;
}

core::Task<std::expected<std::string, ServerResponse>> PracticeCall::read_body() {
    // A wait for a slot is cancelled only with the request's task, whose answer nobody reads.
    const bool held = co_await slots->acquire();
    if (!held)
        co_return std::unexpected(text_response(400, "Failed to buffer the request body: the request was cancelled"));
    auto read = co_await request.body->read_all(limits::request_body_bytes, limits::request_body_wait);
    slots->release();
    using Outcome = servers::http::BodyRead::Outcome;
    if (read.outcome == Outcome::complete) co_return std::move(read.bytes);
    if (read.outcome == Outcome::too_large)
        co_return std::unexpected(text_response(413, "Failed to buffer the request body: length limit exceeded"));
    co_return std::unexpected(
        text_response(400, "Failed to buffer the request body: " +
                               (read.error.empty() ? std::string("the body did not arrive in time") : read.error)));
}

RouteTable::RouteTable(PracticeSettings settings)
    : state_(std::make_shared<PracticeState>(std::move(settings))),
      slots_(std::make_shared<BodySlots>(limits::bodies_at_once)) {}

RouteTable::~RouteTable() = default;

void RouteTable::add(Route route) {
    Compiled c;
    for (auto seg : split_path(route.pattern)) {
        Segment s;
        if (seg.starts_with("{*") && seg.ends_with('}')) {
            s.part = Part::rest;
            s.text = std::string(seg.substr(2, seg.size() - 3));
        } else if (seg.starts_with('{') && seg.ends_with('}')) {
            auto inner = seg.substr(1, seg.size() - 2);
            const auto colon = inner.find(':');
            s.text = std::string(inner.substr(0, colon));
            const auto type = colon == std::string_view::npos ? std::string_view() : inner.substr(colon + 1);
            s.part = type == "u16" ? Part::u16 : type == "u32" ? Part::u32 : type == "u64" ? Part::u64 : Part::text;
        } else {
            s.text = std::string(seg);
        }
        c.segments.push_back(std::move(s));
    }
    c.route = std::move(route);
    rows_.push_back(std::move(c));
}

std::vector<std::string> RouteTable::index() const {
    std::vector<std::string> out;
    for (const auto& r : rows_)
        if (!r.route.index.empty()) out.push_back(r.route.index);
    return out;
}

std::string RouteTable::allow(std::size_t row) const {
    std::string out;
    for (const auto& m : rows_[row].route.methods) {
        if (!out.empty()) out += ',';
        out += m;
        if (m == "GET") out += ",HEAD";
    }
    return out;
}

core::Task<ServerResponse> RouteTable::call(ServerRequest request, servers::http::RequestContext context) const {
    const auto path = request.path();
    const auto got = split_path(path);
    const Compiled* row = nullptr;
    std::size_t row_index = 0;
    for (std::size_t i = 0; i < rows_.size() && !row; ++i) {
        const auto& segs = rows_[i].segments;
        const bool rest = !segs.empty() && segs.back().part == Part::rest;
        if (rest ? got.size() < segs.size() : got.size() != segs.size()) continue;
        bool ok = true;
        for (std::size_t k = 0; k < segs.size() && ok; ++k) {
            if (segs[k].part == Part::literal) ok = got[k] == segs[k].text;
            else if (segs[k].part == Part::rest) ok = !(got.size() == segs.size() && got[k].empty());
            else ok = !got[k].empty();
        }
        if (ok) row = &rows_[i], row_index = i;
    }
    const bool head = request.method == "HEAD";
    ServerResponse response;
    if (!row) {
        response = empty_response(404);
    } else if (const auto& methods = row->route.methods;
               !methods.empty() && std::ranges::find(methods, request.method) == methods.end() &&
               !(head && std::ranges::find(methods, "GET") != methods.end())) {
        response = empty_response(405);
        response.headers.push_back({"allow", allow(row_index)});
    } else {
        PracticeCall call;
        std::optional<ServerResponse> refused;
        for (std::size_t k = 0; k < row->segments.size() && !refused; ++k) {
            const auto& seg = row->segments[k];
            if (seg.part == Part::literal || seg.part == Part::rest) continue;
            auto decoded = core::text::percent_decode(got[k]);
            if (!core::text::is_valid_utf8(decoded)) {
                refused = text_response(400, fmt::format("Invalid URL: Invalid UTF-8 in `{}`", seg.text));
                continue;
            }
            if (seg.part == Part::text) {
                call.params.emplace_back(seg.text, std::move(decoded));
                continue;
            }
            const auto n = read_unsigned(decoded, width_max(seg.part));
            if (!n)
                refused = text_response(
                    400, fmt::format("Invalid URL: Cannot parse `{}` to a `{}`", decoded, width_name(seg.part)));
            else call.numbers.emplace_back(seg.text, *n);
        }
        if (refused) {
            response = std::move(*refused);
        } else {
            call.query = query_map(request.query());
            call.request = std::move(request);
            call.context = std::move(context);
            call.state = state_;
            call.table = this;
            call.slots = slots_;
            auto handler = row->route.handler;
            response = co_await handler(call);
        }
    }
    if (head && !response.stream && !servers::http::has_header(response.headers, "content-length") &&
        response.status >= 200 && response.status != 204 && response.status != 304)
        response.headers.push_back({"content-length", std::to_string(response.body.size())});
    if (!servers::http::has_header(response.headers, "date"))
        response.headers.push_back({"date", http_date(std::time(nullptr))});
    co_return response;
}

ServerResponse empty_response(std::uint16_t status) {
    ServerResponse r;
    r.status = status;
    return r;
}

ServerResponse text_response(std::uint16_t status, std::string text) {
    ServerResponse r;
    r.status = status;
    r.headers.push_back({"content-type", "text/plain; charset=utf-8"});
    r.body = std::move(text);
    return r;
}

ServerResponse json_text_response(std::uint16_t status, std::string json) {
    ServerResponse r;
    r.status = status;
    r.headers.push_back({"content-type", "application/json"});
    r.body = std::move(json);
    return r;
}

void add_checked_header(ServerResponse& response, std::string name, std::string value) {
    if (header_value_ok(value)) {
        response.headers.push_back({std::move(name), std::move(value)});
        return;
    }
    servers::http::remove_header(response.headers, "content-type");
    response.headers.push_back({"content-type", "text/plain; charset=utf-8"});
    response.body = "failed to parse header value";
}

std::shared_ptr<RouteTable> practice_router(PracticeSettings settings) {
    auto table = std::make_shared<RouteTable>(std::move(settings));
    for (auto& r : practice_routes()) table->add(std::move(r));
    return table;
}

namespace {

bool lists_token(const core::http::Headers& headers, std::string_view name, std::string_view token) {
    for (const auto& h : headers) {
        if (h.name != name) continue;
        std::string_view v = h.value;
        for (;;) {
            const auto comma = v.find(',');
            if (core::text::iequals(core::text::trim(v.substr(0, comma)), token)) return true;
            if (comma == std::string_view::npos) break;
            v.remove_prefix(comma + 1);
        }
    }
    return false;
}

}  // namespace

std::optional<ServerResponse> websocket_upgrade_refusal(const PracticeCall& call) {
    const auto& h = call.request.headers;
    if (!lists_token(h, "connection", "upgrade"))
        return text_response(400, "Connection header did not include 'upgrade'");
    if (!lists_token(h, "upgrade", "websocket"))
        return text_response(400, "`Upgrade` header did not include 'websocket'");
    if (!lists_token(h, "sec-websocket-version", "13"))
        return text_response(400, "`Sec-WebSocket-Version` header did not include '13'");
    if (!call.request.header("sec-websocket-key")) return text_response(400, "`Sec-WebSocket-Key` header missing");
    if (!call.context.upgradable) return text_response(400, "WebSocket needs an HTTP/1.1 connection");
    return std::nullopt;
}

}  // namespace tavrel::testkit
