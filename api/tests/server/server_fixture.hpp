#pragma once
// An `Api` over a fresh data folder with a workspace open, called through the rpc entry on a
// runtime that keeps running between calls (the servers it starts live there), its events kept.
// `run` starts a real client program and gives its output.
#include <gtest/gtest.h>
#include <stdlib.h>  // setenv

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/api.hpp"
#include "api/events/event.hpp"
#include "core/runtime/runtime.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/secret_key.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::server_testing {

class EventLog final : public EventSink {
public:
    void emit(events::ApiEvent typed) override {
        // Read back from the text the front end receives.
        Json event = Json::parse(events::serialize(typed));
        std::lock_guard lock(mu_);
        events_.push_back(std::move(event));
        cv_.notify_all();
    }
    std::optional<std::string> open_url(const std::string&) override { return "no browser"; }

    // The inner "server" events of a run, once one satisfies `until` (what came so far after 30 s).
    std::vector<Json> wait(const std::string& run_id, const std::function<bool(const Json&)>& until) {
        std::unique_lock lock(mu_);
        auto of_run = [&] {
            std::vector<Json> out;
            for (const auto& e : events_)
                if (e.value("type", "") == "server" && e.value("runId", "") == run_id) out.push_back(e["event"]);
            return out;
        };
        cv_.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& e : of_run())
                if (until(e)) return true;
            return false;
        });
        return of_run();
    }
    // How many events came so far.
    std::size_t count() {
        std::lock_guard lock(mu_);
        return events_.size();
    }
    // Waits until more than `seen` events came, or `limit` passed.
    void wait_past(std::size_t seen, std::chrono::milliseconds limit) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, limit, [&] { return events_.size() > seen; });
    }
    static bool has(const std::vector<Json>& events, std::string_view type) {
        for (const auto& e : events)
            if (e.value("type", "") == type) return true;
        return false;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Json> events_;
};

struct Output {
    int status = -1;
    std::string text;
};

// Runs a client's command line through the shared shell runner: its own process group, killed
// whole past a minute.
inline Output run(const std::string& command) {
    auto r = testsupport::run_shell(command, std::chrono::seconds(60));
    EXPECT_FALSE(r.timed_out) << "ran out of time: " << command;
    return Output{r.status, std::move(r.out)};
}

struct ServerFixture {
    explicit ServerFixture(std::string workspace_name = "Shop") : runtime(2, 2) {
        dir = testsupport::make_temp_dir("tavrel-servercmd");
        // A private data home: a deleted server goes to this folder's trash, never the user's own.
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        events = std::make_shared<EventLog>();
        api = Api::create(dir / "data", events, ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key")});
        root = dir / "ws";
        ok("workspace.create", Json{{"path", root.string()}, {"name", workspace_name}});
    }
    ~ServerFixture() {
        api.reset();  // stops what still runs
        runtime.stop();
        std::filesystem::remove_all(dir);
    }
    ApiResult call(std::string method, Json params = nullptr) {
        auto fut = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(runtime.io()),
                                         rpc(api, std::move(method), std::move(params)), boost::asio::use_future);
        return fut.get();
    }
    Json ok(std::string method, Json params = nullptr) {
        auto r = call(method, std::move(params));
        EXPECT_TRUE(r.has_value()) << method << ": "
                                   << (r ? "" : std::string(r.error().code_name()) + " " + r.error().message);
        return r ? *r : Json();
    }
    std::string error(std::string method, Json params = nullptr) {
        auto r = call(method, std::move(params));
        if (r) return "<ok " + r->dump() + ">";
        return std::string(r.error().code_name()) + ": " + r.error().message;
    }
    // Waits until `check` holds, checking it again at each event of the core (a log entry, a
    // connection) and at least every 20 ms for what no event tells (a file a client writes); false
    // after `limit`.
    bool until(const std::function<bool()>& check, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto seen = events->count();
            if (check()) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            events->wait_past(seen, std::min<std::chrono::milliseconds>(
                                        std::chrono::milliseconds(20),
                                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)));
        }
    }
    // The run's log once `until` holds for it (what it holds after 30 s).
    Json log_until(const std::string& run_id, const std::function<bool(const Json&)>& until_holds) {
        Json log;
        const bool held = until([&] {
            auto r = call("server.log", Json{{"runId", run_id}});
            log = r ? *r : Json();
            return !r || until_holds(log);
        });
        EXPECT_TRUE(held) << "the log of run " << run_id << " never held what was waited for: " << log.dump();
        return log;
    }
    std::string slurp_data(const std::string& name) { return slurp_file(dir / "data" / name); }
    std::string slurp_file(const std::filesystem::path& p) { return workspace::read_text_file(p).value_or(""); }
    static bool any_summary(const Json& log, std::string_view part) {
        for (const auto& e : log)
            if (e["summary"].get<std::string>().find(part) != std::string::npos) return true;
        return false;
    }

    core::Runtime runtime;
    std::filesystem::path dir;
    std::filesystem::path root;
    std::shared_ptr<EventLog> events;
    std::shared_ptr<Api> api;
};

inline std::uint16_t port_of(const std::string& url) {
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

}  // namespace tavrel::api::server_testing
