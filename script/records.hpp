#pragma once
// The records that cross the border of a script run: what a run is told (`ScriptInput` with its
// `Variables`), what it did (`Report`), and what its host functions exchange with the application
// (`HostRequest`, `HostResponse`, `ScriptCookie`, `ScriptSend`). Each is described once for the
// record engine, which gives its JSON forms; their readers and writers are compiled once, in
// records.cpp.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/record/record.hpp"

namespace tavrel::script {

// A map ordered by key (byte order); its JSON object lists the keys in that order.
template <class X>
struct SortedMapCodec {
    template <class Src>
    static rec::ReadResult<void> read(Src& s, std::map<std::string, X>& out) {
        out.clear();
        return s.map("a map", [&](std::string&& key, auto& e) -> rec::ReadResult<void> {
            X x{};
            if (auto r = rec::Codec<X>::read(e, x); !r) return r;
            out.insert_or_assign(std::move(key), std::move(x));
            return {};
        });
    }
    static Json write(const std::map<std::string, X>& m) {
        Json obj = Json::object();
        for (const auto& [k, v] : m) obj[k] = rec::Codec<X>::write(v);
        return obj;
    }
};

using TextMap = std::map<std::string, std::string>;
using ValueMap = std::map<std::string, Json>;

// ---- shared pieces

struct ScriptHeader {
    std::string key;
    std::string value;
    static constexpr std::string_view record_name = "ScriptHeader";
    static constexpr auto fields() {
        return std::tuple{rec::required("key", &ScriptHeader::key), rec::required("value", &ScriptHeader::value)};
    }
    bool operator==(const ScriptHeader&) const = default;
};

struct ScriptField {
    std::string key;
    std::string value;
    std::string type;
    std::string src;  // written only when not empty (file fields)
    static constexpr std::string_view record_name = "ScriptField";
    static constexpr auto fields() {
        return std::tuple{rec::required("key", &ScriptField::key), rec::field("value", &ScriptField::value),
                          rec::field("type", &ScriptField::type),
                          rec::field("src", &ScriptField::src, rec::Omit::when_default)};
    }
    bool operator==(const ScriptField&) const = default;
};

// The request as a script sees and edits it.
struct ScriptRequest {
    std::string url;
    std::string method;
    std::vector<ScriptHeader> headers;
    std::string body;
    std::string mode;
    std::vector<ScriptField> form;
    std::vector<ScriptHeader> path_variables;
    std::string description;
    static constexpr std::string_view record_name = "ScriptRequest";
    static constexpr auto fields() {
        return std::tuple{rec::required("url", &ScriptRequest::url),
                          rec::required("method", &ScriptRequest::method),
                          rec::required("headers", &ScriptRequest::headers),
                          rec::required("body", &ScriptRequest::body),
                          rec::field("mode", &ScriptRequest::mode, rec::Omit::when_default),
                          rec::field("form", &ScriptRequest::form, rec::Omit::when_default),
                          rec::field("pathVariables", &ScriptRequest::path_variables, rec::Omit::when_default),
                          rec::field("description", &ScriptRequest::description, rec::Omit::when_default)};
    }
    bool operator==(const ScriptRequest&) const = default;
};

// One cookie as scripts see it; `expires` is the application's text form, none without expiry.
struct ScriptCookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    std::optional<std::string> expires;
    bool secure = false;
    bool http_only = false;
    static constexpr std::string_view record_name = "ScriptCookie";
    static constexpr auto fields() {
        return std::tuple{rec::required("name", &ScriptCookie::name),      rec::required("value", &ScriptCookie::value),
                          rec::field("domain", &ScriptCookie::domain),     rec::field("path", &ScriptCookie::path),
                          rec::field("expires", &ScriptCookie::expires),   rec::field("secure", &ScriptCookie::secure),
                          rec::field("httpOnly", &ScriptCookie::http_only)};
    }
    bool operator==(const ScriptCookie&) const = default;

    // A cookie as the workspace's jar lists it, its seven fields copied unchanged: the domain
    // keeps a leading ".", an empty path stays empty.
    template <class JarCookie>
    static ScriptCookie from_jar_cookie(const JarCookie& c) {
        return {c.name, c.value, c.domain, c.path, c.expires, c.secure, c.http_only};
    }
};

// ---- the input of a run

enum class ScriptKind : std::uint8_t { prerequest, test, message };
constexpr std::array<std::string_view, 3> enum_names(ScriptKind) { return {"prerequest", "test", "message"}; }

struct ScriptInfo {
    std::string request_name;
    std::string request_id;
    std::uint32_t iteration = 0;
    std::uint32_t iteration_count = 0;
    std::vector<std::string> location;  // folders outermost first, then the request; left out when empty
    std::string current;                // the item whose script runs; left out when empty
    static constexpr std::string_view record_name = "ScriptInfo";
    static constexpr auto fields() {
        return std::tuple{rec::field("requestName", &ScriptInfo::request_name),
                          rec::field("requestId", &ScriptInfo::request_id),
                          rec::field("iteration", &ScriptInfo::iteration),
                          rec::field("iterationCount", &ScriptInfo::iteration_count),
                          rec::field("location", &ScriptInfo::location, rec::Omit::when_default),
                          rec::field("current", &ScriptInfo::current, rec::Omit::when_default)};
    }
    bool operator==(const ScriptInfo&) const = default;
};

struct ScriptResponseEvent {
    std::string event;
    std::string data;
    std::optional<std::string> id;
    static constexpr std::string_view record_name = "ScriptResponseEvent";
    static constexpr auto fields() {
        return std::tuple{rec::field("event", &ScriptResponseEvent::event),
                          rec::field("data", &ScriptResponseEvent::data),
                          rec::field("id", &ScriptResponseEvent::id, rec::Omit::when_default)};
    }
    bool operator==(const ScriptResponseEvent&) const = default;
};

// The response a post-response script sees. The body travels beside the JSON, not in it.
struct ScriptResponse {
    std::uint16_t code = 0;
    std::string status;
    std::vector<ScriptHeader> headers;
    double response_time = 0;
    std::uint64_t response_size = 0;
    std::optional<std::vector<ScriptResponseEvent>> events;  // only from event-stream responses
    std::vector<ScriptCookie> cookies;
    std::string body;
    static constexpr std::string_view record_name = "ScriptResponse";
    static constexpr auto fields() {
        return std::tuple{rec::field("code", &ScriptResponse::code),
                          rec::field("status", &ScriptResponse::status),
                          rec::field("headers", &ScriptResponse::headers),
                          rec::field("responseTime", &ScriptResponse::response_time),
                          rec::field("responseSize", &ScriptResponse::response_size),
                          rec::field("events", &ScriptResponse::events, rec::Omit::when_default),
                          rec::field("cookies", &ScriptResponse::cookies)};
    }
    bool operator==(const ScriptResponse&) const = default;
};

// The scopes a script reads, each ordered by key. `typed` holds values that earlier scripts set
// as non-text, keyed "<scope>:<name>" (scope: local, environment, collection or globals).
struct Variables {
    TextMap overrides;
    TextMap local;
    ValueMap data;
    TextMap environment;
    TextMap collection;
    TextMap globals;
    ValueMap typed;
    static constexpr std::string_view record_name = "Variables";
    static constexpr auto fields() {
        return std::tuple{rec::field<SortedMapCodec<std::string>>("overrides", &Variables::overrides),
                          rec::field<SortedMapCodec<std::string>>("local", &Variables::local),
                          rec::field<SortedMapCodec<Json>>("data", &Variables::data),
                          rec::field<SortedMapCodec<std::string>>("environment", &Variables::environment),
                          rec::field<SortedMapCodec<std::string>>("collection", &Variables::collection),
                          rec::field<SortedMapCodec<std::string>>("globals", &Variables::globals),
                          rec::field<SortedMapCodec<Json>>("typed", &Variables::typed, rec::Omit::when_default)};
    }
    bool operator==(const Variables&) const = default;
};

struct ScriptMessage {
    std::string direction;
    std::optional<std::string> text;
    std::optional<std::string> base64;
    std::optional<std::string> event;
    std::uint64_t size = 0;
    double timestamp = 0;
    static constexpr std::string_view record_name = "ScriptMessage";
    static constexpr auto fields() {
        return std::tuple{rec::field("direction", &ScriptMessage::direction),
                          rec::field("text", &ScriptMessage::text, rec::Omit::when_default),
                          rec::field("base64", &ScriptMessage::base64, rec::Omit::when_default),
                          rec::field("event", &ScriptMessage::event, rec::Omit::when_default),
                          rec::field("size", &ScriptMessage::size),
                          rec::field("timestamp", &ScriptMessage::timestamp)};
    }
    bool operator==(const ScriptMessage&) const = default;
};

// Everything a script run is told about its situation.
struct ScriptInput {
    ScriptKind kind = ScriptKind::prerequest;
    ScriptInfo info;
    std::optional<std::string> environment_name;
    ScriptRequest request;
    std::optional<ScriptResponse> response;
    Variables variables;
    std::vector<ScriptCookie> cookies;
    std::optional<ScriptMessage> message;
    static constexpr std::string_view record_name = "ScriptInput";
    static constexpr auto fields() {
        return std::tuple{rec::field("event", &ScriptInput::kind),
                          rec::field("info", &ScriptInput::info),
                          rec::field("environmentName", &ScriptInput::environment_name),
                          rec::field("request", &ScriptInput::request),
                          rec::field("response", &ScriptInput::response),
                          rec::field("variables", &ScriptInput::variables),
                          rec::field("cookies", &ScriptInput::cookies),
                          rec::field("message", &ScriptInput::message, rec::Omit::when_default)};
    }
    bool operator==(const ScriptInput&) const = default;

    // The input of a request's stage: the run's variables and environment name from `state` (a
    // request run's script state), the request and, after the send, the response. No cookies.
    template <class State>
    static ScriptInput for_stage(ScriptKind kind, const ScriptInfo& info, const State& state, ScriptRequest request,
                                 std::optional<ScriptResponse> response) {
        ScriptInput in;
        in.kind = kind;
        in.info = info;
        if (state.environment) in.environment_name = state.environment->name;
        in.request = std::move(request);
        in.response = std::move(response);
        in.variables = state.variables;
        return in;
    }
};

// ---- the report of a run

enum class VariableScope : std::uint8_t { local, environment, collection, globals };
constexpr std::array<std::string_view, 4> enum_names(VariableScope) {
    return {"local", "environment", "collection", "globals"};
}

enum class ConsoleLevel : std::uint8_t { log, info, warn, error, debug };
constexpr std::array<std::string_view, 5> enum_names(ConsoleLevel) { return {"log", "info", "warn", "error", "debug"}; }

// One set (value present) or unset (value none) of a variable; `json` is the typed value of a set
// whose value was not text.
struct VariableChange {
    VariableScope scope = VariableScope::local;
    std::string key;
    std::optional<std::string> value;
    std::optional<Json> json;
    static constexpr std::string_view record_name = "VariableChange";
    static constexpr auto fields() {
        return std::tuple{rec::required("scope", &VariableChange::scope), rec::required("key", &VariableChange::key),
                          rec::field("value", &VariableChange::value),
                          rec::field("json", &VariableChange::json, rec::Omit::when_default)};
    }
    bool operator==(const VariableChange&) const = default;
};

struct TestResult {
    std::string name;
    bool passed = false;
    bool skipped = false;
    std::optional<std::string> error;
    static constexpr std::string_view record_name = "TestResult";
    static constexpr auto fields() {
        return std::tuple{rec::required("name", &TestResult::name), rec::required("passed", &TestResult::passed),
                          rec::required("skipped", &TestResult::skipped), rec::field("error", &TestResult::error)};
    }
    bool operator==(const TestResult&) const = default;
};

struct ConsoleEntry {
    ConsoleLevel level = ConsoleLevel::log;
    std::string message;
    static constexpr std::string_view record_name = "ConsoleEntry";
    static constexpr auto fields() {
        return std::tuple{rec::required("level", &ConsoleEntry::level),
                          rec::required("message", &ConsoleEntry::message)};
    }
    bool operator==(const ConsoleEntry&) const = default;
};

// The script's choice of the next request: a name, or none to stop the iteration.
struct NextRequest {
    std::optional<std::string> name;
    static constexpr std::string_view record_name = "NextRequest";
    static constexpr auto fields() { return std::tuple{rec::field("name", &NextRequest::name)}; }
    bool operator==(const NextRequest&) const = default;
};

// One message a message script queued; `event` is the Socket.IO event name.
struct ScriptSend {
    std::string text;
    std::optional<std::string> event;
    static constexpr std::string_view record_name = "ScriptSend";
    static constexpr auto fields() {
        return std::tuple{rec::required("text", &ScriptSend::text),
                          rec::field("event", &ScriptSend::event, rec::Omit::when_default)};
    }
    bool operator==(const ScriptSend&) const = default;
};

// What a script run did, as the script API writes it when the run ends.
struct Report {
    ScriptRequest request;
    std::vector<VariableChange> variables;
    std::vector<TestResult> tests;
    std::vector<ConsoleEntry> console;
    std::optional<NextRequest> next_request;
    bool skip_request = false;
    std::optional<std::string> visualization;
    std::vector<ScriptSend> sends;
    static constexpr std::string_view record_name = "Report";
    static constexpr auto fields() {
        return std::tuple{rec::required("request", &Report::request),
                          rec::required("variables", &Report::variables),
                          rec::required("tests", &Report::tests),
                          rec::required("console", &Report::console),
                          rec::field("nextRequest", &Report::next_request),
                          rec::field("skipRequest", &Report::skip_request),
                          rec::field("visualization", &Report::visualization),
                          rec::field("sends", &Report::sends)};
    }
    bool operator==(const Report&) const = default;
};

// ---- host function records

// A request a script sends (`pm.sendRequest`), as the script wrote it.
struct HostRequest {
    std::string method;
    std::string url;
    std::vector<ScriptHeader> headers;
    std::string body;
    static constexpr std::string_view record_name = "HostRequest";
    static constexpr auto fields() {
        return std::tuple{rec::required("method", &HostRequest::method), rec::required("url", &HostRequest::url),
                          rec::required("headers", &HostRequest::headers), rec::required("body", &HostRequest::body)};
    }
    bool operator==(const HostRequest&) const = default;
};

struct HostResponse {
    std::uint16_t code = 0;
    std::string status;
    std::vector<ScriptHeader> headers;  // in the order received
    std::string body;
    double response_time = 0;  // milliseconds; written as null when not finite
    std::uint64_t response_size = 0;
    std::vector<ScriptCookie> cookies;
    static constexpr std::string_view record_name = "HostResponse";
    static constexpr auto fields() {
        return std::tuple{rec::field("code", &HostResponse::code),
                          rec::field("status", &HostResponse::status),
                          rec::field("headers", &HostResponse::headers),
                          rec::field("body", &HostResponse::body),
                          rec::field("responseTime", &HostResponse::response_time),
                          rec::field("responseSize", &HostResponse::response_size),
                          rec::field("cookies", &HostResponse::cookies)};
    }
    bool operator==(const HostResponse&) const = default;
};

}  // namespace tavrel::script

TAVREL_RECORD_EXTERN(tavrel::script::ScriptHeader)
TAVREL_RECORD_EXTERN(tavrel::script::ScriptField)
TAVREL_RECORD_EXTERN(tavrel::script::ScriptRequest)
TAVREL_RECORD_EXTERN(tavrel::script::ScriptCookie)
TAVREL_RECORD_EXTERN(tavrel::script::ScriptInfo)
TAVREL_RECORD_EXTERN(tavrel::script::ScriptResponseEvent)
TAVREL_RECORD_EXTERN(tavrel::script::ScriptResponse)
TAVREL_RECORD_EXTERN(tavrel::script::Variables)
TAVREL_RECORD_EXTERN(tavrel::script::ScriptMessage)
TAVREL_RECORD_EXTERN(tavrel::script::ScriptInput)
TAVREL_RECORD_EXTERN(tavrel::script::VariableChange)
TAVREL_RECORD_EXTERN(tavrel::script::TestResult)
TAVREL_RECORD_EXTERN(tavrel::script::ConsoleEntry)
TAVREL_RECORD_EXTERN(tavrel::script::NextRequest)
TAVREL_RECORD_EXTERN(tavrel::script::ScriptSend)
TAVREL_RECORD_EXTERN(tavrel::script::Report)
TAVREL_RECORD_EXTERN(tavrel::script::HostRequest)
TAVREL_RECORD_EXTERN(tavrel::script::HostResponse)
