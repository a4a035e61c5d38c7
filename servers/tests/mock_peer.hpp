#pragma once
// A mock started from a definition on 127.0.0.1 for the tests, its traffic log collected, and a
// way to run the real client programs (curl, nghttp, openssl, node) against it.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "servers/server/server.hpp"
#include "testsupport/child.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::servers::testing {

struct Output {
    int status = -1;
    std::string text;  // standard output
};

// Runs a shell command line and collects its standard output and exit status, through the shared
// shell runner: its own process group, killed whole past two minutes.
inline Output run(const std::string& command) {
    auto r = testsupport::run_shell(command);
    return Output{r.status, std::move(r.out)};
}

class MockPeer {
public:
    MockPeer() : runtime_(2, 1) {}
    // The server's tasks may still log after it reported its stop: the runtime's threads end
    // before the log they write to goes.
    ~MockPeer() {
        stop();
        runtime_.stop();
    }

    // Starts the server; fails the test when it cannot start.
    bool start(workspace::Server def, ServerDeps deps = {}, workspace::ResolveContext vars = {}) {
        auto fut = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(runtime_.io()),
                                         start_server(
                                             runtime_.io(), std::move(def), std::move(vars),
                                             [this](ServerEvent e) { on_event(std::move(e)); }, std::move(deps)),
                                         boost::asio::use_future);
        auto r = fut.get();
        if (!r) {
            error_ = r.error();
            return false;
        }
        std::lock_guard lock(mutex_);
        server_ = std::move(*r);
        return true;
    }
    // Starts the server and stops the test when it cannot start.
    void start_or_fail(workspace::Server def, ServerDeps deps = {}, workspace::ResolveContext vars = {}) {
        ASSERT_TRUE(start(std::move(def), std::move(deps), std::move(vars))) << error_;
    }
    void stop() {
        if (!server_) return;
        server_->stop();
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [this] { return stopped_; });
    }
    ServerHandle& server() { return *server_; }
    const std::string& error() const { return error_; }
    std::string url() const { return server_->url(); }
    core::Runtime& runtime() { return runtime_; }
    // Called with each entry as the server's task logs it, on that task's thread and before the
    // task goes on: what it does, it does the moment the entry is seen. Set before `start`.
    void on_entry(std::function<void(ServerHandle&, const TrafficEntry&)> hook) { hook_ = std::move(hook); }

    std::vector<TrafficEntry> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Waits until `n` entries of `kind` are in the log (the log is written by the server's tasks).
    std::vector<TrafficEntry> wait_for(TrafficKind kind, std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return count(kind) >= n; });
        std::vector<TrafficEntry> out;
        for (const auto& e : entries_)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    // Waits until `done` holds for the log, checked at each new entry; false after `limit`.
    bool wait_until(const std::function<bool(const std::vector<TrafficEntry>&)>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return done(entries_); });
    }
    std::optional<std::string> stop_error() {
        std::lock_guard lock(mutex_);
        return stop_error_;
    }

private:
    std::size_t count(TrafficKind kind) const {
        return static_cast<std::size_t>(
            std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e.kind == kind; }));
    }
    void on_event(ServerEvent e) {
        std::optional<TrafficEntry> seen;
        ServerHandle* server = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (auto* t = std::get_if<TrafficEntry>(&e)) {
                if (hook_) seen = *t;
                entries_.push_back(std::move(*t));
            } else {
                stopped_ = true;
                stop_error_ = std::get<Stopped>(e).error;
            }
            server = server_.get();
            cv_.notify_all();
        }
        if (seen && server) hook_(*server, *seen);
    }

    core::Runtime runtime_;
    std::function<void(ServerHandle&, const TrafficEntry&)> hook_;
    std::unique_ptr<ServerHandle> server_;
    std::string error_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<TrafficEntry> entries_;
    bool stopped_ = false;
    std::optional<std::string> stop_error_;
};

// Sends a command to the running server and waits for its answer.
inline CommandReply command(ServerHandle& server, ServerCommand::Kind kind, std::uint64_t conn,
                            workspace::OutgoingMessage message) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    ServerCommand cmd;
    cmd.kind = kind;
    cmd.conn = conn;
    cmd.message = std::move(message);
    cmd.reply = [promise](CommandReply r) { promise->set_value(std::move(r)); };
    server.send(std::move(cmd));
    return future.get();
}

// The npm peers of these tests (servers/tests/peers).
inline std::filesystem::path peers_dir() { return std::filesystem::path(__FILE__).parent_path() / "peers"; }

inline workspace::KeyValue kv(std::string k, std::string v) {
    workspace::KeyValue row;
    row.key = std::move(k);
    row.value = std::move(v);
    return row;
}

inline workspace::MockRoute route(std::string method, std::string path, std::uint16_t status, std::string body) {
    workspace::MockRoute r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.status = status;
    r.body = std::move(body);
    return r;
}

inline workspace::Server http_mock(std::vector<workspace::MockRoute> routes) {
    workspace::Server s;
    s.name = "mock";
    s.kind = workspace::ServerKind::http;
    s.host = "127.0.0.1";
    s.port = 0;
    s.http.routes = std::move(routes);
    return s;
}

}  // namespace tavrel::servers::testing
