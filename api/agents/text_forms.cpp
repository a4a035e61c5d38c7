#include "api/agents/text_forms.hpp"

#include <glib.h>

#include "core/text/case.hpp"

#include <fmt/format.h>

#include "core/text/utf8.hpp"

namespace tavrel::api::agents {

std::string plural(std::uint64_t count, std::string_view noun) {
    return fmt::format("{} {}{}", count, noun, count == 1 ? "" : "s");
}

std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} bytes", bytes);
    return fmt::format("{} KB", bytes / 1024);
}

TruncatedText truncate_chars(std::string_view text, std::uint64_t limit) {
    std::size_t i = 0;
    for (std::uint64_t k = 0; k < limit && i < text.size(); ++k) {
        const auto len = core::text::utf8_sequence_length(text, i);
        i += len == 0 ? 1 : len;
    }
    return {std::string(text.substr(0, i)), i < text.size()};
}

std::string lower_unicode(std::string_view s) {
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return text::ascii_lower(s);
    gchar* low = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
    std::string out(low ? low : "");
    g_free(low);
    return out;
}

}  // namespace tavrel::api::agents
