#include "api/results/agents.hpp"

TAVREL_RECORD_INSTANTIATE(tavrel::api::results::SessionSummary)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::AgentActivity)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::AgentConfirm)
