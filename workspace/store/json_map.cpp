#include "workspace/store/json_map.hpp"

#include "core/json/text_reader.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace {

std::string format_json_map(const JsonMap& map) {
    if (map.empty()) return "{}";
    std::string out = "{";
    bool first_key = true;
    for (const auto& [key, texts] : map) {
        out += first_key ? "\n  " : ",\n  ";
        first_key = false;
        out += Json(key).dump() + ": ";
        if (texts.empty()) {
            out += "[]";
            continue;
        }
        out += "[";
        for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ",\n    " : "\n    ") + Json(texts[i]).dump();
        out += "\n  ]";
    }
    return out + "\n}";
}

WsResult<void> write_json_map(const std::filesystem::path& path, const JsonMap& map) {
    return write_file_atomic(path, format_json_map(map), false);
}

std::expected<JsonMap, std::string> json_map_from_str(std::string_view text) {
    // Read entry by entry, so that every value is checked, also one that a later entry of the
    // same key replaces.
    json::TextReader r(text);
    auto fail = [](const json::ReadError& e) { return std::unexpected(e.text()); };
    if (r.peek_ws() != '{') {
        if (auto v = json::parse_json(text); !v) return std::unexpected(v.error().text());
        return std::unexpected(std::string("expected an object of lists of texts"));
    }
    if (auto e = r.enter(); !e) return fail(e.error());
    JsonMap map;
    bool first_key = true;
    std::string key;
    while (true) {
        auto more = r.map_next_key(first_key, key);
        if (!more) return fail(more.error());
        if (!*more) break;
        if (auto c = r.map_colon(); !c) return fail(c.error());
        if (r.peek_ws() != '[') return std::unexpected("\"" + key + "\" is not a list of texts");
        if (auto e = r.enter(); !e) return fail(e.error());
        std::vector<std::string> texts;
        bool first = true;
        while (true) {
            auto next = r.seq_has_next(first);
            if (!next) return fail(next.error());
            if (!*next) break;
            if (r.peek_ws() != '"') return std::unexpected("\"" + key + "\" holds something that is not a text");
            std::string t;
            if (auto s = r.parse_string(t); !s) return fail(s.error());
            texts.push_back(std::move(t));
        }
        if (auto e = r.seq_end(); !e) return fail(e.error());
        map[key] = std::move(texts);
    }
    if (auto e = r.map_end(); !e) return fail(e.error());
    if (auto e = r.finish(); !e) return fail(e.error());
    return map;
}

}  // namespace tavrel::workspace
