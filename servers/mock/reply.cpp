#include "servers/mock/reply.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "servers/mock/mock_request.hpp"
#include "servers/mock/templates.hpp"

namespace tavrel::servers::mock {

bool is_header_name(std::string_view name) {
    if (name.empty()) return false;
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || extra.find(c) != std::string_view::npos;
    });
}

bool is_header_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 32 && u != 9) || u == 127;
    });
}

std::string guess_content_type(std::string_view body) {
    if (body.empty()) return {};
    const auto t = core::text::trim_start(body);
    if ((t.starts_with('{') || t.starts_with('[')) && parse_body_json(t)) return "application/json";
    if (t.starts_with("<?xml")) return "application/xml";
    if (t.starts_with('<')) {
        const auto head = core::text::ascii_lower(t.substr(0, 512));
        return head.find("<html") != std::string::npos ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
    }
    return "text/plain; charset=utf-8";
}

namespace {

void add_reply_header(const MockRequest& request, const workspace::ResolveContext& variables,
                      const workspace::KeyValue& row, bool step_row, http::Headers& headers,
                      std::vector<std::string>& step_names, std::vector<std::string>& warnings) {
    const auto name_text =
        std::string(core::text::trim(render_mock_template(core::text::trim(row.key), &request, variables)));
    const auto value = std::string(core::text::trim(render_mock_template(row.value, &request, variables)));
    if (!is_header_name(name_text) || !is_header_value(value)) {
        warnings.push_back(fmt::format("header \"{}\" is not valid and was left out", name_text));
        return;
    }
    const auto name = core::text::ascii_lower(name_text);
    if (name == "content-length" || name == "transfer-encoding") return;
    if (step_row && std::find(step_names.begin(), step_names.end(), name) == step_names.end()) {
        http::remove_header(headers, name);
        step_names.push_back(name);
    }
    headers.push_back({name, value});
}

}  // namespace

MockReply build_mock_reply(const workspace::MockRoute& route, const workspace::MockStep* step,
                           const MockRequest& request, const workspace::ResolveContext& variables,
                           const std::optional<std::string>& body_type) {
    MockReply reply;
    const auto status = step ? step->status : route.status;
    if (status < 100 || status > 999) {
        reply.warnings.push_back(fmt::format("status {} is not valid, answered 500 instead", status));
        reply.status = 500;
    } else {
        reply.status = status;
    }
    reply.body = render_mock_template(step ? step->body : route.body, &request, variables);
    std::vector<std::string> step_names;
    for (const auto& row : route.headers) {
        if (!row.enabled || core::text::trim(row.key).empty()) continue;
        add_reply_header(request, variables, row, false, reply.headers, step_names, reply.warnings);
    }
    if (step) {
        for (const auto& row : step->headers) {
            if (!row.enabled || core::text::trim(row.key).empty()) continue;
            add_reply_header(request, variables, row, true, reply.headers, step_names, reply.warnings);
        }
    }
    if (!http::has_header(reply.headers, "content-type") && !reply.body.empty())
        reply.headers.push_back({"content-type", !step && body_type ? *body_type : guess_content_type(reply.body)});
    return reply;
}

}  // namespace tavrel::servers::mock
