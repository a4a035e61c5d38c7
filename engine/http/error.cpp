#include "engine/http/error.hpp"

#include <fmt/format.h>

namespace tavrel::engine::http {

std::string_view error_kind_name(ErrorKind kind) {
    static constexpr auto names = enum_names(ErrorKind{});
    const auto i = static_cast<std::size_t>(kind);
    return i < names.size() ? names[i] : std::string_view{};
}

std::string duration_text(std::chrono::nanoseconds d) {
    // nanoseconds / 1e6 fits any 64-bit count, so whole milliseconds cannot overflow.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    if (ms >= 1000 && ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
    return fmt::format("{}ms", ms);
}

EngineError timeout_error(std::string_view subject, std::chrono::nanoseconds d) {
    return {fmt::format("{} timed out after {}", subject, duration_text(d)), ErrorKind::timeout};
}

EngineError cancelled_error() { return {"Request cancelled", ErrorKind::cancelled}; }

}  // namespace tavrel::engine::http
