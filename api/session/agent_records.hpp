#pragma once
// The records of agent work (api/results/agents.hpp: a session's summary, a tool call, an
// approval question, a place in the app, the "agent" event) under the names the agent sessions
// and their clients use. They are described below the application events, which carry them.
#include "api/results/agents.hpp"

namespace tavrel::api::session {

using results::ActivityEvent;
using results::ActivityStatus;
using results::AgentActivity;
using results::AgentConfirm;
using results::AgentEventBody;
using results::AgentEventVariant;
using results::AgentStateResult;
using results::ConfirmClosedEvent;
using results::ConfirmEvent;
using results::ConfirmKind;
using results::OpenTarget;
using results::OpenTargetVariant;
using results::ResponseEvent;
using results::RunEvent;
using results::ScenarioRunEvent;
using results::SessionsEvent;
using results::SessionSummary;
using results::ShowEvent;
using results::StreamEvent;
using results::TargetEnvironments;
using results::TargetFolder;
using results::TargetLoadTest;
using results::TargetRequest;
using results::TargetRunner;
using results::TargetScenario;
using results::TargetServer;
using results::WorkspaceChangedEvent;

}  // namespace tavrel::api::session
