#pragma once
// The step walk lives with the step records, so the workspace's scenario check walks the same
// paths as a run: this header keeps the name for the scenario engine's callers.
#include "workspace/model/scenario_walk.hpp"

namespace tavrel::api::scenario {

using workspace::walk_steps;

}  // namespace tavrel::api::scenario
