#include "api/academy/lab_steps.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "api/academy/lab_core.hpp"
#include "api/academy/practice_workspace.hpp"
#include "api/academy/state.hpp"
#include "core/log/log.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/servers_store.hpp"

namespace tavrel::api::academy {

namespace fs = std::filesystem;

std::expected<const ::tavrel::academy::LessonStep*, ApiError> current_lab_step(LabCore& api, std::uint64_t step) {
    auto id = api.academy().lab().with_slot([](const std::optional<ActiveLab>& lab) -> std::optional<std::string> {
        if (!lab) return std::nullopt;
        return lab->lesson_id;
    });
    if (!id) return std::unexpected(ApiError::invalid_input("No lab is running"));
    auto lesson = api.academy().find_lesson(*id);
    if (!lesson) return std::unexpected(lesson.error());
    const auto& lab = (*lesson)->lab;
    if (!lab || step >= lab->steps.size()) return std::unexpected(ApiError::invalid_input("No such step"));
    return &lab->steps[step];
}

void stop_lab(LabCore& api) {
    auto& state = api.academy().lab();
    state.running.store(false);
    auto old = state.with_slot([](std::optional<ActiveLab>& slot) { return std::exchange(slot, std::nullopt); });
    if (!old) return;
    old->cancel.cancel();
    state.call_log.clear();
    const auto ws = api.workspace_snapshot();
    if (ws && is_practice_workspace(api, ws->root)) {
        remove_lab_servers(api, *ws, old->servers);
        return;
    }
    for (const auto& s : old->servers) stop_running_server(api, s.run_id);
}

std::string lab_servers_text(const std::vector<std::string>& server_ids) {
    std::string out = "[\n";
    for (std::size_t i = 0; i < server_ids.size(); ++i) {
        out += "  " + Json(server_ids[i]).dump();
        if (i + 1 < server_ids.size()) out += ",";
        out += "\n";
    }
    out += "]";
    return out;
}

void note_lab_servers(LabCore& api, const std::vector<std::string>& server_ids) {
    const auto path = api.data_dir() / lab_servers_file_name;
    if (server_ids.empty()) {
        std::error_code ec;
        fs::remove(path, ec);
        return;
    }
    if (auto w = workspace::write_file_atomic(path, lab_servers_text(server_ids), false); !w)
        log::warn("academy", "could not note the lab's servers: " + w.error().message);
}

void remove_lab_servers(LabCore& api, const workspace::Workspace& ws, const std::vector<LabServer>& servers) {
    for (const auto& s : servers) {
        stop_running_server(api, s.run_id);
        (void)ws.delete_server(s.server_id);
    }
    note_lab_servers(api, {});
}

namespace {

std::optional<std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (in.bad()) return std::nullopt;
    return text;
}

// A JSON array of strings followed by nothing but spaces, tabs and line ends; anything else is
// read as an empty list.
std::vector<std::string> parse_id_list(const std::string& text) {
    std::vector<std::string> ids;
    Json v = Json::parse(text, nullptr, false);
    if (v.is_discarded() || !v.is_array()) return ids;
    for (const auto& e : v) {
        if (!e.is_string()) return {};
        ids.push_back(e.get<std::string>());
    }
    return ids;
}

}  // namespace

void clean_leftover_lab_servers(LabCore& api, const workspace::Workspace& ws) {
    const auto text = read_whole(api.data_dir() / lab_servers_file_name);
    if (!text) return;
    const auto root = workspace::display_path(ws.root);
    for (const auto& id : parse_id_list(*text)) {
        auto def = ws.read_server(id);
        if (!def || !def->name.starts_with(lab_server_prefix)) continue;
        if (auto run = api.running_server(root, id)) stop_running_server(api, *run);
        (void)ws.delete_server(id);
    }
    note_lab_servers(api, {});
}

void stop_running_server(LabCore& api, std::string_view run_id) { api.stop_running_server(std::string(run_id)); }

void stop_workspace_servers(LabCore& api, const std::string& root) { api.stop_workspace_servers(root); }

}  // namespace tavrel::api::academy
