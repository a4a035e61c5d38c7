#pragma once
// The program's leveled log. Every area writes through these calls with the name of the emitting
// module as the target, a message and, where they help, named fields ("status=404"); a `Span`
// open on the thread adds its name and fields in front of every line written under it. The
// desktop program installs the daily file writer behind them (file_log.hpp), which also takes
// what is written through spdlog, the common facade of libraries. Until then, and in every other
// program, lines go to spdlog's default logger, which writes to standard error: standard output
// carries only what a program promises there (reports, JSON, protocol lines).
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::core::log {

enum class Level { trace, debug, info, warn, error };

// One named value of an event or a span, already written as text.
struct Field {
    std::string name;
    std::string value;
};

void write(Level level, std::string_view target, std::string_view message, std::span<const Field> fields = {});

inline void trace(std::string_view target, std::string_view m, std::initializer_list<Field> f = {}) {
    write(Level::trace, target, m, std::span(f.begin(), f.size()));
}
inline void debug(std::string_view target, std::string_view m, std::initializer_list<Field> f = {}) {
    write(Level::debug, target, m, std::span(f.begin(), f.size()));
}
inline void info(std::string_view target, std::string_view m, std::initializer_list<Field> f = {}) {
    write(Level::info, target, m, std::span(f.begin(), f.size()));
}
inline void warn(std::string_view target, std::string_view m, std::initializer_list<Field> f = {}) {
    write(Level::warn, target, m, std::span(f.begin(), f.size()));
}
inline void error(std::string_view target, std::string_view m, std::initializer_list<Field> f = {}) {
    write(Level::error, target, m, std::span(f.begin(), f.size()));
}

// A named stretch of work on this thread: while it lives, every line written on the thread
// carries it ("name{field=value}:"), outermost first. For synchronous work only: a coroutine must
// not keep one open across a suspension, or whatever runs next on the thread would carry it.
class Span {
public:
    explicit Span(std::string name, std::vector<Field> fields = {});
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

    const std::string& name() const { return name_; }
    const std::vector<Field>& fields() const { return fields_; }

private:
    std::string name_;
    std::vector<Field> fields_;
};

// The spans open on this thread, outermost first.
std::span<const Span* const> open_spans();

// "outer{a=1}:inner: " for the given spans ("" for none).
std::string span_context(std::span<const Span* const> spans);
// "message a=1 b=2".
std::string message_with_fields(std::string_view message, std::span<const Field> fields);

// Lines written while no file log is installed go nowhere from now on (the desktop program writes
// nothing to the terminal). The default is standard error.
void discard_unfiled();

}  // namespace tavrel::core::log

namespace tavrel {
namespace log = core::log;
}
