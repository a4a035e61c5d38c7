#pragma once
// The three records that the live-connection sections of a request share: a saved message the
// user composed, a step run once a connection opens, and a script run on live messages.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json/buffered.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/instances.hpp"

namespace tavrel::workspace {

// How the text of a saved message is sent; `binary` means the text holds hex bytes.
enum class MessageFormat : std::uint8_t { text, json, binary };
constexpr std::array<std::string_view, 3> enum_names(MessageFormat) { return {"text", "json", "binary"}; }

// Which live messages a message script sees.
enum class MessageDirection : std::uint8_t { received, sent, both };
constexpr std::array<std::string_view, 3> enum_names(MessageDirection) { return {"received", "sent", "both"}; }

// A named outgoing message; steps and commands refer to it by name. Variables in `text` are
// filled in when it is sent. `event` and `ack` serve Socket.IO only.
struct SavedMessage {
    std::string name;
    MessageFormat format = MessageFormat::text;
    std::string text;
    std::string event;
    bool ack = false;

    static constexpr std::string_view record_name = "SavedMessage";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{
            rec::required("name", &SavedMessage::name), rec::field("format", &SavedMessage::format, Omit::when_default),
            rec::field("text", &SavedMessage::text), rec::field("event", &SavedMessage::event, Omit::when_default),
            rec::field("ack", &SavedMessage::ack, Omit::when_default)};
    }
    bool operator==(const SavedMessage&) const = default;
    // The field index of `key` (0 to 4), or 5 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    static json::ReadResult<SavedMessage> from_value(Json v) { return rec::from_value<SavedMessage>(std::move(v)); }
};

json::ReadResult<std::vector<SavedMessage>> saved_messages_from_value(Json v);

// A script run on the live messages of a connection. Its `match` defaults to `any`.
struct MessageScript {
    std::string name;
    MessageDirection direction = MessageDirection::received;
    std::string event;  // Socket.IO: the event it is limited to
    MatchKind match = MatchKind::any;
    std::string pattern;
    std::string script;
    bool enabled = true;

    static constexpr std::string_view record_name = "MessageScript";
    static constexpr auto fields() {
        using rec::Omit;
        using M = MessageScript;
        return std::tuple{rec::field("name", &M::name, Omit::when_default),
                          rec::field("direction", &M::direction, Omit::when_default),
                          rec::field("event", &M::event, Omit::when_default),
                          rec::field("match", &M::match, Omit::when_default),
                          rec::field("pattern", &M::pattern, Omit::when_default),
                          rec::field("script", &M::script),
                          rec::field("enabled", &M::enabled, Omit::when_default)};
    }
    bool operator==(const MessageScript&) const = default;

    static json::ReadResult<std::vector<MessageScript>> list_from_value(Json v) {
        return rec::from_value<std::vector<MessageScript>>(std::move(v));
    }
};

// Connect step `send`: send the saved message of this name.
struct SendStep {
    std::string message;

    // The positional form names the variant ("struct variant ConnectStep::Send with 1 element").
    static constexpr std::string_view record_name = "variant ConnectStep::Send";
    static constexpr auto fields() { return std::tuple{rec::required("message", &SendStep::message)}; }
    bool operator==(const SendStep&) const = default;
};

// Connect step `wait`: wait for a message that matches. Unlike a message script, an absent
// `match` is `contains`, and the writer always writes it.
struct WaitStep {
    MatchKind match = MatchKind::contains;
    std::string pattern;
    std::uint64_t timeout_ms = 5000;
    std::string event;

    static constexpr std::string_view record_name = "WaitStep";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::field("match", &WaitStep::match),
                          rec::field("pattern", &WaitStep::pattern, Omit::when_default),
                          rec::field("timeoutMs", &WaitStep::timeout_ms, Omit::when_default),
                          rec::field("event", &WaitStep::event, Omit::when_default)};
    }
    bool operator==(const WaitStep&) const = default;
};

// Connect step `repeat`: send the saved message every `every_ms` milliseconds (a heartbeat).
struct RepeatStep {
    std::string message;
    std::uint64_t every_ms = 0;

    static constexpr std::string_view record_name = "RepeatStep";
    static constexpr auto fields() {
        return std::tuple{rec::required("message", &RepeatStep::message),
                          rec::required("everyMs", &RepeatStep::every_ms)};
    }
    bool operator==(const RepeatStep&) const = default;
};

// A step run once a live connection is open. Its JSON form is tagged by `type` inside the same
// object (`{"type":"wait","match":"regex",...}`, the tag anywhere among the keys), or a positional
// array whose first element is the tag (`["repeat","ping",1000]`).
struct ConnectStep : std::variant<SendStep, WaitStep, RepeatStep> {
    using variant_type = std::variant<SendStep, WaitStep, RepeatStep>;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "ConnectStep";
    // Stored request text (the history) judges "type" as it is met, and describes a null as
    // "unit value", as the auth record does.
    static constexpr bool text_as_document = true;
    // In a request file a step's errors name its list: "websocket.onConnect[0]" for the kind and
    // what is gathered, and the list itself, where it begins, for what is wrong with its body.
    static constexpr bool errors_at_list = true;
    static constexpr std::array<std::string_view, 3> variant_names = {"send", "wait", "repeat"};

    bool operator==(const ConnectStep& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }

    static json::ReadResult<std::vector<ConnectStep>> list_from_value(Json v);
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SavedMessage)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::MessageScript)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::SendStep)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::WaitStep)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::RepeatStep)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::ConnectStep)
