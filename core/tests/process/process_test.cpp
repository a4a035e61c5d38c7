// Started programs against real ones (sh, cat, sleep): pipes both ways, exit statuses, the
// process group taking the signal, the child's PATH deciding where a bare word is found.
#include "core/process/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/runtime/runtime.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"
#include "core/tests/wait_until.hpp"

namespace tavrel::core::process {
namespace {

namespace asio = boost::asio;

core::Runtime& runtime() {
    static auto* rt = new core::Runtime(2);
    return *rt;
}

template <class T>
T run(Task<T> task) {
    return asio::co_spawn(::tavrel::core::runtime::fresh_strand(runtime().io()), std::move(task), asio::use_future)
        .get();
}

Task<std::string> read_all(PipeReader* r) {
    std::string out;
    char buf[256];
    for (;;) {
        auto n = co_await r->read_some(buf);
        if (!n || *n == 0) co_return out;
        out.append(buf, *n);
    }
}

Spawned start(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env = {},
              std::optional<std::string> cwd = std::nullopt) {
    SpawnRequest r;
    r.argv = std::move(argv);
    r.env = std::move(env);
    r.cwd = std::move(cwd);
    auto s = spawn(r);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text);
    return std::move(*s);
}

TEST(Process, PipesCarryBytesBothWaysAndTheEndOfInput) {
    auto s = start({"cat"});
    auto text = std::string(100000, 'x') + "\nend\n";  // more than a pipe holds
    // A named lambda: the coroutine reads its captures through it, so it must outlive the run.
    auto write = [&]() -> Task<bool> {
        auto r = co_await s.in->write_all(text);
        s.in->close();
        co_return r.has_value();
    };
    auto written = asio::co_spawn(::tavrel::core::runtime::fresh_strand(runtime().io()), write(), asio::use_future);
    EXPECT_EQ(run(read_all(s.out.get())), text);
    EXPECT_TRUE(written.get());
    EXPECT_EQ(run(s.process->wait()), (ExitStatus{ExitStatus::Kind::exited, 0, {}}));
}

TEST(Process, ExitStatusesEnvironmentAndFolder) {
    testsupport::TempDir dir;
    struct Case {
        std::string script;
        ExitStatus status;
        std::string out, err;
    };
    const Case cases[] = {
        {"exit 3", {ExitStatus::Kind::exited, 3, {}}, "", ""},
        {"kill -TERM $$", {ExitStatus::Kind::signalled, SIGTERM, {}}, "", ""},
        {"printf %s \"$TAVREL_X\"; pwd", {ExitStatus::Kind::exited, 0, {}}, "second" + dir.path.string() + "\n", ""},
        {"echo oops >&2; exit 0", {ExitStatus::Kind::exited, 0, {}}, "", "oops\n"},
    };
    for (const auto& c : cases) {
        auto s = start({"/bin/sh", "-c", c.script}, {{"TAVREL_X", "first"}, {"TAVREL_X", "second"}}, dir.path.string());
        EXPECT_EQ(run(read_all(s.out.get())), c.out) << c.script;
        EXPECT_EQ(run(read_all(s.err.get())), c.err) << c.script;
        EXPECT_EQ(run(s.process->wait()), c.status) << c.script;
    }
}

TEST(Process, SignalsReachTheWholeGroup) {
    // The shell starts a grandchild in the background and waits: both are in the child's group.
    auto s = start({"/bin/sh", "-c", "sleep 300 & echo $!; wait"});
    std::string line;
    char buf[64];
    while (line.find('\n') == std::string::npos) {
        auto n = run(s.out->read_some(buf));
        ASSERT_TRUE(n && *n > 0);
        line.append(buf, *n);
    }
    const int grandchild = std::stoi(line);
    EXPECT_TRUE(testsupport::process_running(grandchild));
    EXPECT_FALSE(run(s.process->wait_for(std::chrono::milliseconds(50))).has_value());
    s.process->signal_group(SIGKILL);
    EXPECT_EQ(run(s.process->wait()).kind, ExitStatus::Kind::signalled);
    EXPECT_TRUE(core::tests::wait_until([&] { return !testsupport::process_running(grandchild); }))
        << "the group's grandchild outlived the kill";
}

TEST(Process, DroppingAnUnwaitedProcessStopsItsGroup) {
    int pid = 0;
    {
        auto s = start({"sleep", "300"});
        pid = s.process->pid();
        EXPECT_TRUE(testsupport::process_running(pid));
    }
    EXPECT_FALSE(testsupport::process_running(pid));
}

// Asio opens its sockets without close-on-exec and other code opens plain pipes; none of them may
// reach a child. Listing its own descriptors, the child sees its three streams and the listing.
TEST(Process, AChildGetsNoDescriptorOfOursButItsThreeStreams) {
    asio::ip::tcp::acceptor listener(runtime().io(), {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = listener.local_endpoint().port();
    int plain[2];
    ASSERT_EQ(::pipe(plain), 0);

    auto listing = start({"/bin/ls", "/proc/self/fd"});
    EXPECT_EQ(run(read_all(listing.out.get())), "0\n1\n2\n3\n");
    EXPECT_EQ(run(listing.process->wait()).code, 0);

    // A child that lives on must not keep the port bound once the listener here is closed.
    auto lasting = start({"cat"});
    listener.close();
    ::close(plain[0]);
    ::close(plain[1]);
    asio::ip::tcp::acceptor again(runtime().io());
    again.open(asio::ip::tcp::v4());
    boost::system::error_code ec;
    again.bind({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) again.listen(asio::socket_base::max_listen_connections, ec);
    EXPECT_FALSE(ec) << "port " << port << " still bound: " << ec.message();
    lasting.in->close();
    EXPECT_EQ(run(lasting.process->wait()).code, 0);
}

TEST(Process, TheChildsPathFindsBareWordsAndFailuresAreSorted) {
    testsupport::TempDir dir;
    const auto tool = dir.path / "tavrel-probe-tool";
    std::ofstream(tool) << "#!/bin/sh\necho found-here\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    const auto plain = dir.path / "not-executable";
    std::ofstream(plain) << "#!/bin/sh\n";

    auto s = start({"tavrel-probe-tool"}, {{"PATH", dir.path.string()}});
    EXPECT_EQ(run(read_all(s.out.get())), "found-here\n");
    EXPECT_EQ(run(s.process->wait()).code, 0);

    auto failure_of = [](std::string program) {
        SpawnRequest r;
        r.argv = {std::move(program)};
        return spawn(r).error().kind;
    };
    EXPECT_EQ(failure_of("tavrel-probe-tool"), SpawnError::Kind::not_found);
    EXPECT_EQ(failure_of((dir.path / "missing").string()), SpawnError::Kind::not_found);
    EXPECT_EQ(failure_of(plain.string()), SpawnError::Kind::permission);
}

// A program started with standard streams closed gets the null device on each of them, and a
// file it opens afterwards takes a descriptor above 2; open ones are left as they are.
TEST(StandardStreams, EachClosedOneIsTheNullDeviceAndTheOpenOnesAreKept) {
    struct stat null_device {};
    ASSERT_EQ(::stat("/dev/null", &null_device), 0);
    const std::vector<std::vector<int>> closed_sets = {{0}, {1}, {2}, {0, 2}, {0, 1, 2}, {}};
    for (const auto& closed : closed_sets) {
        SCOPED_TRACE(testing::PrintToString(closed));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only calls that are safe after fork; the exit status carries the verdict.
            for (const int fd : closed) ::close(fd);
            struct stat before {};
            const bool out_was_open = ::fstat(1, &before) == 0;
            open_missing_standard_streams();
            for (int fd = 0; fd <= 2; ++fd) {
                struct stat st {};
                if (::fstat(fd, &st) != 0) ::_exit(10 + fd);
                const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
                const bool is_null = st.st_rdev == null_device.st_rdev && S_ISCHR(st.st_mode);
                if (was_closed && !is_null) ::_exit(20 + fd);
                if (fd == 1 && !was_closed && out_was_open && st.st_ino != before.st_ino) ::_exit(30);
            }
            const int file = ::open("/dev/null", O_RDONLY);
            ::_exit(file > 2 ? 0 : 40);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace tavrel::core::process
