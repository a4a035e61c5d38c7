#pragma once
// A logged message of a live connection, and a result of its on-connect steps, as an agent sees
// them: every text the connection or its peer wrote (payload, event, detail, step label, error)
// with the secrets replaced, and a payload cut to 8000 characters. At most 9024 characters of a
// payload are ever searched; when that first cut splits a payload, the bytes where a secret could
// begin are dropped at the cut before anything is replaced, so no part of one is left readable.
// A base64 payload is redacted in its decoded bytes and encoded again; one that does not decode
// is redacted as text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "api/live/message_log.hpp"
#include "api/live/steps.hpp"
#include "api/session/redaction.hpp"
#include "core/json/json.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::agents {

inline constexpr std::size_t message_first_cut = 9024;
inline constexpr std::size_t message_final_cut = 8000;

// A logged message: "event", "detail", and "text" with "textTruncated" or "base64" with
// "base64Truncated" are written only when there is one (the marks never false).
struct AgentMessage {
    std::uint64_t id = 0;
    std::string direction;  // "received", "sent"
    std::uint64_t size = 0;
    double timestamp = 0;  // null when not finite
    std::optional<std::string> event;
    std::optional<std::string> detail;
    std::optional<std::string> text;
    bool text_truncated = false;
    std::optional<std::string> base64;
    bool base64_truncated = false;

    static constexpr std::string_view record_name = "AgentMessage";
    static constexpr auto fields() {
        using M = AgentMessage;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("id", &M::id),
                          rec::field("direction", &M::direction),
                          rec::field("size", &M::size),
                          rec::field("timestamp", &M::timestamp),
                          rec::field("event", &M::event, o),
                          rec::field("detail", &M::detail, o),
                          rec::field("text", &M::text, o),
                          rec::field("textTruncated", &M::text_truncated, o),
                          rec::field("base64", &M::base64, o),
                          rec::field("base64Truncated", &M::base64_truncated, o)};
    }
    bool operator==(const AgentMessage&) const = default;
};

// A result of the on-connect steps: "skipped" only when true; "error", "ms" (whole, as a float)
// and "message" when present.
struct AgentStepResult {
    std::string step;
    bool pass = false;
    bool skipped = false;
    std::optional<std::string> error;
    std::optional<double> ms;
    std::optional<AgentMessage> message;

    static constexpr std::string_view record_name = "AgentStepResult";
    static constexpr auto fields() {
        using S = AgentStepResult;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("step", &S::step),          rec::field("pass", &S::pass),
                          rec::field("skipped", &S::skipped, o), rec::field("error", &S::error, o),
                          rec::field("ms", &S::ms, o),           rec::field("message", &S::message, o)};
    }
    bool operator==(const AgentStepResult&) const = default;
};

AgentMessage message_for_agent(const live::LiveMessage& message, const session::Redactor& redactor);
AgentStepResult step_result_for_agent(const live::StepOutcome& step, const session::Redactor& redactor);

}  // namespace tavrel::api::agents

TAVREL_RECORD_EXTERN(tavrel::api::agents::AgentMessage)
TAVREL_RECORD_EXTERN(tavrel::api::agents::AgentStepResult)
