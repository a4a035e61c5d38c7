// The registry of running work: an entry is out of the registry before its token is cancelled,
// so whatever runs on the cancel (a callback on the cancelling thread) may use the registry.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>

#include "api/send/cancel.hpp"
#include "api/send/registry.hpp"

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

}  // namespace
}  // namespace tavrel::api::send
