#pragma once
// Small wordings the agent tools put into their summaries: a count with its noun, a byte size,
// a text cut to a number of characters.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel::api::agents {

// "1 request", "0 requests", "2 requests": the noun as given, "s" unless the count is 1.
std::string plural(std::uint64_t count, std::string_view noun);

// "{n} bytes" below 1024, else whole kilobytes rounded down: "1 KB" for 1024 to 2047.
std::string format_size(std::uint64_t bytes);

struct TruncatedText {
    std::string text;
    bool truncated = false;
    bool operator==(const TruncatedText&) const = default;
};

// The first `limit` characters (Unicode scalar values; a stray byte counts as one) and whether
// any character was left out.
TruncatedText truncate_chars(std::string_view text, std::uint64_t limit);

// Full Unicode lower-casing (searches of what the user wrote); a text that is not UTF-8 folds its
// ASCII letters only.
std::string lower_unicode(std::string_view text);

}  // namespace tavrel::api::agents
