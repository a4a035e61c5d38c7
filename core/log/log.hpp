#pragma once
// The program's leveled log. Every area writes through these calls with the name of the emitting
// module as the target; the desktop program installs the daily file writer behind them, and
// until then (tools, tests) lines go to spdlog's default logger.
#include <string_view>

namespace tavrel::core::log {

enum class Level { trace, debug, info, warn, error };

void write(Level level, std::string_view target, std::string_view message);

inline void trace(std::string_view target, std::string_view m) { write(Level::trace, target, m); }
inline void debug(std::string_view target, std::string_view m) { write(Level::debug, target, m); }
inline void info(std::string_view target, std::string_view m) { write(Level::info, target, m); }
inline void warn(std::string_view target, std::string_view m) { write(Level::warn, target, m); }
inline void error(std::string_view target, std::string_view m) { write(Level::error, target, m); }

}  // namespace tavrel::core::log

namespace tavrel {
namespace log = core::log;
}
