#pragma once
// What an agent gets of one HTTP send: the response head, timing, the body (redacted, then cut
// to a number of characters), redirects, the request as sent, unresolved variables and script
// results (what the scripts set among them), as one JSON object with its keys in a fixed order. Every text that could hold a secret
// goes through the redactor; a response header or sent header of a sensitive name shows
// "••••••". The Base64 form of a body is never given: a body without text is null.
#include <cstdint>

#include "api/results/send.hpp"
#include "api/session/redaction.hpp"
#include "core/json/json.hpp"

namespace tavrel::api::agents {

inline constexpr std::uint64_t default_body_chars = 20000;
inline constexpr std::uint64_t max_body_chars = 80000;

// What the scripts set that was kept (`ScriptResults::set_variables`), in order, as the agent
// reads it under "setVariables": {"scope", "key", "value"}, the value null for an unset,
// "••••••" for a variable marked secret, else redacted like every text of the result.
Json set_variables_for_agent(const std::vector<results::SetVariable>& values, const session::Redactor& redactor);

Json send_result_for_agent(const results::SendResult& outcome, const session::Redactor& redactor,
                           std::uint64_t body_chars);

}  // namespace tavrel::api::agents
