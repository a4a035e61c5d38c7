#include "formats/filters/response_filter.hpp"

#include <fmt/format.h>

#include "core/json/path.hpp"
#include "core/json/text_reader.hpp"
#include "core/text/trim.hpp"
#include "formats/filters/jq_helper.hpp"

namespace tavrel::formats::filters {

std::expected<FilterOutcome, std::string> filter_json_path(std::string_view text, std::string_view expression) {
    auto query = json::JsonPathQuery::parse(expression);
    if (!query) return std::unexpected("Not a valid JSONPath expression: " + query.error());
    auto doc = json::parse_json(text);
    if (!doc)
        return std::unexpected(
            fmt::format("The response isn't valid JSON ({}), so it can't be filtered", doc.error().text()));
    const auto nodes = query->select(*doc);
    FilterOutcome out;
    out.count = static_cast<std::uint32_t>(std::min<std::size_t>(nodes.size(), UINT32_MAX));
    out.cut = nodes.size() > max_filter_values;
    Json shown = Json::array();
    for (std::size_t i = 0; i < nodes.size() && i < max_filter_values; ++i) shown.push_back(*nodes[i]);
    out.text = shown.dump(2, ' ', false, Json::error_handler_t::replace);
    return out;
}

namespace {

// Brackets outside strings and "#" comments, counted without reading the value: libjq's reader
// recurses on them.
bool nests_too_deep(std::string_view text) {
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
        } else if (c == '#') {
            while (i < text.size() && text[i] != '\n') ++i;
        } else if (c == '[' || c == '{') {
            if (++depth > max_jq_input_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::expected<FilterOutcome, std::string> filter_response(std::string_view text, workspace::FilterLanguage language,
                                                          std::string_view expression) {
    const std::string_view trimmed = text::trim(expression);
    if (trimmed.empty()) return std::unexpected(std::string("Type an expression"));
    if (language == workspace::FilterLanguage::json_path) return filter_json_path(text, trimmed);
    if (!text.empty() && nests_too_deep(text))
        return std::unexpected(
            fmt::format("The response nests arrays and objects more than {} levels deep, so it can't be filtered",
                        max_jq_input_depth));
    return run_jq(text, trimmed);
}

}  // namespace tavrel::formats::filters
