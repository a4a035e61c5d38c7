// The channel that carries the senders' samples to the live collector: its bound per producer (the
// last sample a loop's ring takes and the first it refuses, which the sender then keeps whole),
// round after round of the ring, batches of at most the size asked for (the collector's 1,024 with
// one sample less, as many and one more waiting), gathered from every producer, each one's oldest
// first, a close that still hands over everything queued before it says closed, senders on their
// own threads against a receiver taking meanwhile (nothing lost, doubled or reordered), and the
// doorbell that wakes the collector whenever a sample lands in a ring it has emptied, or, with a
// wake mark, when a ring reaches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "load/run/sample_channel.hpp"

namespace tavrel::load {
namespace {

metrics::Sample numbered(std::uint32_t n) {
    metrics::Sample s;
    s.target = n;
    s.error_kind = "timeout";
    return s;
}

// A sample whose text lives on the heap, so that a slot moved from twice or never given back
// shows under the sanitizers.
metrics::Sample long_numbered(std::uint32_t n) {
    auto s = numbered(n);
    s.error_kind = "a failure kind too long to be kept in place #" + std::to_string(n);
    return s;
}

std::vector<std::uint32_t> targets(const std::vector<metrics::Sample>& batch) {
    std::vector<std::uint32_t> out;
    for (const auto& s : batch) out.push_back(s.target);
    return out;
}

using Received = run::SampleChannel::Received;

TEST(LoadSampleChannel, TakesUpToItsBoundAndHandsOverInBatchesInOrder) {
    core::runtime::Doorbell bell;
    run::SampleChannel channel(1, 3, bell);
    for (std::uint32_t n = 1; n <= 3; ++n) {
        auto s = numbered(n);
        EXPECT_TRUE(channel.try_send(0, s)) << n;
    }
    // Full: refused, and the sample is still whole for the sender to record itself.
    auto fourth = numbered(4);
    EXPECT_FALSE(channel.try_send(0, fourth));
    EXPECT_EQ(fourth.target, 4u);
    EXPECT_EQ(fourth.error_kind, "timeout");

    std::vector<metrics::Sample> batch;
    const struct {
        std::size_t max;
        Received got;
        std::vector<std::uint32_t> targets;
    } takes[] = {
        {2, Received::samples, {1, 2}},
        {2, Received::samples, {3}},
        {2, Received::empty, {}},
    };
    for (const auto& take : takes) {
        EXPECT_EQ(channel.try_receive(batch, take.max), take.got);
        EXPECT_EQ(targets(batch), take.targets);
    }
    EXPECT_EQ(batch.size(), 0u);
    // Room again once taken.
    EXPECT_TRUE(channel.try_send(0, fourth));
    EXPECT_EQ(channel.try_receive(batch, 1024), Received::samples);
    EXPECT_EQ(targets(batch), std::vector<std::uint32_t>{4});
    EXPECT_EQ(batch[0].error_kind, "timeout");
}

TEST(LoadSampleChannel, EachLoopHasItsOwnBoundAndABatchGathersFromThemAll) {
    core::runtime::Doorbell bell;
    run::SampleChannel channel(2, 2, bell);
    const struct {
        std::size_t producer;
        std::uint32_t target;
        bool taken;
    } sends[] = {
        {0, 1, true}, {0, 2, true}, {0, 3, false}, {1, 11, true}, {1, 12, true}, {1, 13, false},
    };
    for (const auto& send : sends) {
        auto s = numbered(send.target);
        EXPECT_EQ(channel.try_send(send.producer, s), send.taken) << send.target;
    }
    std::vector<metrics::Sample> batch;
    EXPECT_EQ(channel.try_receive(batch, 3), Received::samples);
    auto got = targets(batch);
    EXPECT_EQ(channel.try_receive(batch, 3), Received::samples);
    for (const auto t : targets(batch)) got.push_back(t);
    EXPECT_EQ(channel.try_receive(batch, 3), Received::empty);
    ASSERT_EQ(got.size(), 4u);
    // Each loop's samples in the order it sent them.
    const auto at = [&](std::uint32_t t) { return std::find(got.begin(), got.end(), t) - got.begin(); };
    EXPECT_LT(at(1), at(2));
    EXPECT_LT(at(11), at(12));
}

TEST(LoadSampleChannel, AClosedChannelRefusesSendsButHandsOverWhatIsQueued) {
    core::runtime::Doorbell bell;
    run::SampleChannel channel(2, 8, bell);
    auto s = numbered(1);
    ASSERT_TRUE(channel.try_send(1, s));
    channel.close();
    auto late = numbered(2);
    EXPECT_FALSE(channel.try_send(0, late));
    EXPECT_EQ(late.target, 2u);
    std::vector<metrics::Sample> batch;
    EXPECT_EQ(channel.try_receive(batch, 1024), Received::samples);
    EXPECT_EQ(targets(batch), std::vector<std::uint32_t>{1});
    EXPECT_EQ(channel.try_receive(batch, 1024), Received::closed);
}

// A ring used round after round: at each round the last sample it has room for is taken and the
// next one refused, and what comes out is what went in, oldest first, the texts whole.
TEST(LoadSampleChannel, ARingKeepsItsBoundAndItsOrderRoundAfterRound) {
    core::runtime::Doorbell bell;
    run::SampleChannel channel(1, 3, bell);
    std::vector<metrics::Sample> batch;
    std::uint32_t next = 1, expected = 1;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Fill what is free: the first round the whole ring, later the two taken before.
        for (;;) {
            auto s = long_numbered(next);
            if (!channel.try_send(0, s)) {
                EXPECT_EQ(s.error_kind, long_numbered(next).error_kind);  // refused whole
                break;
            }
            ++next;
        }
        ASSERT_EQ(next - expected, 3u);  // exactly the bound waits
        ASSERT_EQ(channel.try_receive(batch, 2), Received::samples);
        ASSERT_EQ(batch.size(), 2u);
        for (const auto& s : batch) {
            EXPECT_EQ(s.target, expected);
            EXPECT_EQ(s.error_kind, long_numbered(expected).error_kind);
            ++expected;
        }
    }
    // Left queued at the end: the channel's own to destroy.
}

// The collector receives at most 1,024 at once, whatever waits, and however it lies across the
// loops' rings; what is left over comes with the next receive.
TEST(LoadSampleChannel, AReceiveTakesAtMostItsBatch) {
    struct Case {
        std::vector<std::uint32_t> waiting;  // per producer
        std::vector<std::size_t> batches;    // the receives' sizes until the channel is empty
    };
    const Case cases[] = {
        {{1023}, {1023}},     {{1024}, {1024}},        {{1025}, {1024, 1}},         {{600, 423}, {1023}},
        {{600, 424}, {1024}}, {{600, 425}, {1024, 1}}, {{3000}, {1024, 1024, 952}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.waiting));
        core::runtime::Doorbell bell;
        run::SampleChannel channel(c.waiting.size(), 4096, bell);
        std::uint32_t n = 0;
        for (std::size_t p = 0; p < c.waiting.size(); ++p)
            for (std::uint32_t k = 0; k < c.waiting[p]; ++k) {
                auto s = numbered(n++);
                ASSERT_TRUE(channel.try_send(p, s));
            }
        std::vector<metrics::Sample> batch;
        batch.reserve(1024);
        const auto room = batch.data();
        std::vector<std::size_t> sizes;
        std::vector<std::uint32_t> got;
        while (channel.try_receive(batch, 1024) == Received::samples) {
            sizes.push_back(batch.size());
            for (const auto t : targets(batch)) got.push_back(t);
        }
        EXPECT_EQ(sizes, c.batches);
        EXPECT_EQ(batch.data(), room);  // filled in place, never grown
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got.size(), n);
        for (std::uint32_t k = 0; k < n; ++k) EXPECT_EQ(got[k], k);
    }
}

// Closed with samples still waiting in several rings: the receives hand every one over, a batch at
// a time, each loop's in its order, before the channel says closed; and it stays closed.
TEST(LoadSampleChannel, AClosedChannelEndsOnlyOnceEverySampleIsTaken) {
    core::runtime::Doorbell bell;
    const std::vector<std::uint32_t> waiting{1500, 0, 700};
    run::SampleChannel channel(waiting.size(), 2048, bell);
    for (std::size_t p = 0; p < waiting.size(); ++p)
        for (std::uint32_t k = 0; k < waiting[p]; ++k) {
            auto s = long_numbered(static_cast<std::uint32_t>(p * 10000 + k));
            ASSERT_TRUE(channel.try_send(p, s));
        }
    channel.close();
    std::vector<metrics::Sample> batch;
    std::map<std::size_t, std::vector<std::uint32_t>> per_loop;
    std::size_t receives = 0;
    while (channel.try_receive(batch, 1024) == Received::samples) {
        ++receives;
        EXPECT_LE(batch.size(), 1024u);
        for (const auto& s : batch) {
            EXPECT_EQ(s.error_kind, long_numbered(s.target).error_kind);
            per_loop[s.target / 10000].push_back(s.target % 10000);
        }
    }
    EXPECT_EQ(receives, 3u);  // 2,200 samples: 1,024 + 1,024 + 152
    for (std::size_t p = 0; p < waiting.size(); ++p) {
        SCOPED_TRACE(p);
        std::vector<std::uint32_t> expected(waiting[p]);
        for (std::uint32_t k = 0; k < waiting[p]; ++k) expected[k] = k;
        EXPECT_EQ(per_loop[p], expected);
    }
    EXPECT_EQ(channel.try_receive(batch, 1024), Received::closed);
    EXPECT_TRUE(batch.empty());
}

// Each loop sends from its own thread into a small ring while the collector takes meanwhile: every
// sample is either taken or refused to its sender (which then keeps it), none twice, each loop's in
// the order sent; after the close the collector takes the rest and sees the end.
TEST(LoadSampleChannel, SendersOnTheirOwnThreadsLoseNothingToAReceiverTakingMeanwhile) {
    constexpr std::size_t loops = 4;
    constexpr std::uint32_t per_loop = 200000;
    core::runtime::Doorbell bell;
    run::SampleChannel channel(loops, 64, bell, 16);
    std::atomic<std::size_t> sending{loops};
    std::vector<std::uint64_t> refused(loops);
    std::vector<std::thread> senders;
    for (std::size_t p = 0; p < loops; ++p)
        senders.emplace_back([&, p] {
            for (std::uint32_t k = 0; k < per_loop; ++k) {
                auto s = numbered(static_cast<std::uint32_t>(p) * per_loop + k);
                if (!channel.try_send(p, s)) ++refused[p];
            }
            if (sending.fetch_sub(1) == 1) channel.close();
        });
    std::vector<std::vector<std::uint32_t>> got(loops);
    std::vector<metrics::Sample> batch;
    for (;;) {
        const auto r = channel.try_receive(batch, 1024);
        if (r == Received::closed) break;
        for (const auto t : targets(batch)) got[t / per_loop].push_back(t % per_loop);
    }
    for (auto& t : senders) t.join();
    for (std::size_t p = 0; p < loops; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(got[p].size() + refused[p], per_loop);
        EXPECT_TRUE(std::is_sorted(got[p].begin(), got[p].end()));
        EXPECT_EQ(std::adjacent_find(got[p].begin(), got[p].end()), got[p].end());  // none twice
        EXPECT_GT(got[p].size(), 0u);
    }
}

core::Task<void> wait_for_bell(core::runtime::Doorbell& bell, bool& rung) { rung = co_await bell.wait(); }

TEST(LoadSampleChannel, ASampleIntoAnEmptiedQueueWakesTheCollector) {
    boost::asio::io_context io;
    core::runtime::Doorbell bell;
    run::SampleChannel channel(2, 8, bell);
    std::vector<metrics::Sample> batch;
    bool rung = false;
    for (std::size_t round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        rung = false;
        boost::asio::co_spawn(io, wait_for_bell(bell, rung), boost::asio::detached);
        io.poll();
        EXPECT_FALSE(rung);
        auto s = numbered(1);
        ASSERT_TRUE(channel.try_send(round, s));  // either loop's queue
        io.restart();
        io.poll();
        EXPECT_TRUE(rung);
        // The collector empties the queue before it waits again.
        EXPECT_EQ(channel.try_receive(batch, 1024), Received::samples);
        io.restart();
    }
    // The close wakes it too, and it then finds the channel closed.
    rung = false;
    boost::asio::co_spawn(io, wait_for_bell(bell, rung), boost::asio::detached);
    io.poll();
    channel.close();
    io.restart();
    io.poll();
    EXPECT_TRUE(rung);
    EXPECT_EQ(channel.try_receive(batch, 1024), Received::closed);
}

// With a wake mark, the samples below it wake nobody (the collector takes them on its own
// timer); the one that brings a queue to the mark rings, and the count starts again once the
// collector has emptied the queue. A mark past the bound is the bound; none below one.
TEST(LoadSampleChannel, AQueueWakesTheCollectorWhenItReachesTheMark) {
    struct Case {
        std::size_t mark;
        std::size_t rings_at;  // the sample (counted from 1) whose send rings
    };
    for (const auto& c : {Case{3, 3}, Case{1, 1}, Case{0, 1}, Case{8, 8}, Case{100, 8}}) {
        SCOPED_TRACE(c.mark);
        boost::asio::io_context io;
        core::runtime::Doorbell bell;
        run::SampleChannel channel(2, 8, bell, c.mark);
        std::vector<metrics::Sample> batch;
        bool rung = false;
        for (std::size_t round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            rung = false;
            boost::asio::co_spawn(io, wait_for_bell(bell, rung), boost::asio::detached);
            io.poll();
            for (std::uint32_t n = 1; n < c.rings_at; ++n) {
                auto s = numbered(n);
                ASSERT_TRUE(channel.try_send(1, s));
                io.restart();
                io.poll();
                EXPECT_FALSE(rung) << "sample " << n;
            }
            auto s = numbered(static_cast<std::uint32_t>(c.rings_at));
            ASSERT_TRUE(channel.try_send(1, s));
            io.restart();
            io.poll();
            EXPECT_TRUE(rung);
            EXPECT_EQ(channel.try_receive(batch, 1024), Received::samples);
            EXPECT_EQ(batch.size(), c.rings_at);
            io.restart();
        }
        // The close rings with a queue below the mark.
        rung = false;
        boost::asio::co_spawn(io, wait_for_bell(bell, rung), boost::asio::detached);
        io.poll();
        auto s = numbered(1);
        ASSERT_TRUE(channel.try_send(0, s));
        channel.close();
        io.restart();
        io.poll();
        EXPECT_TRUE(rung);
        EXPECT_EQ(channel.try_receive(batch, 1024), Received::samples);
        EXPECT_EQ(channel.try_receive(batch, 1024), Received::closed);
    }
}

}  // namespace
}  // namespace tavrel::load
