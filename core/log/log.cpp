#include "core/log/log.hpp"

#include <spdlog/spdlog.h>

#include "core/log/file_log.hpp"

namespace tavrel::core::log {

FileLog* installed_file_log();

namespace {

spdlog::level::level_enum spdlog_level(Level level) {
    switch (level) {
        case Level::trace: return spdlog::level::trace;
        case Level::debug: return spdlog::level::debug;
        case Level::info: return spdlog::level::info;
        case Level::warn: return spdlog::level::warn;
        case Level::error: return spdlog::level::err;
    }
    return spdlog::level::err;
}

}  // namespace

void write(Level level, std::string_view target, std::string_view message) {
    if (FileLog* file = installed_file_log()) {
        file->write(level, target, message);
        return;
    }
    spdlog::default_logger_raw()->log(spdlog_level(level), "{}: {}", target, message);
}

}  // namespace tavrel::core::log
