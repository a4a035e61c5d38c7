#pragma once
// What a request's scripts set that is kept once the request is over, as results list it: a send's
// script results and a collection run's both read it from here.
#include <vector>

#include "api/results/send.hpp"
#include "api/script/script_state.hpp"

namespace tavrel::api::script {

// The kept values of `state`, in order: a local value, or an environment value while no
// environment is active, is not kept and not listed; the value of a variable marked secret is
// masked (the secrets store has it).
std::vector<results::SetVariable> kept_variables(const ScriptState& state);

}  // namespace tavrel::api::script
