#include "fuzz/model/auth_readers.hpp"

#include <cstdlib>

#include "core/json/buffered.hpp"
#include "core/record/record.hpp"
#include "workspace/model/app_state.hpp"
#include "workspace/model/auth.hpp"
#include "workspace/model/outgoing.hpp"
#include "workspace/model/outgoing_payload.hpp"
#include "workspace/model/settings.hpp"

namespace tavrel::fuzz {

using namespace tavrel::workspace;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// Written, a record reads back equal, from its JSON value and from its compact text.
template <class T>
void check_round_trip(const T& r) {
    const Json written = rec::to_value(r);
    auto back = rec::from_value<T>(written);
    require(back && *back == r);
    std::string text;
    append_compact_json(text, written);
    auto from_text = rec::from_text<T>(text);
    require(from_text && *from_text == r);
}

template <class T>
void read_all_ways(const Json& v, std::string_view text) {
    if (auto r = rec::from_value<T>(v)) check_round_trip(*r);
    if (auto r = rec::from_text<T>(text)) check_round_trip(*r);
    if (auto r = rec::from_buffered<T>(json::buffer_json(Json(v)))) check_round_trip(*r);
}

}  // namespace

void fuzz_auth_settings_readers(const Json& v, std::string_view text) {
    read_all_ways<Auth>(v, text);
    read_all_ways<Settings>(v, text);
    read_all_ways<ProxyMode>(v, text);
    read_all_ways<WsOutgoing>(v, text);
    read_all_ways<SocketOutgoing>(v, text);
    read_all_ways<ChunkMessage>(v, text);
    read_all_ways<FilterLanguage>(v, text);
    read_all_ways<SnippetTarget>(v, text);
    read_all_ways<PayloadEncoding>(v, text);

    if (auto ws = WsOutgoing::from_value(v)) (void)ws_frame(*ws);
    if (auto s = SocketOutgoing::from_value(v)) {
        (void)check_socket_send(*s);
        if (const auto* p = std::get_if<SocketPublish>(&*s)) (void)publish_payload(*p);
    }
    if (auto c = ChunkMessage::from_value(v))
        if (const auto* g = std::get_if<ChunkGrpc>(&*c)) (void)grpc_chunk_message(g->field, "AA==");

    if (auto bytes = decode_base64(text)) require(encode_base64(*bytes) == text);

    if (auto loaded = LocalState::from_json_text(text)) {
        auto again = LocalState::from_json_text(loaded->to_json_text());
        require(again && *again == *loaded);
    }
}

}  // namespace tavrel::fuzz
