// The channel that carries the senders' samples to the live collector: its bound per producer (the
// last sample a loop's queue takes and the first it refuses, which the sender then keeps whole),
// batches of at most the size asked for, gathered from every producer, each one's oldest first, a
// close that still hands over what is queued, and the doorbell that wakes the collector whenever
// a sample lands in a queue it has emptied, or, with a wake mark, when a queue reaches it.
#include <gtest/gtest.h>

#include <algorithm>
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
