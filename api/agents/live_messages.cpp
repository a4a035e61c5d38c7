#include "api/agents/live_messages.hpp"

#include <cmath>

#include "core/record/record.hpp"

#include "api/agents/text_forms.hpp"
#include "core/text/base64.hpp"
#include "core/text/utf8.hpp"

namespace tavrel::api::agents {

namespace {

// The bytes of a payload that was cut, with the place where a secret could begin dropped.
std::string redact_cut(const session::Redactor& r, std::string_view kept, bool cut) {
    return cut ? session::redact_cut_body(r, kept) : r.redact_text(kept);
}

}  // namespace

AgentMessage message_for_agent(const live::LiveMessage& m, const session::Redactor& r) {
    AgentMessage out;
    out.id = m.id;
    out.direction = m.direction == live::direction_received ? "received" : "sent";
    out.size = m.size;
    out.timestamp = m.timestamp;
    if (m.event) out.event = r.redact_text(*m.event);
    if (m.detail) out.detail = r.redact_text(*m.detail);
    if (m.text) {
        auto first = truncate_chars(*m.text, message_first_cut);
        auto shown = truncate_chars(redact_cut(r, first.text, first.truncated), message_final_cut);
        out.text = std::move(shown.text);
        out.text_truncated = first.truncated || shown.truncated;
    } else if (m.base64) {
        const bool long_payload = m.base64->size() > message_first_cut;
        const std::string_view head = std::string_view(*m.base64).substr(0, message_first_cut);
        std::string rendered;
        if (auto bytes = text::base64_decode(head)) {
            // A binary cut may end inside a secret: the same tail drop as for text, on bytes.
            std::string redacted;
            if (long_payload) {
                const auto drop = r.longest() > 0 ? r.longest() - 1 : 0;
                redacted =
                    r.redact_text(std::string_view(*bytes).substr(0, bytes->size() > drop ? bytes->size() - drop : 0));
            } else {
                redacted = r.redact_text(*bytes);
            }
            rendered = text::base64_encode(redacted);
        } else {
            rendered = redact_cut(r, head, long_payload);
        }
        auto shown = truncate_chars(rendered, message_final_cut);
        out.base64 = std::move(shown.text);
        out.base64_truncated = long_payload || shown.truncated;
    }
    return out;
}

AgentStepResult step_result_for_agent(const live::StepOutcome& s, const session::Redactor& r) {
    AgentStepResult out;
    out.step = r.redact_text(s.label);
    out.pass = s.ok;
    out.skipped = s.skipped;
    if (s.error) out.error = r.redact_text(*s.error);
    // A time that is not finite stays and is written as null.
    if (s.elapsed_ms) out.ms = std::isfinite(*s.elapsed_ms) ? std::round(*s.elapsed_ms) : *s.elapsed_ms;
    if (s.message) out.message = message_for_agent(*s.message, r);
    return out;
}

}  // namespace tavrel::api::agents

TAVREL_RECORD_INSTANTIATE(tavrel::api::agents::AgentMessage)
TAVREL_RECORD_INSTANTIATE(tavrel::api::agents::AgentStepResult)
