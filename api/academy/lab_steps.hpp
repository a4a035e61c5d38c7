#pragma once
// The running lab's steps as the learner works them, and the end of a lab: its stop, the stop of
// a workspace's servers, and "academy-lab-servers.json", the list of the servers a lab saved in
// the practice workspace, through which they are removed again, also after a crash.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "academy/lesson.hpp"
#include "api/academy/lab_state.hpp"
#include "api/error.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::academy {
class LabCore;
}

namespace tavrel::api::academy {

inline constexpr std::string_view lab_servers_file_name = "academy-lab-servers.json";
// The name prefix of every server a lab saves: "Lab", a space, U+00B7 MIDDLE DOT, a space.
inline constexpr std::string_view lab_server_prefix = "Lab \xC2\xB7 ";

// The lesson step at `step` of the running lab's lesson: "invalidInput" with "No lab is running"
// or "No such step", or the lesson lookup's error. The course outlives the reference.
std::expected<const ::tavrel::academy::LessonStep*, ApiError> current_lab_step(LabCore& api, std::uint64_t step);

// Ends the running lab, if any: the flag cleared, the lab taken out of its slot, its ticker
// cancelled, the call log emptied; with the practice workspace open its servers are stopped and
// deleted, otherwise only stopped (the list file keeps them for a later clean-up).
void stop_lab(LabCore& api);

// Writes the list of the lab's saved server ids; an empty list removes the file. A write failure
// is only logged.
void note_lab_servers(LabCore& api, const std::vector<std::string>& server_ids);
// Stops and deletes (to the trash) the given lab servers of `ws`, then empties the list.
void remove_lab_servers(LabCore& api, const workspace::Workspace& ws, const std::vector<LabServer>& servers);
// Removes the servers of `ws` that the list still names and whose names still begin with
// "Lab · ", then removes the list. Nothing here fails the caller.
void clean_leftover_lab_servers(LabCore& api, const workspace::Workspace& ws);
// The list as the file holds it: "[", each id on its own line after two spaces, "]".
std::string lab_servers_text(const std::vector<std::string>& server_ids);

// Stops the running server of that run id, if any.
void stop_running_server(LabCore& api, std::string_view run_id);
// Stops every running server started from the workspace at `root` (compared byte for byte).
void stop_workspace_servers(LabCore& api, const std::string& root);

}  // namespace tavrel::api::academy
