#pragma once
// A message the user pushes from a running server to its clients: text, binary data (base64), a
// Server-Sent Events event or a Socket.IO emit. It is tagged by the key "type", which may stand
// anywhere among the keys (or first, in the positional form). The reader keeps every text as
// given: base64 is decoded, "args" parsed and "namespace" normalised only when the server sends,
// and each kind of server accepts or refuses each variant there.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"

namespace tavrel::workspace {

enum class OutgoingKind : std::uint8_t { text, binary, event, emit };
constexpr std::array<std::string_view, 4> enum_names(OutgoingKind) { return {"text", "binary", "event", "emit"}; }

struct OutgoingText {
    std::string text;
    static constexpr std::string_view record_name = "variant OutgoingMessage::Text";
    static constexpr auto fields() { return std::tuple{rec::required("text", &OutgoingText::text)}; }
    bool operator==(const OutgoingText&) const = default;
};

struct OutgoingBinary {
    std::string base64;  // standard alphabet with padding; checked at the send
    static constexpr std::string_view record_name = "variant OutgoingMessage::Binary";
    static constexpr auto fields() { return std::tuple{rec::required("base64", &OutgoingBinary::base64)}; }
    bool operator==(const OutgoingBinary&) const = default;
};

struct OutgoingEvent {
    std::string event;  // empty: no event line
    std::string data;
    std::string id;  // empty: no id line
    static constexpr std::string_view record_name = "variant OutgoingMessage::Event";
    static constexpr auto fields() {
        return std::tuple{rec::field("event", &OutgoingEvent::event), rec::required("data", &OutgoingEvent::data),
                          rec::field("id", &OutgoingEvent::id)};
    }
    bool operator==(const OutgoingEvent&) const = default;
};

struct OutgoingEmit {
    std::string event;
    std::string args;  // JSON text; an array gives one argument per element
    std::string ns;    // empty: "/"
    static constexpr std::string_view record_name = "variant OutgoingMessage::Emit";
    static constexpr auto fields() {
        return std::tuple{rec::required("event", &OutgoingEmit::event), rec::field("args", &OutgoingEmit::args),
                          rec::field("namespace", &OutgoingEmit::ns)};
    }
    bool operator==(const OutgoingEmit&) const = default;
};

struct OutgoingMessage {
    // In the order of OutgoingKind.
    std::variant<OutgoingText, OutgoingBinary, OutgoingEvent, OutgoingEmit> body;

    OutgoingKind kind() const { return static_cast<OutgoingKind>(body.index()); }
    bool operator==(const OutgoingMessage&) const = default;

    static json::ReadResult<OutgoingMessage> from_value(Json v);
    // The same from JSON text; here a second "type" fails as a duplicate, and errors carry the
    // position where reading stopped.
    static json::ReadResult<OutgoingMessage> from_text(std::string_view text);
    // "type" first, then every key of the variant.
    Json to_value() const;
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::OutgoingText)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::OutgoingBinary)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::OutgoingEvent)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::OutgoingEmit)
