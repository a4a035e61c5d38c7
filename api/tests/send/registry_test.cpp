// The registry of running work: an entry is out of the registry before its token is cancelled,
// so whatever runs on the cancel (a callback on the cancelling thread) may use the registry. The
// network tool runs: generations from 0 on a counter of their own, an entry owned by its
// generation, "tools.cancel" stopping whichever run holds the id.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/events.hpp"
#include "api/send/cancel.hpp"
#include "api/send/registry.hpp"
#include "api/send/state.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::api::send {
namespace {

TEST(RunRegistry, AnEntryIsGoneBeforeItsTokenIsCancelled) {
    enum class How { cancel, replaced, cancel_all };
    for (const auto how : {How::cancel, How::replaced, How::cancel_all}) {
        RunRegistry registry;
        CancelToken first;
        std::optional<std::size_t> size_seen;
        auto hold = first.on_cancel([&] { size_seen = registry.size(); });
        registry.add("run", 1, first);
        registry.add("other", 2, CancelToken{});
        switch (how) {
            case How::cancel: EXPECT_TRUE(registry.cancel("run")); break;
            case How::replaced: registry.add("run", 3, CancelToken{}); break;
            case How::cancel_all: registry.cancel_all(); break;
        }
        EXPECT_TRUE(first.cancelled());
        // Cancelled by id: the other entry stays; replaced: the new holder is in already.
        const std::size_t expected = how == How::cancel_all ? 0 : how == How::cancel ? 1 : 2;
        EXPECT_EQ(size_seen, expected) << static_cast<int>(how);
        EXPECT_EQ(registry.size(), expected);
    }
}

// A run's signal: its copies share one flag, which dropping a copy never sets; `cancel` wakes a
// task already waiting, and a wait that starts on a set signal ends at once.
TEST(ToolRunRegistry, ASignalsCopiesShareOneFlag) {
    boost::asio::io_context io;
    CancelSignal signal;
    const CancelSignal copy = signal;
    { const CancelSignal dropped = signal; }
    EXPECT_FALSE(signal.cancelled());

    int woken = 0;
    const auto wait_on = [&](const CancelSignal& s) {
        boost::asio::co_spawn(io, s.wait(), [&](std::exception_ptr e) {
            EXPECT_FALSE(e);
            ++woken;
        });
    };
    wait_on(signal);
    io.poll();
    EXPECT_EQ(woken, 0);
    copy.cancel();
    EXPECT_TRUE(signal.cancelled());
    wait_on(copy);
    io.run_for(std::chrono::seconds(10));  // both waits end, or the count below says they did not
    EXPECT_EQ(woken, 2);
    EXPECT_FALSE(CancelSignal().cancelled());  // a fresh signal shares nothing
}

// Each row drives a fresh registry; `runs` are the registered runs in order, and the row names
// which of their signals end up set.
TEST(ToolRunRegistry, AnEntryBelongsToTheRunOfItsGeneration) {
    struct Case {
        const char* what;
        std::function<void(ToolRunRegistry&, std::vector<ToolRunEntry>&)> steps;
        std::vector<bool> cancelled;
    };
    const auto reg = [](ToolRunRegistry& r, std::vector<ToolRunEntry>& runs, const std::string& id) {
        runs.push_back(r.register_run(id));
    };
    const std::vector<Case> cases{
        {"two ids, both running",
         [&](auto& r, auto& runs) {
             reg(r, runs, "a");
             reg(r, runs, "b");
         },
         {false, false}},
        {"the same id again stops the earlier run",
         [&](auto& r, auto& runs) {
             reg(r, runs, "a");
             reg(r, runs, "a");
         },
         {true, false}},
        {"the earlier run's finish leaves the newer entry, which a cancel then stops",
         [&](auto& r, auto& runs) {
             reg(r, runs, "a");
             reg(r, runs, "a");
             r.finish("a", runs[0].generation);
             r.cancel("a");
         },
         {true, true}},
        {"a run's own finish removes it: a cancel after it stops nothing",
         [&](auto& r, auto& runs) {
             reg(r, runs, "a");
             r.finish("a", runs[0].generation);
             r.cancel("a");
         },
         {false}},
        {"a finish under another id or generation changes nothing",
         [&](auto& r, auto& runs) {
             reg(r, runs, "a");
             r.finish("b", runs[0].generation);
             r.finish("a", runs[0].generation + 1);
             r.cancel("a");
         },
         {true}},
        {"cancel stops the run and frees the id: the cancelled run's finish and a new run under it",
         [&](auto& r, auto& runs) {
             reg(r, runs, "a");
             r.cancel("a");
             r.finish("a", runs[0].generation);
             reg(r, runs, "a");
         },
         {true, false}},
        {"cancelling an id that no run holds does nothing",
         [&](auto& r, auto& runs) {
             reg(r, runs, "a");
             r.cancel("A");
             r.cancel("");
         },
         {false}},
    };
    for (const auto& c : cases) {
        ToolRunRegistry registry;
        std::vector<ToolRunEntry> runs;
        c.steps(registry, runs);
        ASSERT_EQ(runs.size(), c.cancelled.size()) << c.what;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            EXPECT_EQ(runs[k].generation, k) << c.what;  // the first run of a registry is generation 0
            EXPECT_EQ(runs[k].signal.cancelled(), c.cancelled[k]) << c.what << ": run " << k;
        }
    }
}

// The sends' numbers and the tool runs' generations are two counters: sends taking numbers move
// no generation, and tool runs move no send number.
TEST(ToolRunRegistry, GenerationsAreApartFromTheSendsNumbers) {
    testsupport::TempDir dir;
    SendState state(dir.path / "data", std::make_shared<HeadlessSink>());
    const std::uint64_t first_send = state.next_number();
    state.next_number();
    EXPECT_EQ(state.tools->register_run("ping").generation, 0u);
    EXPECT_EQ(state.tools->register_run("scan").generation, 1u);
    EXPECT_EQ(state.next_number(), first_send + 2);
    state.stop_all();
}

}  // namespace
}  // namespace tavrel::api::send
