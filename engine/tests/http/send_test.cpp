// The send pipeline's reading of a body within the response limit, over a body whose chunks the
// test chooses: every chunk counts whole, the one that crosses the limit is cut there and nothing
// more is read.
#include <gtest/gtest.h>

#include <deque>

#include "engine/http/connection.hpp"
#include "engine/tests/http/test_peers.hpp"

namespace tavrel::engine::http {
namespace {

using testing::run_task;

// Hands out the chunks it was given, then the end; counts what was asked of it.
class FixedChunks final : public BodyStream {
public:
    FixedChunks(std::size_t chunk, std::size_t total) {
        for (std::size_t sent = 0; sent < total; sent += chunk)
            chunks_.emplace_back(std::min(chunk, total - sent), 'b');
    }
    core::Task<Result<std::optional<std::string>>> next_chunk() override {
        ++asked;
        if (chunks_.empty()) co_return std::optional<std::string>{};
        auto c = std::move(chunks_.front());
        chunks_.pop_front();
        co_return std::optional<std::string>(std::move(c));
    }
    int asked = 0;

private:
    std::deque<std::string> chunks_;
};

TEST(SendPipeline, BodiesAreReadWithinTheLimitChunkByChunk) {
    core::Runtime rt{1, 1};
    constexpr std::size_t mib = 1 << 20;
    struct Case {
        std::size_t chunk, total;
        std::size_t body;
        std::uint64_t received;
        bool truncated;
        int asked;  // chunks taken, the end included
    };
    const Case cases[] = {
        {100'000, 3 * mib, mib, 1'100'000, true, 11},  // the eleventh crosses the limit
        {65'536, 3 * mib, mib, 1'114'112, true, 17},   // the sixteenth fills it, the seventeenth is the cut
        {65'536, mib, mib, mib, false, 17},            // exactly the limit, then the end
        {1000, 0, 0, 0, false, 1},                     // no body at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.chunk << " x " << c.total);
        FixedChunks body(c.chunk, c.total);
        auto read = run_task(rt, detail::read_limited_body(&body, mib));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->bytes.size(), c.body);
        EXPECT_EQ(read->received, c.received);
        EXPECT_EQ(read->truncated, c.truncated);
        EXPECT_EQ(body.asked, c.asked) << "nothing is read past the chunk that crosses the limit";
    }
}

}  // namespace
}  // namespace tavrel::engine::http
