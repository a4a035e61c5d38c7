#include "core/log/log.hpp"

#include <spdlog/spdlog.h>

#include "core/log/file_log.hpp"

namespace tavrel::core::log {

FileLog* installed_file_log();

void write(Level level, std::string_view target, std::string_view message) {
    if (FileLog* file = installed_file_log()) {
        file->write(level, target, message);
        return;
    }
    static constexpr spdlog::level::level_enum map[] = {spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
                                                        spdlog::level::warn, spdlog::level::err};
    spdlog::default_logger_raw()->log(map[static_cast<int>(level)], "{}: {}", target, message);
}

}  // namespace tavrel::core::log
