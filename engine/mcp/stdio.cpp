#include "engine/mcp/stdio.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "core/process/process.hpp"
#include "core/runtime/task_guard.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "engine/socketio/packet.hpp"

namespace tavrel::engine::mcp {

namespace {

namespace asio = boost::asio;
namespace proc = core::process;
using namespace asio::experimental::awaitable_operators;
using http::ErrorKind;

// A reading stream with its own buffer, for the line reader.
struct BufferedPipe {
    proc::PipeReader* pipe;
    std::vector<char> buffer = std::vector<char>(stdio_read_buffer);
    std::size_t pos = 0;
    std::size_t len = 0;
};

enum class LineEnd : std::uint8_t { line, end };
struct LineOutcome {
    LineEnd end = LineEnd::line;
    std::string failure;  // set when reading failed or the line was too long
};

// Reads one line (with its line feed, or without one at the end of the stream) into `line`.
// Cut mode keeps only the first `limit` bytes of a longer line; otherwise a line over `limit`
// bytes is a failure.
core::Task<LineOutcome> read_bounded_line(BufferedPipe& in, std::string& line, std::size_t limit, bool cut) {
    line.clear();
    for (;;) {
        if (in.pos == in.len) {
            auto n = co_await in.pipe->read_some(in.buffer);
            if (!n) co_return LineOutcome{LineEnd::line, fmt::format("Reading from the program failed: {}", n.error())};
            if (*n == 0) co_return LineOutcome{line.empty() ? LineEnd::end : LineEnd::line, {}};
            in.pos = 0;
            in.len = *n;
        }
        const char* begin = in.buffer.data() + in.pos;
        const char* stop = in.buffer.data() + in.len;
        const char* lf = std::find(begin, stop, '\n');
        const bool complete = lf != stop;
        const char* taken_end = complete ? lf + 1 : stop;
        const auto taken = static_cast<std::size_t>(taken_end - begin);
        in.pos += taken;
        if (cut) {
            line.append(begin, std::min(taken, limit - std::min(limit, line.size())));
        } else {
            line.append(begin, taken);
            if (line.size() > limit)
                co_return LineOutcome{LineEnd::line,
                                      fmt::format("The program sent a message larger than {} MB", limit >> 20)};
        }
        if (complete) co_return LineOutcome{};
    }
}

}  // namespace

core::Task<void> McpStdio::write_stdin(OutgoingReceiver outgoing, std::unique_ptr<proc::PipeWriter> in,
                                       core::runtime::Sender<bool> stop) {
    for (;;) {
        auto message = co_await outgoing.receive();
        if (!message) break;
        auto line = socketio::compact_json(*message);
        line += '\n';
        if (!co_await in->write_all(line)) break;
    }
    in->close();
    stop.send(true);
}

core::Task<void> McpStdio::read_stdout(std::unique_ptr<proc::PipeReader> out, IncomingSender incoming,
                                       [[maybe_unused]] core::runtime::Sender<bool> done) {
    BufferedPipe in{out.get()};
    std::string line;
    for (;;) {
        auto r = co_await read_bounded_line(in, line, stdout_line_limit, false);
        if (!r.failure.empty()) {
            incoming.send(text_event(EventKind::closed, std::move(r.failure)));
            co_return;
        }
        if (r.end == LineEnd::end) co_return;
        const auto decoded = text::lossy_utf8(line);
        const auto trimmed = text::trim(decoded);
        if (trimmed.empty()) continue;
        auto value = json::parse_json(trimmed);
        if (value && value->is_object()) {
            incoming.send(message_event(std::move(*value)));
        } else if (value && value->is_array()) {
            for (auto& element : *value) incoming.send(message_event(std::move(element)));
        } else {
            incoming.send(text_event(
                EventKind::error,
                fmt::format("The program wrote something that isn't a JSON-RPC message to stdout (servers must log "
                            "to stderr): {}",
                            socketio::first_chars(trimmed, stdout_excerpt_chars))));
        }
    }
}

core::Task<void> McpStdio::read_stderr(std::unique_ptr<proc::PipeReader> err, IncomingSender incoming,
                                       [[maybe_unused]] core::runtime::Sender<bool> done) {
    BufferedPipe in{err.get()};
    std::string line;
    for (;;) {
        auto r = co_await read_bounded_line(in, line, stderr_line_limit, true);
        if (!r.failure.empty() || r.end == LineEnd::end) co_return;
        auto text = text::lossy_utf8(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        incoming.send(text_event(EventKind::stderr_line, std::move(text)));
    }
}

namespace {

std::string reason_of(const proc::ExitStatus& s) {
    switch (s.kind) {
        case proc::ExitStatus::Kind::exited:
            return s.code == 0 ? std::string("the program exited")
                               : fmt::format("the program exited with code {}", s.code);
        case proc::ExitStatus::Kind::signalled: return "the program was stopped";
        case proc::ExitStatus::Kind::failed: break;
    }
    return fmt::format("waiting for the program failed: {}", s.text);
}

}  // namespace

core::Task<void> McpStdio::watch_program(std::unique_ptr<proc::Process> process, core::runtime::Receiver<bool> stop,
                                         core::TaskGuard out_reader, core::TaskGuard err_reader,
                                         core::runtime::Receiver<bool> readers_done, IncomingSender incoming) {
    std::optional<proc::ExitStatus> status;
    auto first = co_await (process->wait() || stop.receive());
    if (first.index() == 0) status = std::get<0>(first);
    if (!status || status->text == "cancelled") status = process->try_wait();
    if (!status) {
        // Asked to stop: standard input is closed, which is the polite request to end.
        status = co_await process->wait_for(polite_end_wait);
        if (!status) {
            process->signal_group(SIGTERM);
            status = co_await process->wait_for(terminate_wait);
        }
        if (!status) {
            process->signal_group(SIGKILL);
            status = co_await process->wait();
        }
    }
    // Lines written before the end reach the session before the end itself.
    co_await (readers_done.receive() || sleep_for(readers_drain_wait));
    out_reader.release();
    err_reader.release();
    incoming.send(text_event(EventKind::closed, reason_of(*status)));
}

namespace {

// Appends one UTF-8 character of `s` at `i` to `word` and moves past it.
void take_char(std::string_view s, std::size_t& i, std::string& word) {
    const auto n = std::max<std::size_t>(1, text::utf8_sequence_length(s, i));
    word.append(s.substr(i, n));
    i += n;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> split_command_line(std::string_view input) {
    const auto s = text::trim(input);
    std::vector<std::string> words;
    std::string word;
    bool started = false;
    std::size_t i = 0;
    auto is_special = [&](std::size_t at) {
        return at < s.size() && (text::space_at(s, at) > 0 || s[at] == '\'' || s[at] == '"' || s[at] == '\\');
    };
    while (i < s.size()) {
        if (const auto sp = text::space_at(s, i); sp > 0) {
            if (started) words.push_back(std::move(word));
            word.clear();
            started = false;
            i += sp;
            continue;
        }
        started = true;
        const char c = s[i];
        if (c == '\'') {
            const auto close = s.find('\'', i + 1);
            if (close == std::string_view::npos) return std::unexpected(std::string("A quote (') is not closed"));
            word.append(s.substr(i + 1, close - i - 1));
            i = close + 1;
        } else if (c == '"') {
            ++i;
            for (;;) {
                if (i >= s.size()) return std::unexpected(std::string("A quote (\") is not closed"));
                if (s[i] == '"') {
                    ++i;
                    break;
                }
                if (s[i] == '\\') {
                    if (i + 1 >= s.size()) return std::unexpected(std::string("A quote (\") is not closed"));
                    if (s[i + 1] == '\\' || s[i + 1] == '"') {
                        word += s[i + 1];
                        i += 2;
                    } else {
                        word += '\\';
                        ++i;
                    }
                    continue;
                }
                take_char(s, i, word);
            }
        } else if (c == '\\') {
            if (is_special(i + 1)) {
                ++i;
                take_char(s, i, word);
            } else {
                word += '\\';
                ++i;
            }
        } else {
            take_char(s, i, word);
        }
    }
    if (started) words.push_back(std::move(word));
    return words;
}

core::Task<http::Result<McpChannel>> McpStdio::spawn(std::string_view command_line,
                                                     const std::vector<std::pair<std::string, std::string>>& env,
                                                     const std::optional<std::string>& cwd) {
    auto words = split_command_line(command_line);
    if (!words) co_return http::fail(ErrorKind::invalid_request, std::move(words.error()));
    if (words->empty()) co_return http::fail(ErrorKind::invalid_request, "Enter the command that starts the server");
    if (cwd) {
        struct stat st {};
        if (::stat(cwd->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            co_return http::fail(
                ErrorKind::invalid_request,
                fmt::format("The folder to start the program in doesn't exist: {} (Connection tab)", *cwd));
    }
    const std::string program = words->front();
    auto started = proc::spawn({std::move(*words), env, cwd});
    if (!started) {
        switch (started.error().kind) {
            case proc::SpawnError::Kind::not_found:
                co_return http::fail(
                    ErrorKind::connect,
                    fmt::format("Couldn't start {}: it isn't installed, or isn't on the PATH Tavrel uses. "
                                "Use its full path, or set PATH in the Connection tab.",
                                program));
            case proc::SpawnError::Kind::permission:
                co_return http::fail(ErrorKind::connect, fmt::format("Couldn't start {}: permission denied", program));
            case proc::SpawnError::Kind::other: break;
        }
        co_return http::fail(ErrorKind::connect, fmt::format("Couldn't start {}: {}", program, started.error().text));
    }
    auto& s = *started;
    if (!s.in || !s.out || !s.err)
        co_return http::fail(ErrorKind::io, "The program's input and output are not available");

    const auto pid = static_cast<std::uint32_t>(s.process->pid());
    auto out = core::runtime::make_channel<Json>();
    auto in = core::runtime::make_channel<McpTransportEvent>();
    auto stop = core::runtime::make_channel<bool>();
    auto done = core::runtime::make_channel<bool>();
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, write_stdin(std::move(out.receiver), std::move(s.in), std::move(stop.sender)), asio::detached);
    auto out_reader =
        core::TaskGuard::start(asio::make_strand(ex), read_stdout(std::move(s.out), in.sender, done.sender));
    auto err_reader =
        core::TaskGuard::start(asio::make_strand(ex), read_stderr(std::move(s.err), in.sender, done.sender));
    done.sender.reset();
    asio::co_spawn(ex,
                   watch_program(std::move(s.process), std::move(stop.receiver), std::move(out_reader),
                                 std::move(err_reader), std::move(done.receiver), in.sender),
                   asio::detached);
    in.sender.reset();
    co_return McpChannel{std::move(out.sender), std::move(in.receiver), "stdio", pid, nullptr};
}

}  // namespace tavrel::engine::mcp
