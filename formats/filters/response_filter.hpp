#pragma once
// The response filter: a response body narrowed with a JSON path query (RFC 9535, through
// core/json/path) or a jq program, the selected values given back as text. Blocking: callers run
// it on a worker thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "workspace/model/settings.hpp"

namespace tavrel::formats::filters {

inline constexpr std::uint32_t max_filter_values = 10'000;

struct FilterOutcome {
    std::string text;
    std::uint32_t count = 0;
    bool cut = false;  // more values than the text shows
};

// The expression is trimmed of Unicode white space first; the message is the user's to read.
std::expected<FilterOutcome, std::string> filter_response(std::string_view text, workspace::FilterLanguage language,
                                                          std::string_view expression);

// The JSON path half: every matched node (the first 10,000 shown) as a pretty JSON array.
std::expected<FilterOutcome, std::string> filter_json_path(std::string_view text, std::string_view expression);

}  // namespace tavrel::formats::filters
