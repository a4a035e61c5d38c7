#pragma once
// The body of a saved request. A body keeps the data of every body type at once (raw text, form
// rows, multipart parts, a file path, a GraphQL operation); `type` only selects which of them is
// sent, so switching the type in the editor loses nothing. The reader never checks that the
// fields fit the type.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/request_parts.hpp"

namespace tavrel::workspace {

enum class BodyType : std::uint8_t { none, json, text, xml, form_urlencoded, multipart, binary, graphql };
constexpr std::array<std::string_view, 8> enum_names(BodyType) {
    return {"none", "json", "text", "xml", "formUrlencoded", "multipart", "binary", "graphql"};
}

// How a GraphQL subscription travels.
enum class GraphqlTransport : std::uint8_t { websocket, websocket_legacy, sse };
constexpr std::array<std::string_view, 3> enum_names(GraphqlTransport) {
    return {"websocket", "websocketLegacy", "sse"};
}

// One part of a multipart body. When `file` is set, `value` is the path of the file whose
// contents are sent.
struct MultipartField {
    std::string key;
    std::string value;
    bool file = false;
    std::optional<std::string> content_type;  // null reads as none
    bool enabled = true;

    static constexpr std::string_view record_name = "MultipartField";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("key", &MultipartField::key), rec::field("value", &MultipartField::value),
                          rec::field("file", &MultipartField::file, Omit::when_default),
                          rec::field("contentType", &MultipartField::content_type, Omit::when_default),
                          rec::field("enabled", &MultipartField::enabled, Omit::when_default)};
    }
    bool operator==(const MultipartField&) const = default;

    // The field index of `key` (0 to 4), or 5 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    static json::ReadResult<std::vector<MultipartField>> list_from_value(Json v) {
        return rec::from_value<std::vector<MultipartField>>(std::move(v));
    }
    // As `list_from_value`, recording the path (from `at`) of every key that a part does not know.
    static json::ReadResult<std::vector<MultipartField>> list_from_value_tracked(Json v, const rec::ValuePath& at,
                                                                                 rec::Warnings& warnings);
};

// The GraphQL operation of a body of type `graphql`. Variables and connection parameters are
// kept as the JSON text the user typed, so a half-typed value survives a save.
struct GraphqlBody {
    std::string query;
    std::string variables;
    std::optional<std::string> operation_name;
    GraphqlTransport transport = GraphqlTransport::websocket;
    std::string subscription_url;
    std::string connection_params;

    static constexpr std::string_view record_name = "GraphqlBody";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("query", &GraphqlBody::query, Omit::when_default),
                          rec::field("variables", &GraphqlBody::variables, Omit::when_default),
                          rec::field("operationName", &GraphqlBody::operation_name, Omit::when_default),
                          rec::field("transport", &GraphqlBody::transport, Omit::when_default),
                          rec::field("subscriptionUrl", &GraphqlBody::subscription_url, Omit::when_default),
                          rec::field("connectionParams", &GraphqlBody::connection_params, Omit::when_default)};
    }
    bool operator==(const GraphqlBody&) const = default;
    // True for the operation a new body starts with; the body writers leave such a part out.
    bool is_default() const { return *this == GraphqlBody{}; }
    static json::ReadResult<GraphqlBody> from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings) {
        return rec::from_value_tracked<GraphqlBody>(std::move(v), at, warnings);
    }

    // The field index of `key` (0 to 5), or 6 for a key that is skipped.
    static std::size_t match_field(std::string_view key);
    static json::ReadResult<GraphqlBody> from_value(Json v) { return rec::from_value<GraphqlBody>(std::move(v)); }
};

struct Body {
    BodyType type = BodyType::none;
    std::string text;                         // json, text and xml bodies
    std::optional<std::string> content_type;  // given explicitly; none: derived from the type
    std::vector<KeyValue> form;               // formUrlencoded
    std::vector<MultipartField> multipart;
    std::string file;  // binary: the path of the file sent
    GraphqlBody graphql;

    static constexpr std::string_view record_name = "Body";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("type", &Body::type),
                          rec::field("text", &Body::text, Omit::when_default),
                          rec::field("contentType", &Body::content_type, Omit::when_default),
                          rec::field("form", &Body::form, Omit::when_default),
                          rec::field("multipart", &Body::multipart, Omit::when_default),
                          rec::field("file", &Body::file, Omit::when_default),
                          rec::field("graphql", &Body::graphql, Omit::when_default)};
    }
    bool operator==(const Body&) const = default;
    static json::ReadResult<Body> from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings) {
        return rec::from_value_tracked<Body>(std::move(v), at, warnings);
    }

    // True for the body a new request starts with; the request writers leave such a body out.
    bool is_default() const { return *this == Body{}; }

    // The field index of `key` (0 to 6), or 7 for a key that is skipped.
    static std::size_t match_field(std::string_view key);
    static json::ReadResult<Body> from_value(Json v) { return rec::from_value<Body>(std::move(v)); }
    Json to_value() const { return rec::to_value(*this); }
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::MultipartField)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::GraphqlBody)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Body)
