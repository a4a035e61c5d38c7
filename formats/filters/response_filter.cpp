#include "formats/filters/response_filter.hpp"

#include <fmt/format.h>

#include "core/json/path.hpp"
#include "core/json/text_reader.hpp"
#include "core/text/trim.hpp"

namespace tavrel::formats::filters {

std::expected<FilterOutcome, std::string> filter_json_path(std::string_view text, std::string_view expression) {
    auto query = json::JsonPathQuery::parse(expression);
    if (!query) return std::unexpected("Not a valid JSONPath expression: " + query.error());
    auto doc = json::parse_json(text);
    if (!doc) return std::unexpected(fmt::format("The response isn't valid JSON ({}), so it can't be filtered", doc.error().text()));
    const auto nodes = query->select(*doc);
    FilterOutcome out;
    out.count = static_cast<std::uint32_t>(std::min<std::size_t>(nodes.size(), UINT32_MAX));
    out.cut = nodes.size() > max_filter_values;
    Json shown = Json::array();
    for (std::size_t i = 0; i < nodes.size() && i < max_filter_values; ++i) shown.push_back(*nodes[i]);
    out.text = shown.dump(2, ' ', false, Json::error_handler_t::replace);
    return out;
}

std::expected<FilterOutcome, std::string> filter_response(std::string_view text, workspace::FilterLanguage language,
                                                          std::string_view expression) {
    const std::string_view trimmed = text::trim(expression);
    if (trimmed.empty()) return std::unexpected(std::string("Type an expression"));
    if (language == workspace::FilterLanguage::json_path) return filter_json_path(text, trimmed);
    return std::unexpected(std::string("jq filters are not available yet"));
}

}  // namespace tavrel::formats::filters
