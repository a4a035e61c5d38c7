#pragma once
// The messages the user sends over live connections, each tagged by "type": `WsOutgoing` over a
// WebSocket ("ws.send"), `SocketOutgoing` over TCP, UDP, MQTT or Socket.IO ("socket.send"),
// `ChunkMessage` for each chunk of a streamed file ("fileStream.start"), and `PayloadEncoding`,
// how a socket mock writes its payloads. The readers keep texts as given; whether a payload
// decodes and a close code may go on the wire is checked when sending (outgoing_payload.hpp).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/instances.hpp"

namespace tavrel::workspace {

// Declares the comparison and the tag description shared by the three message types.
template <class V>
struct TaggedMessage : V {
    using variant_type = V;
    using V::V;
    using V::operator=;
    static constexpr std::string_view tag_key = "type";
    bool operator==(const TaggedMessage& o) const { return static_cast<const V&>(*this) == static_cast<const V&>(o); }
};

// ---- WebSocket

struct WsText {
    std::string text;
    static constexpr std::string_view record_name = "variant WsOutgoing::Text";
    static constexpr auto fields() { return std::tuple{rec::required("text", &WsText::text)}; }
    bool operator==(const WsText&) const = default;
};
struct WsBinary {
    std::string base64;  // the frame's bytes
    static constexpr std::string_view record_name = "variant WsOutgoing::Binary";
    static constexpr auto fields() { return std::tuple{rec::required("base64", &WsBinary::base64)}; }
    bool operator==(const WsBinary&) const = default;
};
// A ping carrying the six bytes "tavrel".
struct WsPing {
    static constexpr std::string_view record_name = "variant WsOutgoing::Ping";
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const WsPing&) const = default;
};
// Absent code: 1000; absent reason: empty. The positional form needs both (null or not).
struct WsClose {
    std::optional<std::uint16_t> code;
    std::optional<std::string> reason;
    static constexpr std::string_view record_name = "variant WsOutgoing::Close";
    static constexpr std::size_t positional_min_elements = 2;
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("code", &WsClose::code, Omit::when_default),
                          rec::field("reason", &WsClose::reason, Omit::when_default)};
    }
    bool operator==(const WsClose&) const = default;
};

struct WsOutgoing : TaggedMessage<std::variant<WsText, WsBinary, WsPing, WsClose>> {
    using TaggedMessage::TaggedMessage;
    using TaggedMessage::operator=;
    static constexpr std::string_view tagged_name = "WsOutgoing";
    static constexpr std::array<std::string_view, 4> variant_names = {"text", "binary", "ping", "close"};

    static json::ReadResult<WsOutgoing> from_value(Json v);
    Json to_value() const;
};

// ---- TCP, UDP, MQTT and Socket.IO

struct SocketText {
    std::string text;
    static constexpr std::string_view record_name = "variant SocketOutgoing::Text";
    static constexpr auto fields() { return std::tuple{rec::required("text", &SocketText::text)}; }
    bool operator==(const SocketText&) const = default;
};
struct SocketBinary {
    std::string base64;
    static constexpr std::string_view record_name = "variant SocketOutgoing::Binary";
    static constexpr auto fields() { return std::tuple{rec::required("base64", &SocketBinary::base64)}; }
    bool operator==(const SocketBinary&) const = default;
};
// MQTT PUBLISH. The payload is `text` when given, else the bytes of `base64`, else empty. Any QoS
// up to 255 is read; the connection refuses levels that do not exist.
struct SocketPublish {
    std::string topic;
    std::optional<std::string> text;
    std::optional<std::string> base64;
    std::uint8_t qos = 0;
    bool retain = false;
    static constexpr std::string_view record_name = "variant SocketOutgoing::Publish";
    static constexpr auto fields() {
        using rec::Omit;
        using P = SocketPublish;
        return std::tuple{rec::required("topic", &P::topic), rec::field("text", &P::text, Omit::when_default),
                          rec::field("base64", &P::base64, Omit::when_default), rec::field("qos", &P::qos),
                          rec::field("retain", &P::retain)};
    }
    bool operator==(const SocketPublish&) const = default;
};
struct SocketSubscribe {
    std::string topic;  // a topic filter
    std::uint8_t qos = 0;
    static constexpr std::string_view record_name = "variant SocketOutgoing::Subscribe";
    static constexpr auto fields() {
        return std::tuple{rec::required("topic", &SocketSubscribe::topic), rec::field("qos", &SocketSubscribe::qos)};
    }
    bool operator==(const SocketSubscribe&) const = default;
};
struct SocketUnsubscribe {
    std::string topic;
    static constexpr std::string_view record_name = "variant SocketOutgoing::Unsubscribe";
    static constexpr auto fields() { return std::tuple{rec::required("topic", &SocketUnsubscribe::topic)}; }
    bool operator==(const SocketUnsubscribe&) const = default;
};
// A Socket.IO event. `args` is JSON text (not a JSON value); with `base64` the event carries those
// bytes as its one binary argument instead.
struct SocketEmit {
    std::string event;
    std::string args;
    std::optional<std::string> base64;
    bool ack = false;
    static constexpr std::string_view record_name = "variant SocketOutgoing::Emit";
    static constexpr auto fields() {
        using E = SocketEmit;
        return std::tuple{rec::required("event", &E::event), rec::field("args", &E::args),
                          rec::field("base64", &E::base64, rec::Omit::when_default), rec::field("ack", &E::ack)};
    }
    bool operator==(const SocketEmit&) const = default;
};

struct SocketOutgoing
    : TaggedMessage<
          std::variant<SocketText, SocketBinary, SocketPublish, SocketSubscribe, SocketUnsubscribe, SocketEmit>> {
    using TaggedMessage::TaggedMessage;
    using TaggedMessage::operator=;
    static constexpr std::string_view tagged_name = "SocketOutgoing";
    static constexpr std::array<std::string_view, 6> variant_names = {"text",      "binary",      "publish",
                                                                      "subscribe", "unsubscribe", "emit"};

    static json::ReadResult<SocketOutgoing> from_value(Json v);
    Json to_value() const;
};

// A script's or a step's Socket.IO emit: the event given ("message" when none) with `text` as its
// arguments, no binary and no acknowledgement.
inline SocketOutgoing emit_from_text(std::optional<std::string> event, std::string text) {
    return SocketOutgoing{
        SocketEmit{event ? std::move(*event) : std::string("message"), std::move(text), std::nullopt, false}};
}

// ---- file-stream chunks

// Each chunk as raw bytes (and always as one binary message on a WebSocket).
struct ChunkBinary {
    static constexpr std::string_view record_name = "variant ChunkMessage::Binary";
    static constexpr auto fields() { return std::tuple{}; }
    bool operator==(const ChunkBinary&) const = default;
};
struct ChunkPublish {
    std::string topic;
    std::uint8_t qos = 0;
    bool retain = false;
    static constexpr std::string_view record_name = "variant ChunkMessage::Publish";
    static constexpr auto fields() {
        using P = ChunkPublish;
        return std::tuple{rec::required("topic", &P::topic), rec::field("qos", &P::qos),
                          rec::field("retain", &P::retain)};
    }
    bool operator==(const ChunkPublish&) const = default;
};
struct ChunkEmit {
    std::string event;
    bool ack = false;
    static constexpr std::string_view record_name = "variant ChunkMessage::Emit";
    static constexpr auto fields() {
        return std::tuple{rec::required("event", &ChunkEmit::event), rec::field("ack", &ChunkEmit::ack)};
    }
    bool operator==(const ChunkEmit&) const = default;
};
// One message on an open gRPC call; `field` is the dotted path of the field that carries the bytes.
struct ChunkGrpc {
    std::string field;
    static constexpr std::string_view record_name = "variant ChunkMessage::Grpc";
    static constexpr auto fields() { return std::tuple{rec::required("field", &ChunkGrpc::field)}; }
    bool operator==(const ChunkGrpc&) const = default;
};

struct ChunkMessage : TaggedMessage<std::variant<ChunkBinary, ChunkPublish, ChunkEmit, ChunkGrpc>> {
    using TaggedMessage::TaggedMessage;
    using TaggedMessage::operator=;
    static constexpr std::string_view tagged_name = "ChunkMessage";
    static constexpr std::array<std::string_view, 4> variant_names = {"binary", "publish", "emit", "grpc"};

    static json::ReadResult<ChunkMessage> from_value(Json v);
    Json to_value() const;
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::WsText)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::WsBinary)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::WsPing)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::WsClose)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::WsOutgoing)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SocketText)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SocketBinary)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SocketPublish)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SocketSubscribe)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SocketUnsubscribe)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SocketEmit)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SocketOutgoing)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::ChunkBinary)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::ChunkPublish)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::ChunkEmit)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::ChunkGrpc)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::ChunkMessage)
