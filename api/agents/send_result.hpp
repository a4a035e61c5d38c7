#pragma once
// What an agent gets of one HTTP send: the response head, timing, the body (redacted, then cut
// to a number of characters), redirects, the request as sent, unresolved variables and script
// results (tests, console lines, script errors), as one JSON object with its keys in a fixed
// order. Every text that could hold a secret goes through the redactor; a response header or sent
// header of a sensitive name shows "••••••". The Base64 form of a body is never given: a body without text is null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "api/results/send.hpp"
#include "api/session/redaction.hpp"
#include "core/json/json.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::agents {

inline constexpr std::uint64_t default_body_chars = 20000;
inline constexpr std::uint64_t max_body_chars = 80000;

// The request as it was sent.
struct AgentSentRequest {
    std::string method;
    std::string url;
    std::vector<std::string> headers;  // "Name: value" lines

    static constexpr std::string_view record_name = "AgentSentRequest";
    static constexpr auto fields() {
        return std::tuple{rec::field("method", &AgentSentRequest::method), rec::field("url", &AgentSentRequest::url),
                          rec::field("headers", &AgentSentRequest::headers)};
    }
    bool operator==(const AgentSentRequest&) const = default;
};

// What the filter the agent gave kept of the body: the number of matches and whether the filter
// or the cut to the agent's characters left some out.
struct AgentFilterInfo {
    std::uint64_t matches = 0;
    bool truncated = false;

    static constexpr std::string_view record_name = "AgentFilterInfo";
    static constexpr auto fields() {
        return std::tuple{rec::field("matches", &AgentFilterInfo::matches),
                          rec::field("truncated", &AgentFilterInfo::truncated)};
    }
    bool operator==(const AgentFilterInfo&) const = default;
};

// One HTTP send. "body" and "contentType" are null when there is none; "bodyKind" is written
// only for a body that is not text, the lists only when not empty, "tests" and what follows only
// when scripts ran. With a filter, "body" is what it kept and "filtered" says how much, or
// "filterError" why it kept nothing.
struct AgentSendResult {
    std::uint16_t status = 0;
    std::string status_text;
    double time_ms = 0;  // to a tenth; null when not finite
    std::string url;
    std::string http_version;
    std::vector<std::string> headers;
    std::optional<std::string> body;
    std::uint64_t body_size = 0;
    std::optional<std::string> content_type;
    std::optional<results::BodyKind> body_kind;
    bool body_truncated = false;
    std::vector<std::string> redirects;  // "301 https://…" per hop followed
    AgentSentRequest request;
    std::vector<std::string> unresolved_variables;
    Json tests;
    std::vector<std::string> console;
    Json script_errors;
    std::optional<std::string> filter_error;
    std::optional<AgentFilterInfo> filtered;

    static constexpr std::string_view record_name = "AgentSendResult";
    static constexpr auto fields() {
        using S = AgentSendResult;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("status", &S::status),
                          rec::field("statusText", &S::status_text),
                          rec::field("timeMs", &S::time_ms),
                          rec::field("url", &S::url),
                          rec::field("httpVersion", &S::http_version),
                          rec::field("headers", &S::headers),
                          rec::field("body", &S::body),
                          rec::field("bodySize", &S::body_size),
                          rec::field("contentType", &S::content_type),
                          rec::field("bodyKind", &S::body_kind, o),
                          rec::field("bodyTruncated", &S::body_truncated, o),
                          rec::field("redirects", &S::redirects, o),
                          rec::field("request", &S::request),
                          rec::field("unresolvedVariables", &S::unresolved_variables, o),
                          rec::field("tests", &S::tests, o),
                          rec::field("console", &S::console, o),
                          rec::field("scriptErrors", &S::script_errors, o),
                          rec::field("filterError", &S::filter_error, o),
                          rec::field("filtered", &S::filtered, o)};
    }
    bool operator==(const AgentSendResult&) const = default;
};

AgentSendResult send_result_for_agent(const results::SendResult& outcome, const session::Redactor& redactor,
                                      std::uint64_t body_chars);

}  // namespace tavrel::api::agents

TAVREL_RECORD_EXTERN(tavrel::api::agents::AgentSentRequest)
TAVREL_RECORD_EXTERN(tavrel::api::agents::AgentFilterInfo)
TAVREL_RECORD_EXTERN(tavrel::api::agents::AgentSendResult)
