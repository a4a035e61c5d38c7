// The send pipeline's reading of a body within the response limit, over a body whose chunks the
// test chooses: every chunk counts whole, the one that crosses the limit is cut there and nothing
// more is read.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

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

// A body buffer that grows hands its whole pages to the larger buffer instead of copying them:
// the bytes arrive whole at the same offsets, the old buffer's moved pages read as zeros and its
// partial first and last pages are left as they were. Fewer than 64 whole pages, or ranges at
// different offsets in a page, are refused with nothing moved.
TEST(SendPipeline, ABodyBuffersWholePagesMoveWhenItGrows) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    struct Case {
        std::size_t from_offset, to_offset, whole_pages, extra;
        bool moved;
    };
    const Case cases[] = {
        {0, 0, 64, 0, true},            // the least that moves
        {0, 0, 63, page - 1, false},    // one byte short of it
        {16, 16, 64, 100, true},        // a partial page on each side
        {16, 16, 63, page - 1, false},  // one byte short of it there
        {16, 32, 80, 0, false},         // different offsets in a page
    };
    const std::size_t span = 84 * page;
    {
        // The kernel's own refusal is not the helper's fault: without the call nothing moves.
        auto* probe =
            static_cast<char*>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(probe, MAP_FAILED);
        const bool moves =
            ::mremap(probe, page, page, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, probe + page) != MAP_FAILED;
        ::munmap(probe, 2 * page);
        if (!moves) GTEST_SKIP() << "this kernel moves no pages and leaves their range mapped";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from_offset << " " << c.to_offset << " " << c.whole_pages);
        auto* a = static_cast<char*>(::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        auto* b = static_cast<char*>(::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(a, MAP_FAILED);
        ASSERT_NE(b, MAP_FAILED);
        char* from = a + c.from_offset;
        char* to = b + c.to_offset;
        const auto head = (page - c.from_offset % page) % page;
        const auto n = head + c.whole_pages * page + c.extra;
        for (std::size_t i = 0; i < n; ++i) from[i] = static_cast<char>(i * 7 + i / page);
        const std::string before(from, n);
        ASSERT_EQ(detail::move_pages(from, to, n), c.moved);
        if (c.moved) {
            EXPECT_TRUE(std::string_view(to, n) == before);
            EXPECT_TRUE(std::string_view(from, head) == std::string_view(before).substr(0, head));
            const auto tail = head + c.whole_pages * page;
            EXPECT_TRUE(std::string_view(from + tail, n - tail) == std::string_view(before).substr(tail));
            EXPECT_EQ(std::string_view(from + head, tail - head).find_first_not_of('\0'), std::string_view::npos);
        } else {
            EXPECT_TRUE(std::string_view(from, n) == before);
            EXPECT_EQ(std::string_view(to, n).find_first_not_of('\0'), std::string_view::npos);
        }
        ::munmap(a, span);
        ::munmap(b, span);
    }
}

// Growing keeps every byte in place, whether the bytes so far are moved or copied.
TEST(SendPipeline, ABodyBufferKeepsItsBytesAsItGrows) {
    std::string body;
    std::string expect;
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{300'001}, std::size_t{9} << 20, std::size_t{77}}) {
        detail::reserve_body(body, piece, SIZE_MAX);
        std::string bytes(piece, '\0');
        for (std::size_t i = 0; i < piece; ++i) bytes[i] = static_cast<char>((expect.size() + i) * 131 + i / 4096);
        body.append(bytes);
        expect.append(bytes);
        detail::reserve_body(body, body.capacity() - body.size() + 1, SIZE_MAX);  // grows it now
        ASSERT_EQ(body.size(), expect.size());
        EXPECT_TRUE(body == expect) << body.size();
    }
}

// The bytes so far end just before, on and just after a page edge, around the fewest whole pages
// that may move: whether their pages move or they are copied (the two buffers may start at
// different offsets in a page), every byte arrives in the larger buffer in place, and the bytes
// that follow the growth land right after them.
TEST(SendPipeline, ABodyBufferKeepsItsBytesWhenTheyEndAtAPageEdge) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto pattern = [](std::size_t i) { return static_cast<char>(i * 31 + i / 4093 + 1); };
    for (const std::size_t pages : {std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{300}}) {
        for (const int delta : {-1, 0, 1}) {
            SCOPED_TRACE(::testing::Message() << pages << " pages, " << delta);
            std::string body;
            detail::reserve_body(body, (pages + 2) * page, SIZE_MAX);
            const auto at = reinterpret_cast<std::uintptr_t>(body.data());
            const auto head = (page - at % page) % page;
            const auto n = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(head + pages * page) + delta);
            ASSERT_LE(n, body.capacity());
            body.resize_and_overwrite(n, [&](char* p, std::size_t size) {
                for (std::size_t i = 0; i < size; ++i) p[i] = pattern(i);
                return size;
            });
            detail::reserve_body(body, body.capacity() - body.size() + 1, SIZE_MAX);  // grows it now
            ASSERT_EQ(body.size(), n);
            ASSERT_GT(body.capacity(), n + page);
            for (std::size_t i = 0; i < page; ++i) body.push_back(pattern(n + i));
            std::size_t wrong = 0;
            for (std::size_t i = 0; i < body.size(); ++i) wrong += body[i] != pattern(i);
            EXPECT_EQ(wrong, 0u);
        }
    }
}

}  // namespace
}  // namespace tavrel::engine::http
