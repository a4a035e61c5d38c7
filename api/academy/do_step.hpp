#pragma once
// "Do it for me": the do-step runner replays a lab step's solution through the rpc entry, so every
// call it makes is recorded and observed like a call of the learner, and then waits (up to 20
// passes) until the step's check has passed. Also the filling of the running lab's values into
// the JSON of a solution.
#include <cstdint>
#include <memory>

#include "api/error.hpp"
#include "core/json/json.hpp"
#include "core/task.hpp"

namespace tavrel::api::academy {
class LabCore;
}

namespace tavrel::api::academy {

enum class FillMode : std::uint8_t { every_name, secret_names_only };

// A copy of `value` with the running lab's values filled in (only "secret." names in
// `secret_names_only`); a plain copy without a lab.
Json fill_lab_placeholders_json(LabCore& api, const Json& value, FillMode mode);

// {"name": "Lab request", "seq": 0} and then the members of the filled action value.
Json lab_request_object(LabCore& api, const Json& action, FillMode mode);

// Only the first step not yet done can be done; success whether or not the step became done.
core::Task<std::expected<void, ApiError>> run_do_step(std::shared_ptr<LabCore> api, std::uint64_t step);

}  // namespace tavrel::api::academy
