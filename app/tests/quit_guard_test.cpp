#include "app/shell/quit_guard.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <vector>
#include "core/runtime/strand.hpp"

namespace tavrel::app {
namespace {

// Simulated work: servers stop when asked; the load run reports itself active for
// `load_checks_after_stop` more reads once it has been signalled (forever when negative).
class FakeWork final : public RunningWork {
public:
    FakeWork(std::size_t servers, bool load_run, int load_checks_after_stop = 0)
        : servers_(servers), load_run_(load_run), remaining_(load_checks_after_stop) {}
    std::size_t running_servers() const override { return servers_; }
    bool load_run_active() const override {
        ++reads;
        if (!load_run_ || !stop_signalled_) return load_run_;
        if (remaining_ < 0) return true;
        if (remaining_ == 0) return false;
        --remaining_;
        return true;
    }
    void stop_all_servers() override {
        calls.push_back("servers");
        servers_ = 0;
    }
    void stop_load_run() override {
        calls.push_back("load run");
        stop_signalled_ = true;
    }
    mutable int reads = 0;
    std::vector<std::string> calls;

private:
    std::size_t servers_;
    bool load_run_;
    bool stop_signalled_ = false;
    mutable int remaining_;
};

class Recorder final : public api::EventSink {
public:
    void emit(api::events::ApiEvent event) override { events.push_back(std::move(event)); }
    std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
    std::vector<api::events::ApiEvent> events;
};

struct GuardCase {
    const char* name;
    bool quitting;
    bool core;  // false: no application core yet
    std::size_t servers;
    bool load_run;
    bool hold;
};

constexpr GuardCase kGuardCases[] = {
    {"nothing running", false, true, 0, false, false},
    {"one server", false, true, 1, false, true},
    {"only a load run", false, true, 0, true, true},
    {"servers and a load run", false, true, 2, true, true},
    {"after quit, with a server", true, true, 1, true, false},
    {"no application core yet", false, false, 0, false, false},
};

TEST(QuitGuard, HoldsWhileWorkRunsAndAsksThePage) {
    for (const auto& c : kGuardCases) {
        SCOPED_TRACE(c.name);
        FakeWork work(c.servers, c.load_run);
        Recorder page;
        EXPECT_EQ(must_hold_quit(c.quitting, c.core ? &work : nullptr, &page), c.hold);
        if (!c.hold) {
            EXPECT_TRUE(page.events.empty());
            continue;
        }
        ASSERT_EQ(page.events.size(), 1u);
        EXPECT_EQ(page.events[0], quit_requested_event(c.servers, c.load_run));
        EXPECT_TRUE(work.calls.empty()) << "the guard stops nothing";
    }
    EXPECT_EQ(api::events::serialize(quit_requested_event(1, false)),
              R"({"type":"quitRequested","running":1,"loadTest":false})");
}

bool run_wait(std::shared_ptr<FakeWork> work, QuitWait wait) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                                      stop_work_and_wait(std::move(work), wait), boost::asio::use_future);
    io.run();
    return done.get();
}

TEST(QuitWait, StopsServersThenTheLoadRunAndWaitsForItWithinTheDeadline) {
    // `quit` waits at most 7 seconds for the load run, looking every 50 ms.
    EXPECT_EQ(QuitWait{}.deadline, std::chrono::seconds(7));
    EXPECT_EQ(QuitWait{}.poll, std::chrono::milliseconds(50));
    constexpr QuitWait quick{std::chrono::milliseconds(2000), std::chrono::milliseconds(1)};
    {
        SCOPED_TRACE("no load run: no waiting");
        auto work = std::make_shared<FakeWork>(3, false);
        EXPECT_TRUE(run_wait(work, quick));
        EXPECT_EQ(work->calls, (std::vector<std::string>{"servers", "load run"}));
        EXPECT_EQ(work->running_servers(), 0u);
        EXPECT_EQ(work->reads, 1);
    }
    {
        SCOPED_TRACE("a load run that ends after three more polls");
        auto work = std::make_shared<FakeWork>(0, true, 3);
        EXPECT_TRUE(run_wait(work, quick));
        EXPECT_EQ(work->reads, 4);
    }
    {
        SCOPED_TRACE("a load run that never ends: the deadline ends the wait");
        auto work = std::make_shared<FakeWork>(0, true, -1);
        EXPECT_FALSE(run_wait(work, {std::chrono::milliseconds(30), std::chrono::milliseconds(5)}));
        EXPECT_GE(work->reads, 2);
    }
}

}  // namespace
}  // namespace tavrel::app
