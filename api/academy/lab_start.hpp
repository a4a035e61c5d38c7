#pragma once
// The start of a lesson's lab in the practice workspace: the old lab ended and the ground
// cleared, fresh secret values, the practice servers the lab asks for (kept for the rest of the
// program run), the lab's own servers saved as "Lab · <name>", started and trusted, its files and
// the "Lab" environment written, the running lab recorded, the ticker started.
#include <memory>
#include <string>
#include <vector>

#include "api/academy/lab_state.hpp"
#include "api/error.hpp"
#include "core/task.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tavrel::api::academy {
class LabCore;
}

namespace tavrel::api::academy {

// The practice servers of this program run, behind one asynchronous lock; started on first need.
struct PracticeServers;
std::shared_ptr<PracticeServers> make_practice_servers(boost::asio::thread_pool& pool);

// "academy.startLab": the lab view of the new lab, or the error that ended the start. The caller
// holds the lab lock.
core::Task<std::expected<results::LabView, ApiError>> start_lab(std::shared_ptr<LabCore> api, std::string lesson_id);

// Whether the practice authority in `ca_pem` must be made anew at `now_seconds` (Unix): it ends
// within 7 days, or its end cannot be read.
bool practice_ca_due(const std::string& ca_pem, std::int64_t now_seconds);

// One fresh value per name: a word of the table, "-", and a number from 1000 to 9999.
LabSecrets make_lab_secrets(const std::vector<std::string>& names);

}  // namespace tavrel::api::academy
