#pragma once
// An `Api` over a fresh data folder with an event sink that keeps the "agent" events, and a
// multi-threaded runtime the tests run their tasks on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "api/agents/gate.hpp"
#include "api/events/event.hpp"
#include "api/api.hpp"
#include "api/results/grpc.hpp"
#include "api/results/send.hpp"
#include "engine/dns/result.hpp"
#include "core/runtime/strand.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::api::agents_testing {

// The record an agent's "response" or "stream" event keeps for its method's answer, by the
// record's name; "a JSON value" when the producer handed one over; empty for any other event.
template <class C, std::size_t... I>
std::string kept_answer(const rec::Held<C>& held, std::index_sequence<I...>) {
    std::string name = "a JSON value";
    (
        [&] {
            using R = std::variant_alternative_t<I, typename C::choice_type>;
            if (held.template record_as<R>()) name = std::string(R::record_name);
        }(),
        ...);
    return name;
}

template <class C>
std::string kept_answer(const rec::Held<C>& held) {
    return kept_answer(held, std::make_index_sequence<std::variant_size_v<typename C::choice_type>>{});
}

inline std::string kept_answer(const events::ApiEvent& e) {
    const auto* agent = std::get_if<events::AgentEvent>(&e);
    if (!agent) return {};
    const auto& body = static_cast<const results::AgentEventVariant&>(agent->event);
    if (const auto* r = std::get_if<results::ResponseEvent>(&body)) return kept_answer(r->result);
    if (const auto* s = std::get_if<results::StreamEvent>(&body)) return kept_answer(s->opened);
    return {};
}

class AgentSink final : public EventSink {
public:
    // Called with each event before it is kept, on the emitting thread, outside the sink's lock:
    // a test can hold the emitter there until something else has happened.
    std::function<void(const Json&)> before_keep;

    void emit(events::ApiEvent typed) override {
        // Read back from the text the front end receives.
        Json event = Json::parse(events::serialize(typed));
        if (before_keep) before_keep(event);
        const auto kept = kept_answer(typed);
        std::lock_guard lock(mu_);
        if (!kept.empty()) answers_.push_back(kept);
        types_.push_back(event.value("type", std::string()));
        if (event["type"] == "agent") agent_.push_back(event["event"]);
        if (event["type"] == "runner") runner_.push_back(event);
        if (event["type"] == "ws") ws_.push_back(event);
        if (event["type"] == "workspaceChanged" && event["paths"].is_array())
            for (const auto& p : event["paths"])
                if (p.is_string()) changed_.insert(p.get<std::string>());
        cv_.notify_all();
    }
    std::optional<std::string> open_url(const std::string&) override { return "no browser"; }

    std::vector<Json> agent_events() {
        std::lock_guard lock(mu_);
        return agent_;
    }
    // `kept_answer` of every "response" and "stream" event so far, in order.
    std::vector<std::string> kept_answers() {
        std::lock_guard lock(mu_);
        return answers_;
    }
    // The "type" of every event emitted so far, in order.
    std::vector<std::string> event_types() {
        std::lock_guard lock(mu_);
        return types_;
    }
    // Every "runner" event so far, whole, in order.
    std::vector<Json> runner_events() {
        std::lock_guard lock(mu_);
        return runner_;
    }
    std::vector<Json> of_type(std::string_view type) {
        std::vector<Json> out;
        for (auto& e : agent_events())
            if (e["type"] == type) out.push_back(e);
        return out;
    }
    // The first agent event matching `pred` (waits up to 60 s); with `skip`, the one after the
    // first `skip` matches. Every wake-up scans the events from the start again.
    std::optional<Json> wait_for(const std::function<bool(const Json&)>& pred, std::size_t skip = 0) {
        std::unique_lock lock(mu_);
        std::optional<Json> found;
        cv_.wait_for(lock, std::chrono::seconds(60), [&] {
            std::size_t matches = 0;
            for (const auto& e : agent_)
                if (pred(e) && matches++ == skip) {
                    found = e;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Every "runner" event once `done` holds for them (waits up to 60 s, then gives what came).
    std::vector<Json> wait_runner(const std::function<bool(const std::vector<Json>&)>& done) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done(runner_); });
        return runner_;
    }
    // Every "ws" event once `done` holds for them (waits up to 60 s, then gives what came).
    std::vector<Json> wait_ws(const std::function<bool(const std::vector<Json>&)>& done) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done(ws_); });
        return ws_;
    }
    void clear() {
        std::lock_guard lock(mu_);
        agent_.clear();
    }
    // Forgets the paths the file watcher reported so far.
    void forget_changes() {
        std::lock_guard lock(mu_);
        changed_.clear();
    }
    // Waits (up to 60 s) until the file watcher reported `path` (relative to the workspace folder)
    // since the last `forget_changes`.
    bool wait_changed(const std::string& path) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return changed_.contains(path); });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Json> agent_;
    std::vector<Json> runner_;
    std::vector<Json> ws_;
    std::vector<std::string> types_;
    std::vector<std::string> answers_;
    std::set<std::string> changed_;
};

struct Fixture {
    Fixture() {
        dir = testsupport::make_temp_dir("tavrel-agents");
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        sink = std::make_shared<AgentSink>();
        api = Api::create(dir / "data", sink, ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key")});
        for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
    }
    ~Fixture() {
        guard.reset();
        io.stop();
        for (auto& t : threads) t.join();
        api.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    template <class T>
    std::future<T> spawn(boost::asio::awaitable<T> task) {
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io), std::move(task),
                                     boost::asio::use_future);
    }
    template <class T>
    T run(boost::asio::awaitable<T> task) {
        return spawn(std::move(task)).get();
    }
    ApiResult call(std::string method, Json params = nullptr) {
        auto task = rpc(api, std::move(method), std::move(params));
        return run(std::move(task));
    }

    std::filesystem::path dir;
    std::shared_ptr<AgentSink> sink;
    std::shared_ptr<Api> api;
    boost::asio::io_context io{4};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
    std::vector<std::thread> threads;
};

// Agents on in the settings with their traffic allowed unasked, and a session of "claude".
inline auto agent_sending_freely(Fixture& f) {
    auto settings = f.api->settings_snapshot();
    settings.agents.enabled = true;
    settings.agents.traffic = workspace::FileAccessPolicy::allow;
    f.api->set_settings(std::move(settings));
    return f.api->register_agent("claude");
}

// The local values ("vars.local"), key to value.
inline std::map<std::string, std::string> local_values(Fixture& f) {
    auto local = f.call("vars.local", nullptr);
    EXPECT_TRUE(local) << local.error().message;
    std::map<std::string, std::string> out;
    if (local)
        for (const auto& row : *local) out[row["key"]] = row.value("value", "");
    return out;
}

// The value of `key` in the environments ("env.list"), secrets filled in; empty when none has it.
inline std::string environment_value(Fixture& f, std::string_view key) {
    auto list = f.call("env.list", nullptr);
    EXPECT_TRUE(list) << list.error().message;
    if (list)
        for (const auto& e : *list)
            for (const auto& v : e["environment"]["variables"])
                if (v["key"] == key) return v.value("value", "");
    return {};
}

}  // namespace tavrel::api::agents_testing
