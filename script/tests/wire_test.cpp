// Frames read back from a socket exactly as they were written, parts absent, empty or not, and
// frames whose bytes stop inside a part are refused as cut.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "script/wire.hpp"

namespace tavrel::script::wire {
namespace {

using namespace std::string_literals;

struct Link {
    int fds[2] = {-1, -1};
    Link() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    ~Link() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // Sends a frame's body (type and parts) behind its length, as a peer would.
    void send_body(const std::string& body) const {
        const auto len = static_cast<std::uint32_t>(body.size());
        std::string bytes(4, '\0');
        std::memcpy(bytes.data(), &len, 4);
        bytes += body;
        ASSERT_EQ(::write(fds[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

std::string length_of(std::uint32_t n) {
    std::string out(4, '\0');
    std::memcpy(out.data(), &n, 4);
    return out;
}

TEST(ScriptWire, PartsComeBackAsTheyWereWritten) {
    const std::vector<std::vector<Part>> cases = {
        {},
        {std::string()},
        {std::string("info"), std::string()},
        {std::nullopt, std::string("abc"), std::nullopt},
        {std::string("a"), std::nullopt},
        {std::string(70'000, 'x'), std::string()},
    };
    for (const auto& parts : cases) {
        SCOPED_TRACE(parts.size());
        Link link;
        ASSERT_TRUE(write_frame(link.fds[0], Type::log, parts));
        auto got = read_frame(link.fds[1]);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->type, Type::log);
        EXPECT_EQ(got->parts, parts);
    }
}

TEST(ScriptWire, APartWhoseBytesStopShortIsACutFrame) {
    struct Case {
        std::string body;
        std::optional<std::vector<Part>> parts;  // none: refused as cut
    };
    const Case cases[] = {
        {"L\1" + length_of(0), std::vector<Part>{std::string()}},  // the length's four bytes end the frame
        {"L\1" + length_of(0).substr(0, 3), std::nullopt},         // three of them
        {"L\1" + length_of(2) + "ab", std::vector<Part>{std::string("ab")}},
        {"L\1" + length_of(3) + "ab", std::nullopt},
        {"L\0"s + "\1" + length_of(1) + "z", std::vector<Part>{std::nullopt, std::string("z")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.size());
        Link link;
        link.send_body(c.body);
        auto got = read_frame(link.fds[1]);
        if (!c.parts) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), "a cut frame");
            continue;
        }
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->parts, *c.parts);
    }
    // A frame needs its type byte at least.
    Link link;
    link.send_body("");
    auto empty = read_frame(link.fds[1]);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "an empty frame");
}

// A peer that takes nothing for a while: the writer asks whether to go on each time it has waited
// for room, keeps writing while the answer is no, and stops with a cut frame once it is yes. The
// reader here starts only once the writer has asked.
TEST(ScriptWire, AWriterWaitingForRoomAsksWhetherToGoOn) {
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "gives up" : "goes on");
        Link link;
        const int small = 4096;
        ASSERT_EQ(::setsockopt(link.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
        ASSERT_EQ(::setsockopt(link.fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        const std::vector<Part> parts{std::string(8 << 20, 'x')};
        std::mutex mu;
        std::condition_variable cv;
        int asked = 0;
        bool finished = false;
        auto writer = std::async(std::launch::async, [&] {
            const bool ok = write_frame(link.fds[0], Type::log, parts, [&] {
                std::lock_guard lock(mu);
                ++asked;
                cv.notify_all();
                return stop;
            });
            std::lock_guard lock(mu);
            finished = true;
            cv.notify_all();
            return ok;
        });
        bool waited = false;
        {
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return asked > 0 || finished; });
            waited = asked > 0;
        }
        if (stop) {
            EXPECT_FALSE(writer.get());
            EXPECT_EQ(asked, 1);
            continue;
        }
        if (!waited) {
            // The writer ended without asking: nothing more will come.
            ::shutdown(link.fds[0], SHUT_WR);
            ADD_FAILURE() << "the writer never asked whether to go on";
            (void)writer.get();
            continue;
        }
        auto got = read_frame(link.fds[1]);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->parts, parts);
        EXPECT_TRUE(writer.get());
    }
}

}  // namespace
}  // namespace tavrel::script::wire
