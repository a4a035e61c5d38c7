// Status, redirect and cookie routes. Nothing is kept: a redirect chain lives in its path and a
// cookie in the client.
#include <fmt/format.h>

#include "core/json/json.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "testkit/routes/routes.hpp"

namespace tavrel::testkit {

core::Task<ServerResponse> practice_status(PracticeCall& call) {
    const auto code = call.number("code");
    // An informational code is no final answer: it would leave the client waiting for one.
    auto r = empty_response(code >= 200 && code <= 999 ? static_cast<std::uint16_t>(code) : 400);
    if (code == 401) r.headers.push_back({"www-authenticate", "Basic realm=\"test\""});
    co_return r;
}

core::Task<ServerResponse> practice_redirect(PracticeCall& call) {
    const auto n = call.number("n");
    if (n == 0) co_return text_response(200, "redirect chain done");
    auto r = empty_response(302);
    r.headers.push_back({"location", fmt::format("/redirect/{}", n - 1)});
    co_return r;
}

core::Task<ServerResponse> practice_redirect_to(PracticeCall& call) {
    auto url = call.query.find("url");
    std::string place = url == call.query.end() ? std::string("/echo") : url->second;
    // An informational code is no final answer (the client would wait for one): as out of range.
    std::uint16_t status = 302;
    if (auto s = call.query.find("status"); s != call.query.end())
        if (auto n = read_unsigned(s->second, 65'535); n && *n >= 200 && *n <= 999)
            status = static_cast<std::uint16_t>(*n);
    auto r = empty_response(status);
    add_checked_header(r, "location", std::move(place));
    co_return r;
}

core::Task<ServerResponse> practice_cookies(PracticeCall& call) {
    Json cookies = Json::object();
    for (const auto& h : call.request.headers) {
        if (h.name != "cookie") continue;
        const auto text = core::text::lossy_utf8(h.value);
        std::string_view rest = text;
        for (;;) {
            const auto semi = rest.find(';');
            // White space in the Unicode sense: the value was read as UTF-8.
            const auto piece = core::text::trim(rest.substr(0, semi));
            const auto eq = piece.find('=');
            if (eq != std::string_view::npos)
                cookies[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
            if (semi == std::string_view::npos) break;
            rest.remove_prefix(semi + 1);
        }
    }
    Json report;
    report["cookies"] = std::move(cookies);
    co_return json_text_response(200, report.dump());
}

core::Task<ServerResponse> practice_set_cookies(PracticeCall& call) {
    auto r = json_text_response(200, R"({"set":true})");
    const auto& target = call.request.target;
    const auto q = target.find('?');
    if (q == std::string::npos) co_return r;
    std::vector<std::string> cookies;
    for (auto& [name, value] : practice_query_pairs(std::string_view(target).substr(q + 1))) {
        auto cookie = fmt::format("{}={}; Path=/; Max-Age=3600", name, value);
        // A name or value that cannot stand in a header sets nothing: the answer says so whole.
        if (!header_value_ok(cookie)) co_return text_response(400, "failed to parse header value");
        cookies.push_back(std::move(cookie));
    }
    for (auto& c : cookies) r.headers.push_back({"set-cookie", std::move(c)});
    co_return r;
}

}  // namespace tavrel::testkit
