#pragma once
// Test-only records shaped like a saved request, for the YAML reader and writer tests.
#include <optional>
#include <string>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/request_parts.hpp"

namespace tavrel::workspace::yaml::testing {

struct SampleSettings {
    std::optional<std::uint64_t> timeout_ms;
    std::optional<bool> follow_redirects;
    std::optional<std::uint32_t> max_redirects;
    std::optional<HttpVersionPref> http_version;
    std::optional<RepeatUntil> repeat;

    static constexpr std::string_view record_name = "RequestSettings";
    static constexpr auto fields() {
        return std::tuple{rec::field("timeoutMs", &SampleSettings::timeout_ms),
                          rec::field("followRedirects", &SampleSettings::follow_redirects),
                          rec::field("maxRedirects", &SampleSettings::max_redirects),
                          rec::field("httpVersion", &SampleSettings::http_version),
                          rec::field("repeat", &SampleSettings::repeat)};
    }
    bool operator==(const SampleSettings&) const = default;
};

struct SampleExample {
    std::string name;
    std::uint16_t status = 200;
    std::vector<KeyValue> headers;
    std::string body;

    static constexpr std::string_view record_name = "Example";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::required("name", &SampleExample::name), rec::field("status", &SampleExample::status),
                          rec::field("headers", &SampleExample::headers, Omit::when_default),
                          rec::field("body", &SampleExample::body, Omit::when_default)};
    }
    bool operator==(const SampleExample&) const = default;
};

struct SampleRequest {
    std::string name;
    RequestKind kind = RequestKind::http;
    std::uint32_t seq = 0;
    std::string method = "GET";
    std::string url;
    std::vector<KeyValue> headers;
    SampleSettings settings;
    Scripts scripts;
    std::string docs;
    std::optional<std::string> note;
    std::vector<std::string> tags;
    double ratio = 0;
    std::optional<OpenApiOperation> openapi;
    std::vector<SampleExample> examples;

    static constexpr std::string_view record_name = "Request";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::required("name", &SampleRequest::name),
                          rec::field("kind", &SampleRequest::kind, Omit::when_default),
                          rec::field("seq", &SampleRequest::seq, Omit::when_default),
                          rec::field("method", &SampleRequest::method),
                          rec::field("url", &SampleRequest::url),
                          rec::field("headers", &SampleRequest::headers, Omit::when_default),
                          rec::field("settings", &SampleRequest::settings, Omit::when_default),
                          rec::field("scripts", &SampleRequest::scripts, Omit::when_default),
                          rec::field("docs", &SampleRequest::docs, Omit::when_default),
                          rec::field("note", &SampleRequest::note),
                          rec::field("tags", &SampleRequest::tags, Omit::when_default),
                          rec::field("ratio", &SampleRequest::ratio, Omit::when_default),
                          rec::field("openapi", &SampleRequest::openapi),
                          rec::field("examples", &SampleRequest::examples, Omit::when_default)};
    }
    bool operator==(const SampleRequest&) const = default;
};

}  // namespace tavrel::workspace::yaml::testing
