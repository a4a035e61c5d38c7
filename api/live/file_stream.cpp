#include "api/live/file_stream.hpp"

#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "api/events/event.hpp"
#include "core/runtime/offload.hpp"

namespace tavrel::api::live {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

using StatusWaker = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

void emit_stream_event(const FileStreamPlan& p, const FileStreamEventRecord& inner) {
    if (p.events) p.events->emit(events::FileStreamEvent{p.conn_id, rec::hold(inner)});
}

// Reads exactly `len` bytes at `pos`; the error text otherwise ("early eof" for a short file).
std::optional<std::string> read_file_at(int fd, char* out, std::size_t len, std::uint64_t pos) {
    std::size_t done = 0;
    while (done < len) {
        const auto r = ::pread(fd, out + done, len - done, static_cast<off_t>(pos + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return std::string(std::strerror(errno));
        if (r == 0) return std::string("early eof");
        done += static_cast<std::size_t>(r);
    }
    return std::nullopt;
}

core::Task<std::optional<std::string>> read_file_chunk(asio::thread_pool* pool, std::shared_ptr<StreamFile> file,
                                                       char* out, std::size_t len, std::uint64_t pos) {
    const int fd = file->fd;
    auto reading = core::offload(*pool, [fd, out, len, pos] { return read_file_at(fd, out, len, pos); });
    try {
        co_return co_await std::move(reading);
    } catch (const std::exception& e) {
        co_return std::string(e.what());
    }
}

}  // namespace

// ---- WatchedStatus

struct WatchedStatus::State {
    mutable std::mutex mu;
    LinkStatus status;
    std::vector<std::shared_ptr<StatusWaker>> waiters;
};

WatchedStatus::WatchedStatus() : state_(std::make_shared<State>()) {}

LinkStatus WatchedStatus::get() const {
    std::lock_guard lock(state_->mu);
    return state_->status;
}

std::size_t WatchedStatus::waiting() const {
    std::lock_guard lock(state_->mu);
    return state_->waiters.size();
}

void WatchedStatus::update(const std::function<void(LinkStatus&)>& change) {
    std::vector<std::shared_ptr<StatusWaker>> wake;
    {
        std::lock_guard lock(state_->mu);
        change(state_->status);
        wake.swap(state_->waiters);
    }
    for (auto& w : wake) w->close();
}

core::Task<LinkStatus> WatchedStatus::wait_until(std::function<bool(const LinkStatus&)> ready) const {
    auto state = state_;
    auto ex = co_await asio::this_coro::executor;
    for (;;) {
        auto waker = std::make_shared<StatusWaker>(ex, 0);
        {
            std::lock_guard lock(state->mu);
            if (ready(state->status)) co_return state->status;
            state->waiters.push_back(waker);  // registered before the lock goes: no change is lost
        }
        struct Unregister {
            State* s;
            std::shared_ptr<StatusWaker> w;
            ~Unregister() {
                std::lock_guard lock(s->mu);
                std::erase(s->waiters, w);
            }
        } unregister{state.get(), waker};
        auto [ec] = co_await waker->async_receive(asio::as_tuple(asio::use_awaitable));
        // An update closes the waker; anything else is this wait being cancelled (the losing
        // side of a race), which must end the wait rather than wait again.
        auto cs = co_await asio::this_coro::cancellation_state;
        if (ec != asio::experimental::error::channel_closed || cs.cancelled() != asio::cancellation_type::none) {
            std::lock_guard lock(state->mu);
            co_return state->status;
        }
    }
}

// ---- events

StreamFile::~StreamFile() {
    if (fd >= 0) ::close(fd);
}

// ---- the task

core::Task<void> run_file_stream(FileStreamPlan p) {
    auto ex = co_await asio::this_coro::executor;
    std::vector<char> buffer(static_cast<std::size_t>(std::min(p.chunk_size, p.total)));
    asio::steady_timer timer(ex);
    auto due = Clock::now();
    auto progress_clock = due;
    const LinkStatus start = p.link->status();
    FileStreamProgress progress;
    progress.total = p.total;
    bool stopped = false;
    std::optional<std::string> error;

    for (;;) {
        // Pace: the first tick is due at once.
        if (p.stop.cancelled()) {
            stopped = true;
            break;
        }
        timer.expires_at(due);
        auto tick = co_await (timer.async_wait(asio::as_tuple(asio::use_awaitable)) || p.stop.wait());
        if (tick.index() == 1 || p.stop.cancelled()) {
            stopped = true;
            break;
        }
        // A tick taken late puts the next one a whole interval after it: no catching up in bursts.
        const auto ticked = Clock::now();
        due = (ticked > due ? ticked : due) + p.interval;

        // Room in the connection's queue: at most `window` chunks of this stream unwritten.
        const std::uint64_t queued_base = progress.messages + start.sent;
        const std::uint64_t window = p.window;
        auto room = p.link->wait_until([queued_base, window](const LinkStatus& s) {
            if (s.closed) return true;
            const std::uint64_t outstanding = queued_base > s.sent ? queued_base - s.sent : 0;
            return outstanding < window;
        });
        auto waited = co_await (std::move(room) || p.stop.wait());
        if (waited.index() == 1 || p.stop.cancelled()) {
            stopped = true;
            break;
        }
        const LinkStatus now = std::get<0>(std::move(waited));
        if (now.closed) {
            error = "The connection closed";
            break;
        }
        if (now.errors > start.errors) {
            error = "The connection reported a problem: " + now.last_error.value_or("");
            break;
        }

        const auto len = static_cast<std::size_t>(std::min(p.chunk_size, p.total - progress.position));
        auto reading = read_file_chunk(p.blocking, p.file, buffer.data(), len, p.offset + progress.position);
        if (auto failed = co_await std::move(reading)) {
            error = "Could not read the file: " + *failed;
            break;
        }
        // A stop is looked at only while waiting: the chunk under way is sent and counted.
        if (auto sent = p.link->send(p.message, std::string_view(buffer.data(), len)); !sent) {
            error = std::move(sent.error());
            break;
        }
        progress.sent += len;
        progress.position += len;
        progress.messages += 1;
        if (progress.position == p.total) {
            if (!p.repeat) break;
            progress.position = 0;
            progress.pass += 1;
        }
        if (const auto t = Clock::now(); t - progress_clock >= progress_every) {
            emit_stream_event(p, FileStreamEventRecord{progress});
            progress_clock = t;
        }
    }

    const bool failed = error.has_value();
    emit_stream_event(p, FileStreamEventRecord{FileStreamEnded{progress, stopped || failed, std::move(error)}});
    if (p.unregister) p.unregister();
}

std::expected<std::string, std::string> grpc_chunk_json(std::string_view field, std::string_view value) {
    std::vector<std::string_view> segments;
    std::size_t from = 0;
    for (;;) {
        const auto dot = field.find('.', from);
        segments.push_back(field.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
        if (dot == std::string_view::npos) break;
        from = dot + 1;
    }
    for (const auto& s : segments)
        if (s.empty())
            return std::unexpected(std::string("Enter the message field that carries the bytes, e.g. audioContent"));
    Json v = std::string(value);
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        Json o = Json::object();
        o[std::string(*it)] = std::move(v);
        v = std::move(o);
    }
    return v.dump();
}

}  // namespace tavrel::api::live
