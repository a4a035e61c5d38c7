#include "api/agents/agent_file_path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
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

std::optional<std::string> hidden_file_name(const fs::path& root, std::string_view given) {
    const auto trimmed = core::text::trim(given);
    if (auto hidden = hidden_name(trimmed)) return hidden;
    std::error_code ec;
    const fs::path named(trimmed);
    const auto real = fs::canonical(named.is_absolute() ? named : root / named, ec);
    if (ec) return std::nullopt;
    const auto real_root = fs::canonical(root, ec);
    auto below = ec ? real : real.lexically_relative(real_root);
    if (below.empty() || *below.begin() == "..") below = real;
    return hidden_name(below.generic_string());
}

namespace {

// The names of the import lines of a .proto text ("import", optionally "public" or "weak", then a
// quoted name), comments left out.
std::vector<std::string> proto_imports(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    auto skip_blank = [&] {
        for (;;) {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
            if (text.substr(i, 2) == "//") {
                while (i < text.size() && text[i] != '\n') ++i;
            } else if (text.substr(i, 2) == "/*") {
                const auto end = text.find("*/", i + 2);
                i = end == std::string_view::npos ? text.size() : end + 2;
            } else {
                return;
            }
        }
    };
    auto word = [&](std::string_view w) {
        if (text.substr(i, w.size()) != w) return false;
        const auto after = i + w.size();
        if (after < text.size() && (std::isalnum(static_cast<unsigned char>(text[after])) || text[after] == '_'))
            return false;
        i = after;
        return true;
    };
    while (i < text.size()) {
        skip_blank();
        if (i >= text.size()) break;
        if (text[i] == '"' || text[i] == '\'') {
            // A string elsewhere (an option's value): skipped whole.
            const char q = text[i++];
            while (i < text.size() && text[i] != q) i += text[i] == '\\' ? 2 : 1;
            ++i;
            continue;
        }
        if (word("import")) {
            skip_blank();
            if (word("public") || word("weak")) skip_blank();
            if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                const char q = text[i++];
                const auto start = i;
                while (i < text.size() && text[i] != q) ++i;
                out.emplace_back(text.substr(start, i - start));
                ++i;
            }
            continue;
        }
        ++i;
    }
    return out;
}

}  // namespace

std::optional<std::string> hidden_grpc_read(const fs::path& root, const std::vector<std::string>& proto_files,
                                            const std::vector<std::string>& import_paths) {
    auto refuse = [](std::string_view field, std::string_view name) {
        return fmt::format("{}: {}", field, hidden_read_message(name));
    };
    std::vector<fs::path> folders;
    for (const auto& dir : import_paths) {
        if (auto hidden = hidden_file_name(root, dir)) return refuse("grpc.importPaths", *hidden);
        const fs::path d(std::string(core::text::trim(dir)));
        folders.push_back(d.is_absolute() ? d : root / d);
    }
    folders.push_back(root);
    std::vector<fs::path> pending;
    for (const auto& file : proto_files) {
        if (auto hidden = hidden_file_name(root, file)) return refuse("grpc.protoFiles", *hidden);
        const fs::path p(std::string(core::text::trim(file)));
        pending.push_back(p.is_absolute() ? p : root / p);
    }
    // Each file once, and no more than a bounded number of them: a cycle of imports ends.
    constexpr std::size_t max_files = 4096;
    std::vector<fs::path> seen;
    while (!pending.empty() && seen.size() < max_files) {
        const auto file = pending.back();
        pending.pop_back();
        std::error_code ec;
        const auto real = fs::weakly_canonical(file, ec);
        if (ec || std::find(seen.begin(), seen.end(), real) != seen.end()) continue;
        seen.push_back(real);
        auto text = workspace::read_text_file(real);
        if (!text) continue;
        for (const auto& name : proto_imports(*text)) {
            if (auto hidden = hidden_name(name)) return refuse("grpc.protoFiles", *hidden);
            auto candidates = folders;
            candidates.insert(candidates.begin(), real.parent_path());
            for (const auto& dir : candidates) {
                const auto found = dir / name;
                if (!fs::exists(found, ec)) continue;
                // Named from the workspace folder when it lies inside, so the folder's own place
                // is not taken for a hidden name.
                auto shown = fs::weakly_canonical(found, ec).lexically_relative(fs::weakly_canonical(root, ec));
                if (shown.empty() || *shown.begin() == "..") shown = found;
                if (auto hidden = hidden_file_name(root, shown.string())) return refuse("grpc.protoFiles", *hidden);
                pending.push_back(found);
            }
        }
    }
    return std::nullopt;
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
