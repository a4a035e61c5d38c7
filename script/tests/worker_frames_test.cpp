// What the application takes from a worker over the socket: a worker that announces a frame
// longer than its memory could hold is stopped, whatever follows the length. The worker here is
// a stand-in started by the pool like a real one: a Python program that says it is ready, reads
// each run and answers it with a done frame of the length the test wrote beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>

#include "script/pool.hpp"
#include "script/run.hpp"
#include "script/texts.hpp"
#include "script/wire.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::script {
namespace {

// The done frame is 10 bytes of framing (type, one present part's flag and length, four absent
// parts) around a set-up failure text of 'A's, so its length is exactly what the file asks for.
constexpr const char* fake_worker = R"(#!/usr/bin/env python3
import os, socket, struct, sys
link = socket.socket(fileno=3)
def send(kind, parts):
    body = kind
    for p in parts:
        body += b'\0' if p is None else b'\1' + struct.pack('=I', len(p)) + p
    link.sendall(struct.pack('=I', len(body)) + body)
def take(n):
    out = b''
    while len(out) < n:
        chunk = link.recv(n - len(out))
        if not chunk:
            sys.exit(0)
        out += chunk
    return out
send(b'Y', [])
while True:
    take(struct.unpack('=I', take(4))[0])
    length = int(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'frame-bytes')).read())
    send(b'D', [b'A' * (length - 10), None, None, None, None])
)";

struct FakeWorker {
    testsupport::TempDir dir{"tavrel-fake-worker"};
    FakeWorker() {
        const auto program = dir.path / "fake-worker";
        std::ofstream(program) << fake_worker;
        ::chmod(program.c_str(), 0700);
        set_worker_program(program.string());
    }
    ~FakeWorker() { set_worker_program(""); }
    void answer_with(std::uint64_t frame_bytes) const { std::ofstream(dir.path / "frame-bytes") << frame_bytes; }
};

ScriptInput pre_request() {
    ScriptInput in;
    in.kind = ScriptKind::prerequest;
    in.info.iteration_count = 1;
    in.request.url = "http://127.0.0.1/";
    in.request.method = "GET";
    return in;
}

// A worker of a 1 MiB memory limit may grow by 1.25 MiB: a frame of that length is read, one
// byte more stops the worker before its bytes are taken.
TEST(ScriptWorkerFrames, AFrameLongerThanTheWorkersMemoryStopsIt) {
    FakeWorker fake;
    constexpr std::uint64_t memory_limit = std::uint64_t{1} << 20;  // no other test's, so no real worker serves it
    constexpr std::uint64_t allowed = 1'310'720;
    ASSERT_EQ(wire::worker_frame_bytes(memory_limit), allowed);
    // The first run leaves its worker to the pool, which gives it the second.
    struct Case {
        std::uint64_t frame_bytes;
        std::string error;
    };
    const Case cases[] = {
        {allowed, std::string(allowed - 10, 'A')},
        {allowed + 1,
         std::string(engine_stopped_text) + ": it sent a frame of 1310721 bytes, more than the 1310720 allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame_bytes);
        fake.answer_with(c.frame_bytes);
        auto out = run_script("", pre_request(), {memory_limit, std::chrono::seconds(5)}, nullptr);
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->size(), c.error.size());
        EXPECT_TRUE(*out.error == c.error) << out.error->substr(0, 200);
    }
}

// A run frame carries six parts; a worker handed one of five stops with its own status (4) and
// answers nothing, rather than read a part that is not there.
TEST(ScriptWorkerFrames, ARunFrameOfFivePartsEndsTheRealWorker) {
    constexpr std::uint64_t memory_limit = (std::uint64_t{64} << 20) + 4096;  // no other test's: a fresh worker
    auto worker = pool::acquire(memory_limit);
    ASSERT_TRUE(worker) << worker.error();
    const std::vector<wire::Part> five{"1 + 1", "{}", "", std::to_string(memory_limit), "5000000000"};
    ASSERT_TRUE(wire::write_frame((*worker)->fd, wire::Type::run, five));
    ASSERT_TRUE(wire::wait_readable((*worker)->fd, std::chrono::seconds(30)));
    auto answer = wire::read_frame((*worker)->fd);
    EXPECT_FALSE(answer) << "the worker answered a frame of type " << static_cast<char>(answer->type);
    int status = 0;
    ASSERT_EQ(::waitpid((*worker)->pid, &status, 0), (*worker)->pid);
    (*worker)->pid = 0;
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

}  // namespace
}  // namespace tavrel::script
