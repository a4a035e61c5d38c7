#include "api/event_batcher.hpp"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tavrel::api {

struct EventQueue {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<events::ApiEvent> events;
    std::size_t traffic_count = 0;

    // Admits one event; from 10,000 queued server traffic events on, the oldest half of them goes
    // first. Never fails.
    void push(events::ApiEvent event);
};

namespace {
constexpr std::size_t kTrafficThreshold = 10'000;
constexpr auto kIdle = std::chrono::milliseconds(200);
constexpr auto kGather = std::chrono::milliseconds(25);

// The queue is held from the first look at it until the list is taken, the gathering pause
// included: events that are being gathered when the last holder of the batcher goes are still
// delivered.
void run(std::weak_ptr<EventQueue> weak, std::shared_ptr<EventSink> sink, const EventBatcher::Pause& pause) {
    while (true) {
        std::vector<events::ApiEvent> taken;
        {
            auto q = weak.lock();
            if (!q) return;
            {
                std::unique_lock lock(q->mu);
                q->cv.wait_for(lock, kIdle, [&] { return !q->events.empty(); });
                if (q->events.empty()) continue;
            }
            pause(kGather);
            std::lock_guard lock(q->mu);
            taken.swap(q->events);
            q->traffic_count = 0;
        }
        if (taken.size() == 1) {
            sink->emit(std::move(taken.front()));
        } else {
            sink->emit(events::ApiEvent{events::Batch{std::move(taken)}});
        }
    }
}
}  // namespace

bool is_traffic_event(const events::ApiEvent& event) {
    const auto* server = std::get_if<events::ServerEvent>(&event);
    return server && server->event.tag() == "traffic";
}

std::shared_ptr<EventBatcher> EventBatcher::start(std::shared_ptr<EventSink> sink) {
    return start(std::move(sink), [](std::function<void()> loop) {
        std::thread t(std::move(loop));
        pthread_setname_np(t.native_handle(), "tavrel-events");
        t.detach();
    });
}

std::shared_ptr<EventBatcher> EventBatcher::start(std::shared_ptr<EventSink> sink, const ThreadStarter& start_thread,
                                                  Pause pause) {
    if (!pause) pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    std::shared_ptr<EventBatcher> b(new EventBatcher());
    b->queue_ = std::make_shared<EventQueue>();
    b->sink_ = sink;
    try {
        start_thread([weak = std::weak_ptr<EventQueue>(b->queue_), sink = std::move(sink), pause = std::move(pause)] {
            run(weak, sink, pause);
        });
    } catch (const std::system_error& e) {
        // Without it no event would ever reach the front end.
        std::fprintf(stderr, "start event thread: %s\n", e.what());
        std::exit(1);
    }
    return b;
}

void EventQueue::push(events::ApiEvent event) {
    {
        std::lock_guard lock(mu);
        if (is_traffic_event(event)) {
            if (traffic_count >= kTrafficThreshold) {
                std::size_t drop = traffic_count / 2;
                traffic_count -= drop;
                std::size_t w = 0;
                for (std::size_t r = 0; r < events.size(); ++r) {
                    if (drop > 0 && is_traffic_event(events[r])) {
                        --drop;
                        continue;
                    }
                    if (w != r) events[w] = std::move(events[r]);
                    ++w;
                }
                events.resize(w);
            }
            ++traffic_count;
        }
        events.push_back(std::move(event));
    }
    cv.notify_one();
}

void EventBatcher::emit(events::ApiEvent event) { queue_->push(std::move(event)); }

}  // namespace tavrel::api
