// The send state's history queue against a real history database in a temporary folder, its
// writer held on each take by the writer's hook, as a slow disk holds it.
#include "api/send/state.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include "testsupport/temp_dir.hpp"
#include "workspace/store/history.hpp"

namespace tavrel::api::send {
namespace {

using namespace std::chrono_literals;

// Holds the writer in its hook on every take until the test lets that take go.
class WriterGate {
public:
    void taken(std::size_t rows) {
        std::unique_lock lock(mu_);
        takes_.push_back(rows);
        const auto take = takes_.size();
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ >= take; });
    }
    // Whether the writer is held in its `take`th take (from 1) within the time-out.
    bool wait_for_take(std::size_t take) {
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, 10s, [&] { return takes_.size() >= take; });
    }
    void release(std::size_t through) {
        std::lock_guard lock(mu_);
        released_ = through;
        changed_.notify_all();
    }
    // The rows the writer has taken so far.
    std::size_t rows_taken() {
        std::lock_guard lock(mu_);
        return std::accumulate(takes_.begin(), takes_.end(), std::size_t{0});
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::size_t> takes_;
    std::size_t released_ = 0;
};

// Lets a writer held at the gate go when the test leaves, so the state's end never waits on it.
struct ReleaseOnExit {
    WriterGate* gate;
    ~ReleaseOnExit() { gate->release(static_cast<std::size_t>(-1)); }
};

std::string row_url(int i) { return "http://127.0.0.1:9/r?i=" + std::to_string(i); }

// `sends` finished sends one after another, each queueing its history row as a send does.
core::Task<void> queue_rows(SendState* state, workspace::History* history, int sends, std::size_t* started,
                            bool* done) {
    for (int i = 0; i < sends; ++i) {
        ++*started;
        HistoryQueue::Row row{{"ws", {}, std::nullopt, row_url(i), 200, std::nullopt, 1.0, 0, 100'000, {}},
                              std::nullopt};
        auto queued = state->queue_history(history, std::move(row));
        co_await std::move(queued);
    }
    *done = true;
}

// A send that finds the bound of waiting rows reached goes on as soon as the writer takes them,
// while their write is still to come; one row short of the bound it does not wait at all. Every
// row still reaches the database, in order.
TEST(SendStateHistory, ASendAtTheBoundWaitsForTheTakeNotTheWrite) {
    testsupport::TempDir dir("tavrel-history-queue");
    auto opened = workspace::History::open(dir.path / "history.sqlite");
    ASSERT_TRUE(opened) << opened.error().message;
    auto history = std::move(*opened);
    constexpr auto bound = SendState::max_history_pending;
    constexpr int sends = static_cast<int>(3 * bound + 10);

    WriterGate gate;
    std::size_t started = 0;
    bool done = false;
    {
        SendState state(dir.path / "data", std::make_shared<HeadlessSink>());
        state.history_rows.on_taken = [&](std::size_t rows) { gate.taken(rows); };
        ReleaseOnExit release{&gate};  // before the state's end, also when an assertion leaves early
        boost::asio::io_context io;
        auto work = boost::asio::make_work_guard(io);  // polled by hand: never stopped for want of work
        boost::asio::co_spawn(io, queue_rows(&state, history.get(), sends, &started, &done), boost::asio::detached);
        io.poll();  // the sends run until one has to wait
        std::size_t take = 0;
        while (!done) {
            ASSERT_TRUE(gate.wait_for_take(take + 1)) << "no take with " << started << " rows sent";
            ++take;
            // The writer is held right after its take, the rows it took not yet written: every
            // send the take lets through runs now, up to the one that fills the queue again.
            io.poll();
            if (!done) EXPECT_EQ(started - gate.rows_taken(), bound) << "take " << take;
            gate.release(take);
        }
        EXPECT_GE(take, 3u);  // the bound was reached more than once
        // The state's end writes the rows still waiting.
    }

    auto page = history->search("ws", "", 100'000, 0);
    ASSERT_TRUE(page) << page.error().message;
    ASSERT_EQ(page->size(), static_cast<std::size_t>(sends));
    for (int i = 0; i < sends; ++i)  // newest first
        ASSERT_EQ((*page)[static_cast<std::size_t>(sends - 1 - i)].url, row_url(i)) << i;
}

// A lone send's row is written after the short delay, while the program runs on: the first row
// arranges the write, and so does the first after a take.
TEST(SendStateHistory, ALoneRowIsWrittenWithoutWaitingForMore) {
    testsupport::TempDir dir("tavrel-history-lone");
    auto opened = workspace::History::open(dir.path / "history.sqlite");
    ASSERT_TRUE(opened) << opened.error().message;
    auto history = std::move(*opened);
    WriterGate gate;
    {
        SendState state(dir.path / "data", std::make_shared<HeadlessSink>());
        state.history_rows.on_taken = [&](std::size_t rows) { gate.taken(rows); };
        ReleaseOnExit release{&gate};
        for (std::size_t take = 1; take <= 2; ++take) {
            SCOPED_TRACE(take);
            boost::asio::io_context io;
            std::size_t started = 0;
            bool done = false;
            boost::asio::co_spawn(io, queue_rows(&state, history.get(), 1, &started, &done), boost::asio::detached);
            io.run();
            ASSERT_TRUE(done);
            ASSERT_TRUE(gate.wait_for_take(take)) << "the row was never taken";
            EXPECT_EQ(gate.rows_taken(), take);
            gate.release(take);
        }
    }
}

}  // namespace
}  // namespace tavrel::api::send
