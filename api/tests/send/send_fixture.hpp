#pragma once
// An `Api` over a temporary data folder with a workspace open in a temporary folder, a runtime
// for its tasks, an event recorder, and the recording HTTP peer answering the send routes. Calls
// go through `api::rpc` only.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>

#include "api/api.hpp"
#include "api/events/event.hpp"
#include "api/send/state.hpp"
#include "api/tests/send/send_routes.hpp"
#include "core/runtime/runtime.hpp"
#include "testsupport/recording_http.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::testing {

class Recorder final : public EventSink {
public:
    void emit(events::ApiEvent typed) override {
        // Read back from the text the front end receives.
        Json e = Json::parse(events::serialize(typed));
        if (hook_) hook_(e);
        std::lock_guard lock(mu_);
        got_.push_back(std::move(e));
        cv_.notify_all();
    }
    std::optional<std::string> open_url(const std::string&) override { return "no browser"; }
    // Called on the emitting thread with each event before it is recorded; set before any event.
    void on_emit(std::function<void(const Json&)> hook) { hook_ = std::move(hook); }

    // Waits (up to 10 s) until `done` holds for the events so far; the events then.
    std::vector<Json> wait_for(const std::function<bool(const std::vector<Json>&)>& done) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done(got_); });
        return got_;
    }
    std::vector<Json> of_type(std::string_view type) {
        std::lock_guard lock(mu_);
        std::vector<Json> out;
        for (const auto& e : got_)
            if (e.value("type", "") == type) out.push_back(e);
        return out;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Json> got_;
    std::function<void(const Json&)> hook_;
};

class SendFixture : public ::testing::Test {
protected:
    SendFixture() {
        dir_ = testsupport::make_temp_dir("tavrel-send");
        restart();
        auto r = call("workspace.create", Json{{"path", (dir_ / "ws").string()}, {"name", "Road"}});
        EXPECT_TRUE(r) << r.error().message;
    }
    ~SendFixture() override {
        api_.reset();
        std::filesystem::remove_all(dir_);
    }

    // A new `Api` over the same data folder (a program restart); the workspace is reopened.
    void restart() {
        const bool reopen = api_ != nullptr;
        api_.reset();
        events_ = std::make_shared<Recorder>();
        api_ =
            Api::create(dir_ / "data", events_, ApiOptions{workspace::file_key_source(dir_ / "data" / "secrets.key")});
        if (reopen) {
            auto r = call("workspace.open", Json{{"path", (dir_ / "ws").string()}});
            EXPECT_TRUE(r) << r.error().message;
        }
    }

    ApiResult call(std::string method, Json params) { return start(std::move(method), std::move(params)).get(); }
    std::future<ApiResult> start(std::string method, Json params) {
        return boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                     rpc(api_, std::move(method), std::move(params)), boost::asio::use_future);
    }

    static Json request(std::string url, std::string method = "GET") {
        return Json{{"name", "  Fetch  "}, {"method", std::move(method)}, {"url", std::move(url)}};
    }
    Json send_params(Json req, std::string id = "r1") {
        return Json{{"requestId", std::move(id)}, {"request", std::move(req)}};
    }
    Json history() {
        auto h = call("history.list", Json::object());
        EXPECT_TRUE(h);
        return h ? *h : Json::array();
    }

    core::Runtime rt_{2, 2};
    std::filesystem::path dir_;
    std::shared_ptr<Recorder> events_;
    std::shared_ptr<Api> api_;
    SendPeer server_;
};

}  // namespace tavrel::api::testing
