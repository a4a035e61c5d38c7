#pragma once
// An `Api` over a fresh data folder with a workspace open, called through the rpc entry on a
// runtime that keeps running between calls (the servers it starts live there), its events kept.
// `run` starts a real client program and gives its output.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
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
#include "core/runtime/runtime.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/secret_key.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::server_testing {

class EventLog final : public EventSink {
public:
    void emit(Json event) override {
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

inline Output run(const std::string& command) {
    Output out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.text.append(buf, n);
    const int rc = ::pclose(p);
    out.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

struct ServerFixture {
    explicit ServerFixture(std::string workspace_name = "Shop") : runtime(2, 2) {
        dir = testsupport::make_temp_dir("tavrel-servercmd");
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
        EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().code + " " + r.error().message);
        return r ? *r : Json();
    }
    std::string error(std::string method, Json params = nullptr) {
        auto r = call(method, std::move(params));
        if (r) return "<ok " + r->dump() + ">";
        return r.error().code + ": " + r.error().message;
    }
    // The run's log once `until` holds for it (what it holds after 30 s).
    Json log_until(const std::string& run_id, const std::function<bool(const Json&)>& until) {
        Json log;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            auto r = call("server.log", Json{{"runId", run_id}});
            if (!r) return Json();
            log = *r;
            if (until(log)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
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
