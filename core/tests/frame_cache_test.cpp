#include "core/runtime/frame_cache.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavrel::core::tests {
struct FrameProbe {
    int calls = 0;
    std::size_t kept_inside = 0;  // the thread's kept frames while both frames were in use
};
}  // namespace tavrel::core::tests

TAVREL_REUSED_FRAMES(tavrel::core::tests::FrameProbe*);

namespace tavrel::core::tests {
namespace {

namespace asio = boost::asio;
using runtime::frames_kept_here;
using runtime::give_frame;
using runtime::take_frame;

TEST(FrameCache, AFrameGivenBackIsTakenAgainForAnySizeOfItsClass) {
    // 65 to 128 bytes are one class; 129 is the next.
    void* frame = take_frame(128);
    give_frame(frame, 128);
    void* next_class = take_frame(129);
    EXPECT_NE(next_class, frame);
    EXPECT_EQ(take_frame(65), frame);
    give_frame(frame, 65);
    give_frame(next_class, 129);
}

TEST(FrameCache, FramesUpToTheLargestKeptAreKeptAndLargerOnesFreed) {
    const auto before = frames_kept_here();
    void* largest = take_frame(runtime::largest_kept_frame);
    void* larger = take_frame(runtime::largest_kept_frame + 1);
    give_frame(larger, runtime::largest_kept_frame + 1);
    EXPECT_EQ(frames_kept_here(), before);
    give_frame(largest, runtime::largest_kept_frame);
    EXPECT_EQ(frames_kept_here(), before + 1);
    EXPECT_EQ(take_frame(runtime::largest_kept_frame), largest);
    give_frame(largest, runtime::largest_kept_frame);
}

TEST(FrameCache, OneSizeKeepsAtMostItsShareOfFrames) {
    constexpr std::size_t size = 3000;
    std::vector<void*> frames;
    // Whatever this thread already keeps of the size is taken first.
    for (std::size_t i = 0; i < runtime::frames_kept_per_size + 1; ++i) frames.push_back(take_frame(size));
    const auto before = frames_kept_here();
    for (std::size_t i = 0; i < runtime::frames_kept_per_size; ++i) give_frame(frames[i], size);
    EXPECT_EQ(frames_kept_here(), before + runtime::frames_kept_per_size);
    give_frame(frames.back(), size);  // one past the share: freed
    EXPECT_EQ(frames_kept_here(), before + runtime::frames_kept_per_size);
}

Task<int> inner(FrameProbe* probe, int value) {
    ++probe->calls;
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    probe->kept_inside = frames_kept_here();
    if (value < 0) throw std::runtime_error("negative");
    co_return value * 2;
}

Task<int> outer(FrameProbe* probe, int value) {
    ++probe->calls;
    const int twice = co_await inner(probe, value);
    co_return twice + 1;
}

TEST(FrameCache, TasksOnReusedFramesAwaitEachOtherAndTakeTheirFramesFromTheLists) {
    asio::io_context io;
    FrameProbe probe;
    const auto run = [&](int value) {
        int result = 0;
        std::string what;
        io.restart();
        asio::co_spawn(io, outer(&probe, value), [&](std::exception_ptr e, int r) {
            result = r;
            try {
                if (e) std::rethrow_exception(e);
            } catch (const std::runtime_error& error) {
                what = error.what();
            }
        });
        io.run();
        return std::pair{result, what};
    };
    EXPECT_EQ(run(20), (std::pair<int, std::string>{41, ""}));  // the first run leaves its frames kept
    const auto kept = frames_kept_here();
    ASSERT_GE(kept, 2u);
    // The second run takes both of its frames from the lists and gives them back.
    EXPECT_EQ(run(5), (std::pair<int, std::string>{11, ""}));
    EXPECT_EQ(probe.kept_inside, kept - 2);
    EXPECT_EQ(frames_kept_here(), kept);
    // A failure reaches the awaiting task and the spawner; the frames come back all the same.
    EXPECT_EQ(run(-1).second, "negative");
    EXPECT_EQ(probe.kept_inside, kept - 2);
    EXPECT_EQ(frames_kept_here(), kept);
    EXPECT_EQ(probe.calls, 6);
}

}  // namespace
}  // namespace tavrel::core::tests
