#pragma once
// The practice workspace, "Training Bootcamp": the workspace labs run in, the folder "bootcamp"
// of the application data folder, so a lab never touches the learner's own workspaces. It is
// made on demand and rebuilt by a reset, which keeps "lab-ca.pem" (so trust given to the
// practice authority stays valid) and the course progress (kept outside it).
#include <filesystem>
#include <memory>
#include <string_view>

#include "api/academy/lab_core.hpp"

namespace tavrel::api::academy {

inline constexpr std::string_view practice_folder_name = "bootcamp";
inline constexpr std::string_view practice_workspace_name = "Training Bootcamp";
inline constexpr std::string_view lab_ca_file_name = "lab-ca.pem";

std::filesystem::path practice_folder(const LabCore& api);

// Whether `root` is the practice folder: compared component by component, then with both paths
// resolved (links followed); a path that does not resolve is compared as it stands.
bool is_practice_workspace(const LabCore& api, const std::filesystem::path& root);

// The practice folder, made a workspace first when it does not open as one.
std::expected<std::filesystem::path, ApiError> ensure_practice_workspace(const LabCore& api);

// "academy.workspace": makes sure the practice workspace exists; its folder as text.
core::Task<ApiResult> practice_workspace_method(std::shared_ptr<LabCore> api);
// "academy.reset": the practice workspace made new (its servers stopped, closed when open, the
// folder removed on the blocking pool, never following a link, created again, reopened).
core::Task<ApiResult> reset_practice_workspace(std::shared_ptr<LabCore> api);

}  // namespace tavrel::api::academy
