#include "api/agents/agent_file_path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::agents {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRelative = "path must be relative to the workspace folder, e.g. fixtures/avatar.png";
constexpr std::string_view kLeaves = "path can't leave the workspace folder (no .. or drive letters)";
constexpr std::array<std::string_view, 7> kTavrelNames = {".git",      "servers",     "requests",    "scenarios",
                                                          "loadtests", "tavrel.yaml", "environments"};

enum class Problem { none, relative, leaves, bad_name, no_file };

struct Split {
    std::vector<std::string> names;
    Problem problem = Problem::none;
    std::string bad;  // the name refused, for bad_name
};

// Steps 1 to 6 of the check: the path's names, or the first problem.
Split split_names(std::string_view given) {
    Split out;
    std::string path(core::text::trim(given));
    if (path.empty()) {
        out.problem = Problem::relative;
        return out;
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.front() == '/') {
        out.problem = Problem::relative;
        return out;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        const fs::path as_path(part);
        if (part == ".." || as_path.has_root_name() || as_path.has_root_directory()) {
            out.problem = Problem::leaves;
            return out;
        }
        if (workspace::is_reserved_file_name(part) || part.back() == ' ' || part.back() == '.') {
            out.problem = Problem::bad_name;
            out.bad = part;
            return out;
        }
        out.names.push_back(part);
    }
    if (out.names.empty()) out.problem = Problem::no_file;
    return out;
}

// The first symbolic link met appending the names to the root, each looked at without following.
std::optional<fs::path> first_link(const fs::path& root, const std::vector<std::string>& names, fs::path& built) {
    built = root;
    for (const auto& n : names) {
        built /= n;
        std::error_code ec;
        const auto st = fs::symlink_status(built, ec);
        if (ec) continue;
        if (fs::is_symlink(st)) return built;
    }
    return std::nullopt;
}

std::string problem_text(const Split& s) {
    switch (s.problem) {
        case Problem::relative: return std::string(kRelative);
        case Problem::leaves: return std::string(kLeaves);
        case Problem::bad_name: return fmt::format("\"{}\" can't be a file or folder name on every system", s.bad);
        case Problem::no_file: return "path names no file";
        case Problem::none: break;
    }
    return {};
}

}  // namespace

std::optional<std::string> hidden_name(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        const auto part = path.substr(start, end - start);
        if (part.starts_with('.') && part != "." && part != "..") return std::string(part);
        start = end + 1;
    }
    return std::nullopt;
}

std::string hidden_read_message(std::string_view name) {
    return fmt::format("\"{}\" starts with \".\": agents can't read hidden files or folders", name);
}

workspace::WsResult<fs::path> agent_request_file(const workspace::Workspace& ws, std::string_view path) {
    if (auto hidden = hidden_name(core::text::trim(path)))
        return std::unexpected(workspace::WorkspaceError::invalid_input(hidden_read_message(*hidden)));
    return workspace::resolve_request_file(ws, path);
}

std::expected<fs::path, std::string> check_workspace_relative_path(const fs::path& root, std::string_view path,
                                                                   std::string_view field) {
    auto split = split_names(path);
    if (split.problem != Problem::none)
        return std::unexpected(
            fmt::format("{} must be a path inside the workspace folder, relative to it (no .. or links)", field));
    for (const auto& n : split.names)
        if (auto hidden = hidden_name(n))
            return std::unexpected(fmt::format("{}: {}", field, hidden_read_message(*hidden)));
    fs::path built;
    if (auto link = first_link(root, split.names, built))
        return std::unexpected(
            fmt::format("{}: {} is a link; Tavrel doesn't follow links for AI agents", field, link->string()));
    return built;
}

}  // namespace tavrel::api::agents
