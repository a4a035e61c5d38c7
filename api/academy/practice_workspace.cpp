#include "api/academy/practice_workspace.hpp"

#include <fstream>
#include <optional>
#include <string>

#include "api/academy/lab_steps.hpp"
#include "api/academy/state.hpp"
#include "api/results/academy.hpp"
#include "api/send/state.hpp"
#include "core/runtime/offload.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api::academy {

namespace fs = std::filesystem;

namespace {

// Component by component: a trailing separator or a "." makes no difference, but a ".." stays a
// component of its own (what it leads to, through a link, is for the resolved compare to say).
bool same_components(const fs::path& a, const fs::path& b) {
    auto norm = [](const fs::path& p) {
        std::vector<std::string> out;
        for (const auto& c : p) {
            const auto s = c.string();
            if (s.empty() || s == ".") continue;
            out.push_back(s);
        }
        return out;
    };
    return norm(a) == norm(b);
}

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    auto r = fs::canonical(p, ec);
    return ec ? p : r;
}

std::optional<std::string> read_bytes(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(p, ec))) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

fs::path practice_folder(const LabCore& api) { return api.data_dir() / practice_folder_name; }

bool is_practice_workspace(const LabCore& api, const fs::path& root) {
    const auto folder = practice_folder(api);
    if (same_components(root, folder)) return true;
    return same_components(resolved(root), resolved(folder));
}

std::expected<fs::path, ApiError> ensure_practice_workspace(const LabCore& api) {
    const auto folder = practice_folder(api);
    if (workspace::Workspace::open(folder)) return folder;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return std::unexpected(
            ApiError::make(ErrorCode::io, "Could not create the Bootcamp workspace: " + ec.message()));
    auto created = workspace::Workspace::create(folder, practice_workspace_name);
    if (!created) return std::unexpected(ApiError::from_workspace_error(created.error()));
    return folder;
}

core::Task<ApiResult> practice_workspace_method(std::shared_ptr<LabCore> api) {
    auto held = co_await api->academy().lab_lock().lock();
    // With no lab running, the servers a crashed or stopped lab left in the folder are removed.
    auto ensure = [api]() -> std::expected<fs::path, ApiError> {
        auto folder = ensure_practice_workspace(*api);
        if (!folder) return folder;
        if (!api->academy().lab().has_lab())
            if (auto ws = workspace::Workspace::open(*folder)) clean_leftover_lab_servers(*api, *ws);
        return folder;
    };
    auto ensuring = core::offload(api->send_state().blocking(), std::move(ensure));
    auto folder = co_await std::move(ensuring);
    if (!folder) co_return std::unexpected(folder.error());
    co_return rec::to_value(results::AcademyPathResult{folder->string()});
}

core::Task<ApiResult> reset_practice_workspace(std::shared_ptr<LabCore> api) {
    auto held = co_await api->academy().lab_lock().lock();
    auto stop = [api] { stop_lab(*api); };
    auto stopping = core::offload(api->send_state().blocking(), std::move(stop));
    co_await std::move(stopping);
    const auto folder = practice_folder(*api);
    const auto snapshot = api->workspace_snapshot();
    const bool was_open = snapshot && is_practice_workspace(*api, snapshot->root);
    stop_workspace_servers(*api, workspace::display_path(folder));
    if (was_open) {
        api->set_open_workspace(std::nullopt);
        api->watch_workspace(std::nullopt);
    }
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(folder, ec)))
        co_return std::unexpected(ApiError::invalid_input("The Bootcamp folder is a link; it is not removed"));
    const auto ca = read_bytes(folder / lab_ca_file_name);

    // remove_all takes links away as links: it never follows one out of the folder.
    auto remove = [folder]() -> std::optional<std::string> {
        std::error_code rec;
        fs::remove_all(folder, rec);
        if (rec && rec != std::errc::no_such_file_or_directory) return rec.message();
        return std::nullopt;
    };
    auto removing = core::offload(api->send_state().blocking(), std::move(remove));
    auto removed = co_await std::move(removing);
    if (removed)
        co_return std::unexpected(ApiError::make(ErrorCode::io, "Could not reset the Bootcamp workspace: " + *removed));

    auto ensure = [api] { return ensure_practice_workspace(*api); };
    auto ensuring = core::offload(api->send_state().blocking(), std::move(ensure));
    auto made = co_await std::move(ensuring);
    if (!made) co_return std::unexpected(made.error());
    if (ca) std::ofstream(*made / lab_ca_file_name, std::ios::binary | std::ios::trunc) << *ca;
    if (was_open) {
        auto ws = workspace::Workspace::open(*made);
        if (!ws) co_return std::unexpected(ApiError::from_workspace_error(ws.error()));
        if (auto installed = api->make_open_workspace(std::move(*ws)); !installed)
            co_return std::unexpected(installed.error());
    }
    co_return rec::to_value(results::AcademyPathResult{made->string()});
}

}  // namespace tavrel::api::academy
