#include "workspace/model/scenario.hpp"

namespace tavrel::workspace {

WriteResult<Json> Scenario::to_value(const Scenario& s) {
    if (steps_nesting_depth(s.steps) > max_step_depth || steps_nesting_depth(s.always) > max_step_depth)
        return std::unexpected(WriteError{"steps are nested more than " + std::to_string(max_step_depth) +
                                          " levels deep"});
    return rec::to_value(s);
}

}  // namespace tavrel::workspace
