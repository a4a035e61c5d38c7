#include "workspace/files/request_text.hpp"

#include <tuple>

#include "workspace/files/auth_secrets.hpp"
#include "workspace/model/json_map_writer.hpp"

namespace tavrel::workspace::files {

namespace {

// A member of the request object: the plain ones written here, each nested one by its writer.
void request_member(JsonMapWriter& map, std::string_view key, const std::string& v) {
    CompactJson::field_str(map, key, v);
}
void request_member(JsonMapWriter& map, std::string_view key, RequestKind v) {
    CompactJson::field_str(map, key, rec::enum_name(v));
}
void request_member(JsonMapWriter& map, std::string_view, std::uint32_t seq) { RequestJson::field_seq(map, seq); }
void request_member(JsonMapWriter& map, std::string_view key, const std::vector<KeyValue>& v) {
    RequestJson::field_key_values(map, key, v);
}
void request_member(JsonMapWriter& map, std::string_view, const Body& v) { RequestJson::field_body(map, v); }
void request_member(JsonMapWriter& map, std::string_view, const Auth& v) { RequestJson::field_auth(map, v); }
void request_member(JsonMapWriter& map, std::string_view, const RequestSettings& v) {
    RequestJson::field_settings(map, v);
}
void request_member(JsonMapWriter& map, std::string_view, const SocketOptions& v) { RequestJson::field_socket(map, v); }
void request_member(JsonMapWriter& map, std::string_view, const DnsOptions& v) { RequestJson::field_dns(map, v); }
void request_member(JsonMapWriter& map, std::string_view, const MqttOptions& v) { RequestJson::field_mqtt(map, v); }
void request_member(JsonMapWriter& map, std::string_view, const GrpcOptions& v) { RequestJson::field_grpc(map, v); }
void request_member(JsonMapWriter& map, std::string_view, const SocketIoOptions& v) {
    RequestJson::field_socketio(map, v);
}
void request_member(JsonMapWriter& map, std::string_view, const WebSocketOptions& v) {
    RequestJson::field_websocket(map, v);
}
void request_member(JsonMapWriter& map, std::string_view, const McpOptions& v) { RequestJson::field_mcp(map, v); }
void request_member(JsonMapWriter& map, std::string_view, const Scripts& v) { RequestJson::field_scripts(map, v); }
// An absent link is never written (its field is left out), so only a present one comes here.
void request_member(JsonMapWriter& map, std::string_view, const std::optional<OpenApiOperation>& v) {
    if (v) RequestJson::field_openapi(map, *v);
}
void request_member(JsonMapWriter& map, std::string_view, const std::vector<Example>& v) {
    RequestJson::field_examples(map, v);
}

}  // namespace

void append_request_text(std::string& out, const Request& request) {
    JsonMapWriter map(out);
    // The members in the order of the request's fields, each only when its field is written.
    std::apply(
        [&](const auto&... f) {
            const auto one = [&](const auto& field) {
                if (rec::Codec<Request>::is_written(request, field))
                    request_member(map, field.key, request.*(field.member));
            };
            (one(f), ...);
        },
        Request::fields());
    map.end();
}

std::string write_request_text(const Request& request, const ProtectSecret& protect) {
    Request stored = request;
    for_each_auth_secret(stored.auth, [&](std::string_view, std::string& value) {
        if (!value.empty()) value = protect(value);
    });
    std::string out;
    out.reserve(128);
    append_request_text(out, stored);
    return out;
}

json::ReadResult<Request> read_request_text(std::string_view text, const RevealSecret& reveal) {
    // The stored text names what it found as a document would: a null is the unit value, and an
    // enumeration given as anything but a string or an object wants a variant identifier.
    rec::ReadCtx ctx;
    ctx.text_null_as_unit = true;
    ctx.text_enum = rec::ReadCtx::TextEnum::variant_identifier;
    auto request = rec::from_text<Request>(text, &ctx);
    if (!request) return request;
    // A credential stored with a key that is gone (another machine, a new key) comes back empty:
    // the row still lists and searches, and only that credential is to be entered again.
    for_each_auth_secret(request->auth, [&](std::string_view, std::string& value) {
        if (value.empty()) return;
        if (auto clear = reveal(value)) value = std::move(*clear);
        else value.clear();
    });
    return request;
}

}  // namespace tavrel::workspace::files
