#pragma once
// A saved request: one request of any protocol the workbench speaks, with its headers, body,
// authentication, settings, per-protocol option sections, scripts, documentation, OpenAPI link
// and saved response examples. The same record travels in rpc parameters, agent tools, the
// request history and the workspace files.
//
// Reading (`Request::from_value`, or `rec::from_text<Request>`) accepts an object, or a
// positional array of the 23 fields in declaration order; only `name` is required. Writing
// (`Request::to_value`) leaves out every key that holds its default, except `name`, `seq`,
// `method` and `url`, which are always written; a written request reads back equal.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/auth.hpp"
#include "workspace/model/body.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/connection_options.hpp"
#include "workspace/model/example.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/request_parts.hpp"
#include "workspace/model/request_settings.hpp"

namespace tavrel::workspace {

namespace yaml {
class Document;
}

// The method every reader of requests (JSON values, history rows, request files) gives an absent
// `method`.
constexpr std::string_view default_http_method() { return "GET"; }

struct Request {
    std::string name;
    RequestKind kind = RequestKind::http;
    std::uint32_t seq = 0;                      // order among its siblings
    std::string method{default_http_method()};  // kept as typed: no case change, no validation
    std::string url;
    std::vector<KeyValue> disabled_params;  // query rows switched off; the others live in the url
    std::vector<KeyValue> path_params;      // values of the `:name` segments of the url path
    std::vector<KeyValue> param_descriptions;
    std::vector<KeyValue> headers;
    Body body;
    Auth auth;  // `inherit`: the enclosing folder's authentication applies
    RequestSettings settings;
    SocketOptions socket;
    DnsOptions dns;
    MqttOptions mqtt;
    GrpcOptions grpc;
    SocketIoOptions socketio;
    WebSocketOptions websocket;
    McpOptions mcp;
    Scripts scripts;
    std::string docs;
    std::optional<OpenApiOperation> openapi;
    std::vector<Example> examples;

    static constexpr std::string_view record_name = "Request";
    static constexpr auto fields() {
        using rec::Omit;
        using R = Request;
        return std::tuple{rec::required("name", &R::name),
                          rec::field("kind", &R::kind, Omit::when_default),
                          rec::field("seq", &R::seq),
                          rec::field("method", &R::method),
                          rec::field("url", &R::url),
                          rec::field("disabledParams", &R::disabled_params, Omit::when_default),
                          rec::field("pathParams", &R::path_params, Omit::when_default),
                          rec::field("paramDescriptions", &R::param_descriptions, Omit::when_default),
                          rec::field("headers", &R::headers, Omit::when_default),
                          rec::field("body", &R::body, Omit::when_default),
                          rec::field("auth", &R::auth, Omit::when_default),
                          rec::field("settings", &R::settings, Omit::when_default),
                          rec::field("socket", &R::socket, Omit::when_default),
                          rec::field("dns", &R::dns, Omit::when_default),
                          rec::field("mqtt", &R::mqtt, Omit::when_default),
                          rec::field("grpc", &R::grpc, Omit::when_default),
                          rec::field("socketio", &R::socketio, Omit::when_default),
                          rec::field("websocket", &R::websocket, Omit::when_default),
                          rec::field("mcp", &R::mcp, Omit::when_default),
                          rec::field("scripts", &R::scripts, Omit::when_default),
                          rec::field("docs", &R::docs, Omit::when_default),
                          rec::field("openapi", &R::openapi, Omit::when_default),
                          rec::field("examples", &R::examples, Omit::when_default)};
    }
    bool operator==(const Request&) const = default;
    // An independent deep copy: changing it never changes this request.
    Request clone() const { return *this; }
    // The field index of `key` (0 to 22), or 23 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    static json::ReadResult<Request> from_value(Json v);
    // As `from_value`, recording the path of every key that a record does not know (counted
    // from `at`) in `warnings`; nothing inside the auth value or a connect step is recorded.
    static json::ReadResult<Request> from_value_tracked(Json v, const rec::ValuePath& at, rec::Warnings& warnings);
    // The record of the document of its file, or the reader's message (with its position).
    static json::ReadResult<Request> from_yaml(const yaml::Document& doc);
    Json to_value() const;
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Request)
