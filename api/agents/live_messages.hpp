#pragma once
// A logged message of a live connection, and a result of its on-connect steps, as an agent sees
// them: every text the connection or its peer wrote (payload, event, detail, step label, error)
// with the secrets replaced, and a payload cut to 8000 characters. At most 9024 characters of a
// payload are ever searched; when that first cut splits a payload, the bytes where a secret could
// begin are dropped at the cut before anything is replaced, so no part of one is left readable.
// A base64 payload is redacted in its decoded bytes and encoded again; one that does not decode
// is redacted as text.
#include <cstddef>

#include "api/live/message_log.hpp"
#include "api/live/steps.hpp"
#include "api/session/redaction.hpp"
#include "core/json/json.hpp"

namespace tavrel::api::agents {

inline constexpr std::size_t message_first_cut = 9024;
inline constexpr std::size_t message_final_cut = 8000;

// "id", "direction", "size", "timestamp", then "event", "detail", and "text" with "textTruncated"
// or "base64" with "base64Truncated" when there is one (never false).
Json message_for_agent(const live::LiveMessage& message, const session::Redactor& redactor);

// "step", "pass", then "skipped", "error", "ms" (whole, as a float) and "message" when present.
Json step_result_for_agent(const live::StepOutcome& step, const session::Redactor& redactor);

}  // namespace tavrel::api::agents
