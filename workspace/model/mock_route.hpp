#pragma once
// The routes of an HTTP mock: what requests a route answers and what it answers with, and the
// sequence of answers it gives its first callers. Routes are tried in list order and the first
// enabled route that matches answers, so the order of every list here is meaningful.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/request_parts.hpp"

namespace tavrel::workspace {

// A fault that a route (or one answer of its sequence) gives instead of its answer.
enum class MockFault : std::uint8_t {
    none,   // answer normally
    error,  // answer with status 500
    reset,  // close the connection
    hang,   // never answer
};
constexpr std::array<std::string_view, 4> enum_names(MockFault) { return {"none", "error", "reset", "hang"}; }

// One answer of a route's `sequence`.
struct MockStep {
    std::uint16_t status = 200;
    std::vector<KeyValue> headers;  // added to the route's headers; a header of the same name replaces it
    std::string body;
    std::optional<std::uint64_t> delay_ms;  // none: the route's own delay; 0 is a delay of its own
    MockFault fault = MockFault::none;

    static constexpr std::string_view record_name = "MockStep";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("status", &MockStep::status),
                          rec::field("headers", &MockStep::headers, Omit::when_default),
                          rec::field("body", &MockStep::body, Omit::when_default),
                          rec::field("delayMs", &MockStep::delay_ms, Omit::when_default),
                          rec::field("fault", &MockStep::fault, Omit::when_default)};
    }
    bool operator==(const MockStep&) const = default;
    // The field index of `key` (0 to 4), or 5 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    static json::ReadResult<std::vector<MockStep>> list_from_value(Json v);
    static json::ReadResult<std::vector<MockStep>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                           rec::Warnings& warnings);
};

// One route of an HTTP mock. An empty object is a valid route: any method, status 200, switched on.
// The reader checks form only; the mock server interprets paths, methods, statuses and percentages
// (`fault_percent` above 100 is read unchanged).
struct MockRoute {
    std::string name;  // shown in the traffic log instead of the path
    std::string method = "*";
    std::string path;  // ":name" or "{name}" matches one segment, a trailing "*" the rest
    std::uint16_t status = 200;
    std::vector<KeyValue> headers;
    std::string body;
    std::uint64_t delay_ms = 0;
    std::vector<KeyValue> match_query;    // an empty value matches any value
    std::vector<KeyValue> match_headers;  // an empty value matches any value
    std::string match_body;               // the request body must contain it
    std::string match_json;               // a JSONPath condition on the request body, as text
    MockFault fault = MockFault::none;
    std::uint8_t fault_percent = 100;
    std::vector<MockStep> sequence;  // answers for the first calls, in order
    bool sequence_repeat = false;    // after the route's own answer, start the sequence over
    bool enabled = true;

    static constexpr std::string_view record_name = "MockRoute";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("name", &MockRoute::name, Omit::when_default),
                          rec::field("method", &MockRoute::method),
                          rec::field("path", &MockRoute::path),
                          rec::field("status", &MockRoute::status),
                          rec::field("headers", &MockRoute::headers, Omit::when_default),
                          rec::field("body", &MockRoute::body, Omit::when_default),
                          rec::field("delayMs", &MockRoute::delay_ms, Omit::when_default),
                          rec::field("matchQuery", &MockRoute::match_query, Omit::when_default),
                          rec::field("matchHeaders", &MockRoute::match_headers, Omit::when_default),
                          rec::field("matchBody", &MockRoute::match_body, Omit::when_default),
                          rec::field("matchJson", &MockRoute::match_json, Omit::when_default),
                          rec::field("fault", &MockRoute::fault, Omit::when_default),
                          rec::field("faultPercent", &MockRoute::fault_percent, Omit::when_default),
                          rec::field("sequence", &MockRoute::sequence, Omit::when_default),
                          rec::field("sequenceRepeat", &MockRoute::sequence_repeat, Omit::when_default),
                          rec::field("enabled", &MockRoute::enabled, Omit::when_default)};
    }
    bool operator==(const MockRoute&) const = default;
    // The field index of `key` (0 to 15), or 16 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    // One route; also the parameters of adding a route to a running mock.
    static json::ReadResult<MockRoute> from_value(Json v);
    static json::ReadResult<std::vector<MockRoute>> list_from_value(Json v);
    // As the two above, recording the path of every key that a record does not know.
    static json::ReadResult<MockRoute> from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings);
    static json::ReadResult<std::vector<MockRoute>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                            rec::Warnings& warnings);
    Json to_value() const;
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::MockStep)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::MockRoute)
