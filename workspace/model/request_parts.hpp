#pragma once
// Small records that requests and many other workspace records embed: named rows, the repeat
// and stream settings of a request, and the link to the OpenAPI operation it was made from.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/buffered.hpp"
#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"

namespace tavrel::workspace {

// One named row: a header, a query or path parameter, a form field, a variable of a program.
struct KeyValue {
    std::string key;
    std::string value;
    bool enabled = true;
    std::string description;

    static constexpr std::string_view record_name = "KeyValue";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("key", &KeyValue::key), rec::field("value", &KeyValue::value),
                          rec::field("enabled", &KeyValue::enabled, Omit::when_default),
                          rec::field("description", &KeyValue::description, Omit::when_default)};
    }
    bool operator==(const KeyValue&) const = default;

    // The field index of `key` (0 to 3), or 4 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    static json::ReadResult<std::vector<KeyValue>> from_value(Json v) {
        return rec::from_value<std::vector<KeyValue>>(std::move(v));
    }
    // As `from_value`, recording the path (from `at`) of every key that a row does not know.
    static json::ReadResult<std::vector<KeyValue>> from_value_tracked(Json v, const rec::ValuePath& at,
                                                                      rec::Warnings& warnings);
    // Header rows held as buffered content (the catalog's YAML rows): every key may be absent, so
    // an empty mapping or sequence is a row of defaults. `unit_as_null` when the content was
    // buffered from JSON rather than YAML.
    static json::ReadResult<std::vector<KeyValue>> list_from_content(json::BufferedValue v, bool unit_as_null = false);
};

// The request setting `repeat`: send again until a condition holds or the time runs out.
struct RepeatUntil {
    std::string condition;  // empty: until the request's own tests pass
    std::uint64_t interval_ms = 1000;
    std::uint64_t timeout_ms = 30000;

    static constexpr std::string_view record_name = "RepeatUntil";
    static constexpr auto fields() {
        return std::tuple{rec::field("condition", &RepeatUntil::condition),
                          rec::field("intervalMs", &RepeatUntil::interval_ms),
                          rec::field("timeoutMs", &RepeatUntil::timeout_ms)};
    }
    bool operator==(const RepeatUntil&) const = default;

    static json::ReadResult<std::optional<RepeatUntil>> from_value(Json v) {
        return rec::from_value<std::optional<RepeatUntil>>(std::move(v));
    }
    // As `from_value`, recording under `at` the path of every key the record does not know; a
    // present record is read under an optional step ("settings.repeat.?.colour").
    static json::ReadResult<std::optional<RepeatUntil>> from_value_tracked(Json v, const rec::ValuePath& at,
                                                                           rec::Warnings& warnings) {
        return rec::from_value_tracked<std::optional<RepeatUntil>>(std::move(v), at, warnings);
    }
};

// The request setting `stream`: when to stop reading a streamed response.
struct StreamUntil {
    std::string event;
    std::uint32_t max_events = 100;
    std::uint64_t timeout_ms = 10000;

    static constexpr std::string_view record_name = "StreamUntil";
    static constexpr auto fields() {
        return std::tuple{rec::field("event", &StreamUntil::event, rec::Omit::when_default),
                          rec::field("maxEvents", &StreamUntil::max_events),
                          rec::field("timeoutMs", &StreamUntil::timeout_ms)};
    }
    bool operator==(const StreamUntil&) const = default;

    static json::ReadResult<std::optional<StreamUntil>> from_value(Json v) {
        return rec::from_value<std::optional<StreamUntil>>(std::move(v));
    }
    // As `from_value`, recording under `at` the path of every key the record does not know; a
    // present record is read under an optional step ("settings.stream.?.colour").
    static json::ReadResult<std::optional<StreamUntil>> from_value_tracked(Json v, const rec::ValuePath& at,
                                                                           rec::Warnings& warnings) {
        return rec::from_value_tracked<std::optional<StreamUntil>>(std::move(v), at, warnings);
    }
};

// The request key `openapi`: the operation of the linked OpenAPI document it was made from.
struct OpenApiOperation {
    std::string operation;
    bool removed = false;  // no longer in the current version of the document

    static constexpr std::string_view record_name = "OpenApiOperation";
    static constexpr auto fields() {
        return std::tuple{rec::required("operation", &OpenApiOperation::operation),
                          rec::field("removed", &OpenApiOperation::removed, rec::Omit::when_default)};
    }
    bool operator==(const OpenApiOperation&) const = default;

    static json::ReadResult<std::optional<OpenApiOperation>> from_value(Json v) {
        return rec::from_value<std::optional<OpenApiOperation>>(std::move(v));
    }
    // As `from_value`, recording under `at` the path of every key the record does not know; a
    // present record is read under an optional step ("openapi.?.colour").
    static json::ReadResult<std::optional<OpenApiOperation>> from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                rec::Warnings& warnings) {
        return rec::from_value_tracked<std::optional<OpenApiOperation>>(std::move(v), at, warnings);
    }
};

// The two scripts of a request, folder or workspace. Both optional in every form.
struct Scripts {
    std::string pre_request;
    std::string post_response;

    static constexpr std::string_view record_name = "Scripts";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("preRequest", &Scripts::pre_request, Omit::when_default),
                          rec::field("postResponse", &Scripts::post_response, Omit::when_default)};
    }
    bool operator==(const Scripts&) const = default;
    // Also the `scripts` of folder and workspace settings.
    static json::ReadResult<Scripts> from_value(Json v) { return rec::from_value<Scripts>(std::move(v)); }
    static json::ReadResult<Scripts> from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings) {
        return rec::from_value_tracked<Scripts>(std::move(v), at, warnings);
    }
    bool empty() const { return pre_request.empty() && post_response.empty(); }
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::KeyValue)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::RepeatUntil)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::StreamUntil)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::OpenApiOperation)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Scripts)
