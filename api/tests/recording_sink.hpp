#pragma once
// An event sink for tests of runs: keeps every event and waits for the ones of one run.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/events.hpp"
#include "api/events/event.hpp"

namespace tavrel::api {

class RecordingSink final : public EventSink {
public:
    void emit(events::ApiEvent typed) override {
        // Read back from the text the front end receives.
        Json event = Json::parse(events::serialize(typed));
        std::lock_guard lock(mu_);
        events_.push_back(std::move(event));
        cv_.notify_all();
    }
    std::optional<std::string> open_url(const std::string&) override { return "no browser"; }

    // The inner runner events of `run_id` once one of type `until` arrived (empty after 30 s).
    std::vector<Json> wait(const std::string& run_id, std::string_view until = "finished") {
        std::unique_lock lock(mu_);
        auto seen = [&] {
            for (const auto& e : events_)
                if (e["type"] == "runner" && e["runId"] == run_id && e["event"]["type"] == until) return true;
            return false;
        };
        if (!cv_.wait_for(lock, std::chrono::seconds(30), seen)) return {};
        std::vector<Json> out;
        for (const auto& e : events_)
            if (e["type"] == "runner" && e["runId"] == run_id) out.push_back(e["event"]);
        return out;
    }
    // The runner events of `run_id` once its "finished" event arrived.
    std::vector<Json> run_events(const std::string& run_id) { return wait(run_id); }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Json> events_;
};

}  // namespace tavrel::api
