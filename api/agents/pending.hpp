#pragma once
// One open approval question: the question and the one-shot slot its answer arrives in.
#include <mutex>
#include <optional>

#include "api/agents/approval.hpp"
#include "core/runtime/channel.hpp"

namespace tavrel::api::agents {

struct PendingConfirm {
    AgentConfirm confirm;
    std::mutex mu;
    std::optional<AgentAnswer> answer;  // set once by answer_question
    bool closed = false;                // the answering side went away without an answer
    core::runtime::Doorbell bell;       // rung when `answer` or `closed` is set
};

}  // namespace tavrel::api::agents
