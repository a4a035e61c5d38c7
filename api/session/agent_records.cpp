#include "api/session/agent_records.hpp"

TAVREL_RECORD_INSTANTIATE(tavrel::api::session::SessionSummary)
TAVREL_RECORD_INSTANTIATE(tavrel::api::session::AgentActivity)
TAVREL_RECORD_INSTANTIATE(tavrel::api::session::AgentConfirm)
