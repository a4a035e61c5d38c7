// The registry of running servers on its own: real HTTP mocks on 127.0.0.1, registered by hand,
// listed while saves and renames change their records from another thread, and listed in the
// order of their start times.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <latch>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/server/registry.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::server {
namespace {

workspace::Server http_mock(std::string name) {
    workspace::Server s;
    s.name = std::move(name);
    s.kind = workspace::ServerKind::http;
    s.host = "127.0.0.1";
    s.port = 0;
    return s;
}

// A registry over real mocks; the runs are stopped before the runtime goes.
class RunningServerList : public ::testing::Test {
protected:
    ~RunningServerList() override {
        registry->stop_all();
        runtime.stop();
    }

    // Starts a mock and registers it as the run `run_id` of the saved server `server_id`.
    void add(const std::string& run_id, const std::string& server_id, const std::string& name, double started_at,
             const std::string& workspace_path = "/ws") {
        auto started = boost::asio::co_spawn(
                           core::runtime::fresh_strand(runtime.io()),
                           servers::start_server(runtime.io(), http_mock(name), {}, [](servers::ServerEvent) {}, {}),
                           boost::asio::use_future)
                           .get();
        ASSERT_TRUE(started) << started.error();
        RunEntry entry;
        entry.info.run_id = run_id;
        entry.info.workspace_path = workspace_path;
        entry.info.server_id = server_id;
        entry.info.name = name;
        entry.info.started_at = started_at;
        entry.server = std::shared_ptr<servers::ServerHandle>(std::move(*started));
        entry.log = std::make_shared<ServerLog>();
        EndCell end;
        ASSERT_TRUE(registry->add(std::move(entry), end));
    }

    core::Runtime runtime{2, 1};
    std::shared_ptr<ServerRegistry> registry = std::make_shared<ServerRegistry>();
};

// Every listed record is a copy taken while no save or rename is half done: its id and name are
// always a pair that was written together.
TEST_F(RunningServerList, ListCopiesEachRecordWhileSavesAndRenamesChangeIt) {
    add("run-1", "alpha", "Alpha", 1);
    ASSERT_FALSE(HasFailure());

    constexpr int rounds = 2000;
    std::atomic<bool> writing{true};
    std::latch both_ready(2);
    std::thread writer([&] {
        both_ready.arrive_and_wait();
        for (int i = 0; i < rounds; ++i) {
            registry->renamed("/ws", "alpha", "beta", "Beta");
            registry->saved("/ws", "beta", "alpha", http_mock("Alpha"), {});
        }
        writing = false;
    });
    std::size_t listed = 0;
    bool torn = false;
    both_ready.arrive_and_wait();
    while (writing || listed == 0) {
        for (const auto& info : registry->list()) {
            ++listed;
            if (!(info.server_id == "alpha" && info.name == "Alpha") &&
                !(info.server_id == "beta" && info.name == "Beta"))
                torn = true;
        }
    }
    writer.join();
    EXPECT_FALSE(torn);
    EXPECT_GT(listed, 0u);
}

// Start times are compared by their total order: earliest first, a NaN after every number.
TEST_F(RunningServerList, ListsRunsByStartTime) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    add("run-a", "a", "A", 1700000000500.0);
    add("run-b", "b", "B", nan);
    add("run-c", "c", "C", 1700000000000.0);
    add("run-d", "d", "D", -inf);
    add("run-e", "e", "E", inf);
    ASSERT_FALSE(HasFailure());

    std::vector<std::string> order;
    for (const auto& info : registry->list()) order.push_back(info.run_id);
    EXPECT_EQ(order, (std::vector<std::string>{"run-d", "run-c", "run-a", "run-e", "run-b"}));
}

// Stopping a workspace's servers takes every run of that folder, as written byte for byte, and
// leaves the runs of any other folder running.
TEST_F(RunningServerList, StoppingAWorkspacesServersLeavesOtherFoldersRunning) {
    add("run-a", "a", "A", 1);
    add("run-b", "b", "B", 2);
    add("run-c", "a", "A", 3, "/ws/");
    add("run-d", "a", "A", 4, "/other");
    add("run-e", "a", "A", 5, "/WS");
    ASSERT_FALSE(HasFailure());
    registry->stop_workspace("/ws");
    std::vector<std::string> left;
    for (const auto& info : registry->list()) left.push_back(info.run_id);
    EXPECT_EQ(left, (std::vector<std::string>{"run-c", "run-d", "run-e"}));
    registry->stop_workspace("/nowhere");
    EXPECT_EQ(registry->size(), 3u);
}

// A run's counters stop at once when it leaves the registry, however it leaves and even while
// something still holds its server.
TEST_F(RunningServerList, TheStatsTickerEndsWhenTheRunLeaves) {
    enum class Leave { stop, stop_matching, stop_all, refused };
    for (const Leave how : {Leave::stop, Leave::stop_matching, Leave::stop_all, Leave::refused}) {
        SCOPED_TRACE(static_cast<int>(how));
        if (how == Leave::refused) add("run-0", "alpha", "Alpha", 1);
        auto started = boost::asio::co_spawn(
                           core::runtime::fresh_strand(runtime.io()),
                           servers::start_server(runtime.io(), http_mock("Alpha"), {}, [](servers::ServerEvent) {}, {}),
                           boost::asio::use_future)
                           .get();
        ASSERT_TRUE(started) << started.error();
        const std::shared_ptr<servers::ServerHandle> held(std::move(*started));
        RunEntry entry;
        entry.info.run_id = "run-1";
        entry.info.workspace_path = "/ws";
        entry.info.server_id = "alpha";
        entry.info.name = "Alpha";
        entry.server = held;
        entry.log = std::make_shared<ServerLog>();
        const auto stop = entry.stop;
        EndCell end;
        const bool added = registry->add(std::move(entry), end).has_value();
        EXPECT_EQ(added, how != Leave::refused);
        auto ticking = boost::asio::co_spawn(core::runtime::fresh_strand(runtime.io()),
                                             server_stats_ticker("run-1", held, stop, {}), boost::asio::use_future);
        if (how == Leave::stop) registry->stop("run-1");
        if (how == Leave::stop_matching) registry->stop_matching("/ws", "alpha");
        if (how == Leave::stop_all || how == Leave::refused) registry->stop_all();
        ASSERT_EQ(ticking.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the ticker goes on";
        EXPECT_EQ(registry->size(), 0u);
    }
}

// The traffic since a start time takes an entry stamped at that very millisecond and stops at the
// first one stamped before it, newest first and at most `max` of them.
TEST(ServerTrafficLog, TheNewestSinceAStartTimeIncludeThatMillisecond) {
    ServerLog log;
    const double start = 1'700'000'000'123;
    for (const double at : {start - 2, start - 1, start, start + 1}) {
        servers::TrafficEntry e;
        e.timestamp = at;
        e.summary = fmt::format("{}", at - start);
        log.push(std::move(e));
    }
    std::vector<std::string> looked;
    auto summaries = [&](double since, std::size_t max) {
        looked.clear();
        std::vector<std::string> out;
        for (const auto& e : log.newest_since(since, max, [&](const servers::TrafficEntry& e) {
                 looked.push_back(e.summary);
                 return true;
             }))
            out.push_back(e.summary);
        return out;
    };
    EXPECT_EQ(summaries(start, 10), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(looked, (std::vector<std::string>{"1", "0"}));  // the entry before the start is not looked at
    EXPECT_EQ(summaries(start + 1, 10), (std::vector<std::string>{"1"}));
    EXPECT_EQ(summaries(start - 1, 10), (std::vector<std::string>{"1", "0", "-1"}));
    EXPECT_EQ(summaries(start - 2, 2), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(summaries(start + 2, 10), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace tavrel::api::server
