#pragma once
// Compares a request the recording HTTP peer read with the request it should have been, for the
// tests that compare what a program sends with what a request would send.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/header.hpp"
#include "core/text/case.hpp"
#include "testsupport/recording_http.hpp"

namespace tavrel::formats::testing {

// What differs between a received request and the expected one: method, target, body bytes, each
// expected header with its value, and any received header that is neither expected nor one of
// `client_own` (what the client adds by itself; Host and Content-Length always count as such).
// Empty when they are alike.
inline std::vector<std::string> differences(const testsupport::HttpRequest& got, std::string_view method,
                                            std::string_view target, const core::http::Headers& headers,
                                            std::string_view body, const std::vector<std::string_view>& client_own) {
    std::vector<std::string> out;
    if (got.method != method) out.push_back("method " + got.method);
    if (got.target != target) out.push_back("target " + got.target);
    if (got.body != body)
        out.push_back("body of " + std::to_string(got.body.size()) + " bytes: " + got.body.substr(0, 200));
    for (const auto& h : headers) {
        const std::string* v = got.header(h.name);
        if (!v) out.push_back("no header " + h.name);
        else if (*v != h.value) out.push_back("header " + h.name + ": " + *v);
    }
    for (const auto& [name, value] : got.headers) {
        auto named = [&](std::string_view n) { return core::text::iequals(n, name); };
        if (named("Host") || named("Content-Length") || std::any_of(client_own.begin(), client_own.end(), named))
            continue;
        if (std::none_of(headers.begin(), headers.end(), [&](const auto& h) { return named(h.name); }))
            out.push_back("extra header " + name + ": " + value);
    }
    return out;
}

}  // namespace tavrel::formats::testing
