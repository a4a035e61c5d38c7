#pragma once
// An `Api` with a workspace open in a temporary folder, a runtime, an event recorder, and helpers
// to start the real peers (python3-websockets, socat, mosquitto, node socket.io) on 127.0.0.1.
// Calls go through `api::rpc` only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "api/api.hpp"
#include "api/events/event.hpp"
#include "core/runtime/runtime.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"
#include "core/runtime/strand.hpp"
#include "core/tests/wait_until.hpp"

namespace tavrel::api::testing {

class LiveRecorder final : public EventSink {
public:
    void emit(events::ApiEvent typed) override {
        // Read back from the text the front end receives.
        Json e = Json::parse(events::serialize(typed));
        std::lock_guard lock(mu_);
        got_.push_back(std::move(e));
        cv_.notify_all();
    }
    std::optional<std::string> open_url(const std::string&) override { return "no browser"; }

    // The inner events of `type` ("ws", "socket") for `conn`, once `done` holds for them (30 s at most).
    std::vector<Json> wait(const std::string& type, const std::string& conn,
                           const std::function<bool(const std::vector<Json>&)>& done) {
        std::unique_lock lock(mu_);
        std::vector<Json> inner;
        cv_.wait_for(lock, std::chrono::seconds(30), [&] {
            inner = collect(type, conn);
            return done(inner);
        });
        return inner;
    }
    std::vector<Json> all() {
        std::lock_guard lock(mu_);
        return got_;
    }

private:
    std::vector<Json> collect(const std::string& type, const std::string& conn) const {
        std::vector<Json> out;
        for (const auto& e : got_)
            if (e.value("type", "") == type && e.value("connId", "") == conn) out.push_back(e["event"]);
        return out;
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Json> got_;
};

// Whether some inner event has these keys and values.
inline bool has_event(const std::vector<Json>& events, const Json& like) {
    for (const auto& e : events) {
        bool all = true;
        for (const auto& [k, v] : like.items())
            if (!e.contains(k) || e[k] != v) all = false;
        if (all) return true;
    }
    return false;
}

// The lines of a peer's log file once `done` holds for them (30 s at most).
inline std::vector<std::string> wait_lines(const std::filesystem::path& file,
                                           const std::function<bool(const std::vector<std::string>&)>& done) {
    std::vector<std::string> lines;
    (void)core::tests::wait_until(
        [&] {
            lines.clear();
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            return done(lines);
        },
        std::chrono::seconds(30));
    return lines;
}

inline std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class LiveFixture : public ::testing::Test {
protected:
    LiveFixture() {
        api_ = Api::create(dir_.path / "data", events_,
                           ApiOptions{workspace::file_key_source(dir_.path / "data" / "secrets.key")});
        auto r = call("workspace.create", Json{{"path", (dir_.path / "ws").string()}, {"name", "Live"}});
        EXPECT_TRUE(r) << r.error().message;
    }
    ~LiveFixture() override { api_.reset(); }

    ApiResult call(std::string method, Json params) {
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                     rpc(api_, std::move(method), std::move(params)), boost::asio::use_future)
            .get();
    }
    std::string error_of(std::string method, Json params) {
        auto r = call(std::move(method), std::move(params));
        if (r) return "<ok>";
        return std::string(r.error().code_name()) + ": " + r.error().message;
    }

    testsupport::Child start_peer(std::vector<std::string> argv, std::uint16_t port) {
        testsupport::Child child(std::move(argv), dir_.path / ("peer-" + std::to_string(port) + ".out"));
        EXPECT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(30)));
        return child;
    }

    testsupport::TempDir dir_;
    core::Runtime rt_{2, 2};
    std::shared_ptr<LiveRecorder> events_ = std::make_shared<LiveRecorder>();
    std::shared_ptr<Api> api_;
};

}  // namespace tavrel::api::testing
