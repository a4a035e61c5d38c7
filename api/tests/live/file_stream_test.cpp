// The file stream task on its own: a link whose writer thread sends every queued chunk over a
// real TCP connection to socat, which writes what arrives to a file. The file, the pace, the
// window, the ends and the events of a stream are checked against what socat received.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "api/live/file_stream.hpp"
#include "api/events/event.hpp"
#include "api/send/registry.hpp"
#include "core/runtime/runtime.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/tests/wait_until.hpp"

namespace tavrel::api::live {
namespace file_stream_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto kPatience = std::chrono::seconds(30);

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Keeps every event with the time it came.
class Events final : public EventSink {
public:
    void emit(events::ApiEvent typed) override {
        // Read back from the text the front end receives.
        Json e = Json::parse(events::serialize(typed));
        std::lock_guard lock(mu_);
        got_.emplace_back(Clock::now(), std::move(e));
        cv_.notify_all();
    }
    std::optional<std::string> open_url(const std::string&) override { return "no"; }
    // The inner "ended" event, once it came.
    Json ended() {
        std::unique_lock lock(mu_);
        Json out;
        cv_.wait_for(lock, kPatience, [&] {
            for (const auto& [at, e] : got_)
                if (e["event"]["type"] == "ended") {
                    out = e["event"];
                    return true;
                }
            return false;
        });
        return out;
    }
    std::vector<std::pair<Clock::time_point, Json>> all() {
        std::lock_guard lock(mu_);
        return got_;
    }
    std::size_t count(const char* type) {
        std::lock_guard lock(mu_);
        return static_cast<std::size_t>(std::count_if(
            got_.begin(), got_.end(), [&](const auto& at_e) { return at_e.second["event"]["type"] == type; }));
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::pair<Clock::time_point, Json>> got_;
};

// A connection as the registry would hold it: `send` queues, a writer writes to a TCP socket and
// counts each written message in the status, as a connection's pump does.
class TcpLink final : public StreamLink {
public:
    explicit TcpLink(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        writer_ = std::thread([this] { write_loop(); });
    }
    ~TcpLink() override {
        finish();
        writer_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool connected() const { return connected_; }

    LinkStatus status() const override { return status_.get(); }
    core::Task<LinkStatus> wait_until(std::function<bool(const LinkStatus&)> ready) override {
        return status_.wait_until(std::move(ready));
    }
    std::expected<void, std::string> send(const workspace::ChunkMessage& m, std::string_view bytes) override {
        if (on_send_) on_send_();
        if (refuse_) return std::unexpected(*refuse_);
        std::lock_guard lock(mu_);
        sends_.push_back(Clock::now());
        kinds_.push_back(m.index());
        queue_.emplace_back(bytes);
        ++handed_;
        cv_.notify_all();
        return {};
    }

    void pause(bool on) {
        std::lock_guard lock(mu_);
        paused_ = on;
        cv_.notify_all();
    }
    // Waits until the writer has everything and closes the socket, so socat ends.
    void finish() {
        std::unique_lock lock(mu_);
        done_ = true;
        cv_.notify_all();
    }
    std::size_t handed() {
        std::lock_guard lock(mu_);
        return handed_;
    }
    // When each chunk was handed over, in order.
    std::vector<Clock::time_point> sends() {
        std::lock_guard lock(mu_);
        return sends_;
    }
    WatchedStatus& watched() { return status_; }
    std::optional<std::string> refuse_;
    std::function<void()> on_send_;  // called as each chunk is handed over, before it is taken

private:
    void write_loop() {
        for (;;) {
            std::string chunk;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return (!paused_ && !queue_.empty()) || (done_ && queue_.empty()); });
                if (queue_.empty()) break;
                chunk = std::move(queue_.front());
                queue_.pop_front();
            }
            for (std::size_t off = 0; off < chunk.size();) {
                // MSG_NOSIGNAL: socat may have closed its end; that must not end the test program.
                const auto n = ::send(fd_, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<std::size_t>(n);
            }
            status_.update([](LinkStatus& s) { ++s.sent; });
        }
        ::shutdown(fd_, SHUT_WR);
    }

    int fd_ = -1;
    bool connected_ = false;
    WatchedStatus status_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    std::vector<std::size_t> kinds_;
    std::vector<Clock::time_point> sends_;
    std::size_t handed_ = 0;
    bool paused_ = false;
    bool done_ = false;
    std::thread writer_;
};

class FileStreamTask : public ::testing::Test {
protected:
    void SetUp() override {
        const auto socat = testsupport::find_program("socat");
        ASSERT_FALSE(socat.empty()) << "socat is missing: apt-get install socat";
        const auto port = testsupport::free_port();
        received_ = dir_.path / "received.bin";
        // socat serves one connection: the link's, so nothing probes the port first.
        peer_ = testsupport::Child({socat, "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                                    "OPEN:" + received_.string() + ",creat,trunc"});
        for (auto until = Clock::now() + kPatience; Clock::now() < until;) {
            link_ = std::make_shared<TcpLink>(port);
            if (link_->connected()) break;
            link_.reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(link_) << "socat did not accept";
    }

    // A file of `n` bytes 0, 1, 2, ... (mod 251).
    fs::path file_of(std::size_t n, const char* name = "source.bin") {
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i % 251);
        std::ofstream(dir_.path / name, std::ios::binary) << bytes;
        return dir_.path / name;
    }

    FileStreamPlan plan(const fs::path& file, std::uint64_t chunk, std::uint64_t offset, std::uint64_t total,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(1)) {
        FileStreamPlan p;
        p.conn_id = "c1";
        p.interval = interval;
        p.message = workspace::ChunkMessage{workspace::ChunkBinary{}};
        p.chunk_size = chunk;
        p.offset = offset;
        p.total = total;
        p.window = stream_window(chunk);
        p.events = events_;
        p.blocking = &rt_.blocking();
        p.file = std::make_shared<StreamFile>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        p.link = link_;
        p.number = 7;
        p.unregister = [r = registry_, id = p.conn_id, n = p.number] { r->remove_own(id, n); };
        registry_->add(p.conn_id, p.number, p.stop);
        return p;
    }
    void start(FileStreamPlan p) {
        boost::asio::co_spawn(boost::asio::make_strand(rt_.io()), run_file_stream(std::move(p)), boost::asio::detached);
    }
    // What socat wrote, once the link was closed and `n` bytes arrived.
    std::string received(std::size_t n) {
        link_->finish();
        EXPECT_TRUE(
            core::tests::wait_until([&] { return fs::exists(received_) && fs::file_size(received_) >= n; }, kPatience))
            << "socat wrote fewer than " << n << " bytes";
        return slurp(received_);
    }

    testsupport::TempDir dir_{"tavrel-filestream"};
    core::Runtime rt_{2, 2};
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::shared_ptr<send::RunRegistry> registry_ = std::make_shared<send::RunRegistry>();
    fs::path received_;
    testsupport::Child peer_;
    std::shared_ptr<TcpLink> link_;
};

Json progress(std::uint64_t sent, std::uint64_t messages, std::uint32_t pass, std::uint64_t position,
              std::uint64_t total) {
    return Json{{"sent", sent}, {"messages", messages}, {"pass", pass}, {"position", position}, {"total", total}};
}

TEST_F(FileStreamTask, SendsTheRangeInChunksAndEndsOnce) {
    const auto file = file_of(100);
    start(plan(file, 4, 90, 10));
    const auto ended = events_->ended();
    EXPECT_EQ(
        ended,
        (Json{{"type", "ended"}, {"progress", progress(10, 3, 1, 10, 10)}, {"stopped", false}, {"error", nullptr}}));
    EXPECT_EQ(link_->handed(), 3u);
    EXPECT_EQ(received(10), slurp(file).substr(90, 10));
    // Its own registration goes as the task ends, just after its last event.
    EXPECT_TRUE(core::tests::wait_until([&] { return registry_->size() == 0; }));
    int ends = 0;
    for (const auto& [at, e] : events_->all()) {
        EXPECT_EQ(e["type"], "fileStream");
        EXPECT_EQ(e["connId"], "c1");
        ends += e["event"]["type"] == "ended";
    }
    EXPECT_EQ(ends, 1);
}

TEST_F(FileStreamTask, RepeatStartsOverUntilStoppedAndProgressIsSpacedOut) {
    const auto file = file_of(50);
    auto p = plan(file, 4, 10, 6);
    p.repeat = true;
    const auto stop = p.stop;
    start(std::move(p));
    // Several passes and at least two progress events.
    ASSERT_TRUE(
        core::tests::wait_until([&] { return link_->handed() >= 200 && events_->count("progress") >= 2; }, kPatience))
        << "the stream never got there";
    ASSERT_TRUE(registry_->cancel("c1"));
    EXPECT_TRUE(stop.cancelled());
    const auto ended = events_->ended();
    EXPECT_EQ(ended["stopped"], true);
    EXPECT_EQ(ended["error"], nullptr);
    const auto& pr = ended["progress"];
    const auto messages = pr["messages"].get<std::uint64_t>();
    EXPECT_GE(messages, 200u);
    EXPECT_EQ(pr["pass"].get<std::uint64_t>(), messages / 2 + 1);  // two chunks (4 + 2) a pass
    EXPECT_EQ(pr["sent"].get<std::uint64_t>(), (messages / 2) * 6 + (messages % 2) * 4);
    const auto got = received(pr["sent"].get<std::size_t>());
    const auto range = slurp(file).substr(10, 6);
    ASSERT_EQ(got.size(), pr["sent"].get<std::size_t>());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], range[i % 6]) << i;

    // Progress events: never closer than 100 ms. The stream sends, then decides on a progress
    // event, then sends the next chunk (or ends), all in one task; so a progress event after
    // chunk m was decided between the hand-over of chunk m and what the task did next. Two events
    // after chunks a and b lie at most [hand-over of a, next action after b] apart: that span is
    // at least 100 ms whenever the stream spaced them out, however late the sink saw them.
    const auto sends = link_->sends();
    const auto all = events_->all();
    ASSERT_EQ(sends.size(), messages);
    Clock::time_point ended_at{};
    for (const auto& [at, e] : all)
        if (e["event"]["type"] == "ended") ended_at = at;
    std::vector<std::uint64_t> after;  // the chunk each progress event followed
    for (const auto& [at, e] : all) {
        const auto& ev = e["event"];
        if (ev["type"] != "progress") continue;
        const auto m = ev["messages"].get<std::uint64_t>();
        // The front end's text of a progress event: the five counters right after "type".
        EXPECT_EQ(e.dump(), fmt::format(R"({{"type":"fileStream","connId":"c1","event":{{"type":"progress","sent":{},)"
                                        R"("messages":{},"pass":{},"position":{},"total":6}}}})",
                                        (m / 2) * 6 + (m % 2) * 4, m, m / 2 + 1, (m % 2) * 4));
        after.push_back(m);
    }
    ASSERT_GE(after.size(), 2u);
    for (std::size_t i = 1; i < after.size(); ++i) {
        const auto a = after[i - 1], b = after[i];
        ASSERT_LT(a, b);
        const auto from = sends[a - 1];
        const auto to = b < sends.size() ? sends[b] : ended_at;
        EXPECT_GE(to - from, progress_every) << "progress after chunks " << a << " and " << b;
    }
}

TEST_F(FileStreamTask, AStalledPeerHoldsTheStreamAtItsWindow) {
    const auto file = file_of(64);
    link_->pause(true);
    auto p = plan(file, 4, 0, 64);
    p.window = 3;
    start(std::move(p));
    // Three chunks are handed over; then the stream waits for the connection to write.
    ASSERT_TRUE(
        core::tests::wait_until([&] { return link_->handed() == 3 && link_->watched().waiting() > 0; }, kPatience))
        << "the stream did not stop at its window";
    EXPECT_EQ(link_->handed(), 3u);
    EXPECT_GT(link_->watched().waiting(), 0u);
    link_->pause(false);
    const auto ended = events_->ended();
    EXPECT_EQ(ended["progress"], progress(64, 16, 1, 64, 64));
    EXPECT_EQ(received(64), slurp(file));
}

TEST_F(FileStreamTask, EndsWithTheReasonWhenSomethingFails) {
    struct Case {
        const char* name;
        std::function<void(TcpLink&, FileStreamPlan&)> arrange;
        std::string error;
        Json progress;
    };
    const Case cases[] = {
        {"a file shorter than the range", [](TcpLink&, FileStreamPlan& p) { p.total = 30; },  // the file has 20 bytes
         "Could not read the file: early eof", progress(20, 5, 1, 20, 30)},
        {"a closed connection",
         [](TcpLink& l, FileStreamPlan&) { l.watched().update([](LinkStatus& s) { s.closed = true; }); },
         "The connection closed", progress(0, 0, 1, 0, 20)},
        {"problems reported before the stream started",
         [](TcpLink& l, FileStreamPlan&) {
             // Problems from before the stream started do not count: only new ones end it.
             l.watched().update([](LinkStatus& s) {
                 s.errors = 2;
                 s.last_error = "old";
             });
             l.refuse_.reset();
         },
         "", progress(20, 5, 1, 20, 20)},
        {"a refused message", [](TcpLink& l, FileStreamPlan&) { l.refuse_ = "WebSocket is closed"; },
         "WebSocket is closed", progress(0, 0, 1, 0, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        events_ = std::make_shared<Events>();
        auto p = plan(file_of(20), 4, 0, 20);
        c.arrange(*link_, p);
        start(std::move(p));
        const auto ended = events_->ended();
        EXPECT_EQ(ended["progress"], c.progress);
        EXPECT_EQ(ended["stopped"], !c.error.empty());
        EXPECT_EQ(ended["error"], c.error.empty() ? Json(nullptr) : Json(c.error));
        // The front end's text: the counters nested under "progress", then "stopped" and "error".
        EXPECT_EQ(ended.dump(),
                  fmt::format(R"({{"type":"ended","progress":{},"stopped":{},"error":{}}})", c.progress.dump(),
                              c.error.empty() ? "false" : "true", c.error.empty() ? "null" : Json(c.error).dump()));
    }
}

TEST_F(FileStreamTask, AProblemReportedWhileStreamingEndsIt) {
    link_->pause(true);
    auto p = plan(file_of(64), 4, 0, 64);
    p.window = 2;
    start(std::move(p));
    ASSERT_TRUE(core::tests::wait_until([&] { return link_->watched().waiting() != 0; }, kPatience))
        << "the stream never got there";
    link_->watched().update([](LinkStatus& s) {
        ++s.errors;
        s.last_error = "Broken pipe";
    });
    // The problem is seen once there is room for the next chunk again.
    link_->pause(false);
    const auto ended = events_->ended();
    EXPECT_EQ(ended["error"], "The connection reported a problem: Broken pipe");
    EXPECT_EQ(ended["progress"], progress(8, 2, 1, 8, 64));
}

// A stop is looked at only while the stream waits: a send under way that the connection refuses
// (its close stopped the stream first) ends the stream with the refusal.
TEST_F(FileStreamTask, ASendRefusedAsTheStreamIsStoppedEndsWithTheRefusal) {
    const auto file = file_of(100);
    auto p = plan(file, 4, 0, 100, std::chrono::hours(1));
    link_->on_send_ = [r = registry_] { r->cancel("c1"); };
    link_->refuse_ = "WebSocket is closed";
    start(std::move(p));
    const auto ended = events_->ended();
    EXPECT_EQ(ended, (Json{{"type", "ended"},
                           {"progress", progress(0, 0, 1, 0, 100)},
                           {"stopped", true},
                           {"error", "WebSocket is closed"}}));
}

TEST_F(FileStreamTask, ALateRemovalLeavesANewerRegistrationAlone) {
    auto p = plan(file_of(20), 4, 0, 20, std::chrono::milliseconds(3'600'000));
    const auto first = p.stop;
    start(std::move(p));
    ASSERT_TRUE(core::tests::wait_until([&] { return link_->handed() != 0; }, kPatience))
        << "the stream never got there";
    // A newer stream takes the id: the first is cancelled and must not remove the newer entry.
    send::CancelToken newer;
    registry_->add("c1", 8, newer);
    EXPECT_TRUE(first.cancelled());
    const auto ended = events_->ended();
    EXPECT_EQ(ended["stopped"], true);
    EXPECT_EQ(ended["error"], nullptr);
    EXPECT_EQ(ended["progress"]["messages"], 1);  // the first chunk went out at once
    EXPECT_EQ(registry_->size(), 1u);
    EXPECT_FALSE(newer.cancelled());
}

TEST(FileStreamParts, GrpcChunkJsonAndWindow) {
    EXPECT_EQ(grpc_chunk_json("audioContent", "QUJD").value(), R"({"audioContent":"QUJD"})");
    EXPECT_EQ(grpc_chunk_json("config.audio", "QQ==").value(), R"({"config":{"audio":"QQ=="}})");
    for (const char* bad : {"", ".a", "a.", "a..b"})
        EXPECT_EQ(grpc_chunk_json(bad, "").error(), "Enter the message field that carries the bytes, e.g. audioContent")
            << bad;
    const std::pair<std::uint64_t, std::uint64_t> windows[] = {
        {3'200, 1'310}, {1'048'576, 4}, {2'097'153, 2}, {16'777'216, 2}, {1, 4'194'304}};
    for (const auto& [chunk, window] : windows) EXPECT_EQ(stream_window(chunk), window) << chunk;
}

}  // namespace file_stream_test
}  // namespace tavrel::api::live

namespace tavrel::api::live {
namespace {

// The front end reads the stream's reports by their keys in this order: a progress report's
// counters after its type, the last report's counters nested, its error null unless it failed.
TEST(FileStreamEvents, ReportsAreWrittenInTheirWireOrder) {
    const FileStreamProgress counters{10, 3, 2, 4, 6};
    const struct {
        FileStreamEventRecord event;
        std::string_view json;
    } cases[] = {
        {FileStreamEventRecord{counters},
         R"({"type":"progress","sent":10,"messages":3,"pass":2,"position":4,"total":6})"},
        {FileStreamEventRecord{FileStreamEnded{counters, false, std::nullopt}},
         R"({"type":"ended","progress":{"sent":10,"messages":3,"pass":2,"position":4,"total":6},"stopped":false,)"
         R"("error":null})"},
        {FileStreamEventRecord{FileStreamEnded{counters, true, "The connection closed"}},
         R"({"type":"ended","progress":{"sent":10,"messages":3,"pass":2,"position":4,"total":6},"stopped":true,)"
         R"("error":"The connection closed"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(rec::to_value(c.event).dump(), c.json);
}

}  // namespace
}  // namespace tavrel::api::live
