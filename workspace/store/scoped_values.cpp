#include "workspace/store/scoped_values.hpp"

#include <chrono>

#include "core/log/log.hpp"
#include "core/record/record.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace {

std::string workspace_scope_key(std::string_view prefix) { return std::string(prefix) + "/workspace"; }
std::string env_scope_key(std::string_view prefix, std::string_view env_id) {
    return std::string(prefix) + "/env/" + std::string(env_id);
}

std::expected<ScopedValueMap, std::string> json_object_map_from_text(std::string_view text) {
    auto parsed = rec::from_text<rec::StringMap<rec::StringMap<std::string>>>(text);
    if (!parsed) return std::unexpected(parsed.error().text());
    ScopedValueMap out;
    for (auto& [scope, values] : parsed->entries) {
        auto& inner = out[scope];
        inner.clear();
        for (auto& [k, v] : values.entries) inner[k] = std::move(v);
    }
    return out;
}

namespace {
void append_quoted(std::string& out, const std::string& s) {
    out += Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace

std::string format_scoped_value_map(const ScopedValueMap& map) {
    if (map.empty()) return "{}";
    std::string out = "{";
    bool first_scope = true;
    for (const auto& [scope, values] : map) {
        out += first_scope ? "\n  " : ",\n  ";
        first_scope = false;
        append_quoted(out, scope);
        out += ": ";
        if (values.empty()) {
            out += "{}";
            continue;
        }
        out += "{";
        bool first = true;
        for (const auto& [k, v] : values) {
            out += first ? "\n    " : ",\n    ";
            first = false;
            append_quoted(out, k);
            out += ": ";
            append_quoted(out, v);
        }
        out += "\n  }";
    }
    out += "\n}";
    return out;
}

std::size_t scoped_values_total_bytes(const ScopedValueMap& map) {
    std::size_t n = 0;
    for (const auto& [scope, values] : map)
        for (const auto& [k, v] : values) n += k.size() + v.size();
    return n;
}

WsResult<void> write_json_file(const std::filesystem::path& path, const ScopedValueMap& map) {
    return write_file_atomic(path, format_scoped_value_map(map), true);
}

std::filesystem::path corrupt_path(const std::filesystem::path& path) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::filesystem::path p = path;
    p.replace_extension("corrupt-" + std::to_string(secs < 0 ? 0 : secs) + ".json");
    return p;
}

void set_aside(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::rename(path, corrupt_path(path), ec);
}

void set_aside_unreadable(const std::filesystem::path& path, std::string_view what, std::string_view reason) {
    const auto target = corrupt_path(path);
    log::error("workspace::store",
               std::string(what) + " unreadable (" + std::string(reason) + "); moved to " + display_path(target));
    std::error_code ec;
    std::filesystem::rename(path, target, ec);
}

}  // namespace tavrel::workspace
