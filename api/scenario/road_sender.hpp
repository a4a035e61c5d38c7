#pragma once
// The request steps' sender and scripts: each step's request goes along the runner's one-request road (its
// repeat setting and redactions included) and the application's send road, with the scope's own
// variable layers, racing the run's stop.
#include <memory>

#include "api/runner/direct_sender.hpp"
#include "api/scenario/state.hpp"

namespace tavrel::api::scenario {

std::shared_ptr<StepSender> road_step_sender(runner::DirectSenderOptions options);

// `=` values and script steps on the script engine, off the runtime's threads (the road's
// blocking pool), with the road's settings for the requests scripts send.
std::shared_ptr<ScriptRunner> engine_scripts(send::SendRoad road);

}  // namespace tavrel::api::scenario
