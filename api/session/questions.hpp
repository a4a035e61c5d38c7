#pragma once
// The approval questions open for the user: one entry per question put, with the one-shot slot its
// answer arrives in. Agent tools put them (api/agents/approval.hpp); the window answers them
// ("agent.answer") and the program's end closes them.
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "api/session/agent_records.hpp"
#include "core/runtime/channel.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::api::session {

struct AgentAnswer {
    bool allow = false;
    bool for_session = false;
};

struct PendingConfirm {
    AgentConfirm confirm;
    std::mutex mu;
    std::optional<AgentAnswer> answer;  // set once by answer_question
    bool closed = false;                // the answering side went away without an answer
    core::runtime::Doorbell bell;       // rung when `answer` or `closed` is set
};

// Answers the open question `id` (what "agent.answer" does): false when it is no longer open.
// `for_session` counts only where the question offered it.
bool answer_question(session::Core& api, std::string_view id, bool allow, bool for_session);

// Takes the question off the open list unanswered; true when it was still there.
bool withdraw_question(session::Core& api, const std::shared_ptr<PendingConfirm>& entry);

// Closes the reply channel of every open question (the program ends): each ends unanswered.
void close_all_questions(session::Core& api);

}  // namespace tavrel::api::session
