#include "core/log/log.hpp"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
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

// spdlog's own default logger writes to standard output; every program's log goes to standard
// error instead, from the first line on.
const bool stderr_by_default = [] {
    spdlog::set_default_logger(
        std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::stderr_color_sink_mt>()));
    return true;
}();

thread_local std::vector<const Span*> t_spans;

}  // namespace

Span::Span(std::string name, std::vector<Field> fields) : name_(std::move(name)), fields_(std::move(fields)) {
    t_spans.push_back(this);
}

Span::~Span() {
    // Spans end in the reverse order they began; one ended out of turn is taken out where it is.
    if (!t_spans.empty() && t_spans.back() == this) t_spans.pop_back();
    else std::erase(t_spans, this);
}

std::span<const Span* const> open_spans() { return t_spans; }

std::string span_context(std::span<const Span* const> spans) {
    std::string out;
    for (const Span* s : spans) {
        out += s->name();
        if (!s->fields().empty()) {
            out += '{';
            bool first = true;
            for (const auto& f : s->fields()) {
                if (!first) out += ' ';
                first = false;
                out += f.name;
                out += '=';
                out += f.value;
            }
            out += '}';
        }
        out += ':';
    }
    if (!out.empty()) out += ' ';
    return out;
}

std::string message_with_fields(std::string_view message, std::span<const Field> fields) {
    std::string out(message);
    for (const auto& f : fields) {
        out += ' ';
        out += f.name;
        out += '=';
        out += f.value;
    }
    return out;
}

void write(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
    (void)stderr_by_default;
    if (FileLog* file = installed_file_log()) {
        file->write(level, target, message, fields);
        return;
    }
    spdlog::default_logger_raw()->log(spdlog_level(level), "{}{}: {}", span_context(open_spans()), target,
                                      message_with_fields(message, fields));
}

void discard_unfiled() {
    auto none = std::make_shared<spdlog::logger>("", std::make_shared<spdlog::sinks::null_sink_mt>());
    none->set_level(spdlog::level::off);
    spdlog::set_default_logger(std::move(none));
}

}  // namespace tavrel::core::log
