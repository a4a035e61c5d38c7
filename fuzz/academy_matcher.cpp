// Feeds arbitrary bytes to the check-expression matcher: the first line is the expected
// expression, the rest the actual value (as text, and as JSON when it parses), and both are
// filled as placeholder texts. Invariant: nothing crashes or hangs.
#include <cstdint>
#include <string>
#include <string_view>

#include "academy/matcher.hpp"
#include "core/json/text_reader.hpp"

using namespace tavrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto nl = text.find('\n');
    const std::string_view expected = text.substr(0, nl);
    const std::string_view actual = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    (void)academy::value_matches(expected, Json(std::string(actual)));
    const academy::PlaceholderLookup lookup = [](std::string_view name) -> std::optional<std::string> {
        if (name.size() % 2) return std::string(name) + "{{x}}";
        return std::nullopt;
    };
    (void)academy::fill_placeholders(text, lookup);
    auto want = json::parse_json(expected);
    auto got = json::parse_json(actual);
    if (want && got) {
        (void)academy::json_matches_expected(*want, &*got);
        (void)academy::json_matches_expected(*want, nullptr);
        (void)academy::fill_placeholders_in_json(*got, lookup);
        if (want->is_string() || want->is_number()) (void)academy::value_matches(academy::json_value_text(*want), *got);
    }
    return 0;
}
