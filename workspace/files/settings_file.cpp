#include "workspace/files/settings_file.hpp"

#include "core/json/describe.hpp"
#include "core/text/utf8.hpp"
#include "workspace/model/auth.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/scoped_values.hpp"

namespace tavrel::workspace::files {

namespace {

void newline(std::string& out, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Objects and arrays one member per line; scalars as compact JSON writes them.
void append_pretty(std::string& out, const Json& v, int depth) {
    if (v.is_object() && !v.empty()) {
        out.push_back('{');
        bool first = true;
        for (const auto& [k, e] : v.items()) {
            if (!first) out.push_back(',');
            first = false;
            newline(out, depth + 1);
            append_json_string(out, k);
            out.append(": ");
            append_pretty(out, e, depth + 1);
        }
        newline(out, depth);
        out.push_back('}');
    } else if (v.is_array() && !v.empty()) {
        out.push_back('[');
        bool first = true;
        for (const auto& e : v) {
            if (!first) out.push_back(',');
            first = false;
            newline(out, depth + 1);
            append_pretty(out, e, depth + 1);
        }
        newline(out, depth);
        out.push_back(']');
    } else {
        append_compact_json(out, v);
    }
}

}  // namespace

WsResult<std::string> settings_text(const Settings& settings) {
    std::string out;
    append_pretty(out, settings.to_value(), 0);
    if (!text::is_valid_utf8(out)) return ws_error(WorkspaceError::invalid_input("a text is not valid UTF-8"));
    return out;
}

}  // namespace tavrel::workspace::files

namespace tavrel::workspace {

Settings Settings::load(const std::filesystem::path& path) {
    // A file that cannot be used gives the defaults, silently, and is left as it is: the next
    // save writes over it.
    auto text = read_text_file(path);
    if (!text) return {};
    auto settings = from_json_text(*text);
    if (!settings) return {};
    return std::move(*settings);
}

// Nothing is written when the text fails. A file there that holds no settings (not UTF-8, too
// large, or text that does not read) is first set aside as "settings.corrupt-<seconds>.json": what
// the user had in it is kept, not written over. One that cannot be reached is left to the write.
WsResult<void> Settings::save(const std::filesystem::path& path) const {
    auto text = files::settings_text(*this);
    if (!text) return ws_error(std::move(text.error()));
    if (auto old = read_text_file(path); old ? !from_json_text(*old) : is_unusable_content_error(old.error(), path))
        set_aside(path);
    return write_file_atomic(path, *text, true);
}

}  // namespace tavrel::workspace
