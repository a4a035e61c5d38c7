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
    auto value = json::parse_json(text);
    if (!value) return std::unexpected(value.error().text());
    if (!value->is_object()) return std::unexpected(std::string("expected an object of lists of texts"));
    JsonMap map;
    for (const auto& [key, list] : value->items()) {
        if (!list.is_array()) return std::unexpected("\"" + key + "\" is not a list of texts");
        std::vector<std::string> texts;
        for (const auto& t : list) {
            if (!t.is_string()) return std::unexpected("\"" + key + "\" holds something that is not a text");
            texts.push_back(t.get<std::string>());
        }
        map[key] = std::move(texts);
    }
    return map;
}

}  // namespace tavrel::workspace
