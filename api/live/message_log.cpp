#include "api/live/message_log.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

#include "core/text/base64.hpp"

namespace tavrel::api::live {

void merge_redactions(std::vector<Redaction>& list, const std::vector<Redaction>& more) {
    for (const auto& r : more) {
        const bool held = std::any_of(list.begin(), list.end(), [&](const Redaction& x) { return x.value == r.value; });
        if (!held) list.push_back(r);
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Redaction& a, const Redaction& b) { return a.value.size() > b.value.size(); });
}

std::shared_ptr<MessageLog> MessageLog::create(bool recording, std::optional<std::vector<Redaction>> own_redactions) {
    std::shared_ptr<MessageLog> log(new MessageLog());
    log->recording_ = recording;
    log->redactions_ = std::move(own_redactions);
    return log;
}

std::string MessageLog::redacted(std::string text) const {
    std::lock_guard lock(redactions_mu_);
    if (!redactions_ || redactions_->empty()) return text;
    return send::redact(text, *redactions_);
}

namespace message_log_impl {

// The base64 body with every secret replaced in its decoded bytes; unchanged when it does not
// decode or holds no secret.
std::string redact_body(std::string body, const std::vector<Redaction>& redactions) {
    auto bytes = core::text::base64_decode(body);
    if (!bytes) return body;
    auto replaced = send::redact(*bytes, redactions);
    if (replaced == *bytes) return body;
    return core::text::base64_encode(replaced);
}

using WaitClock = std::chrono::steady_clock;
using core::runtime::CancelRegistration;

// The suspended task of one wait, whatever its handler's type.
struct PendingResume {
    virtual ~PendingResume() = default;
    // Queues the task on its own executor as a continuation of the running handler.
    virtual void resume(LogWaitEnd end) = 0;
};

template <class Handler>
struct PendingResumeOf final : PendingResume {
    explicit PendingResumeOf(Handler h) : handler(std::move(h)) {}
    void resume(LogWaitEnd end) override {
        auto executor = boost::asio::get_associated_executor(handler);
        boost::asio::defer(executor, [h = std::move(handler), end]() mutable { std::move(h)(end); });
    }
    Handler handler;
};

// One wait: ended once, by whichever of the change, the deadline or a cancellation comes first.
struct LogWaiter {
    WaitClock::time_point deadline;
    std::mutex mu;
    bool ended = false;
    std::unique_ptr<PendingResume> task;
    CancelRegistration on_cancel;  // dropped by the task once it resumed
};

void end_wait(LogWaiter& w, LogWaitEnd end) {
    std::unique_ptr<PendingResume> task;
    {
        std::lock_guard lock(w.mu);
        if (w.ended) return;
        w.ended = true;
        task = std::move(w.task);
    }
    if (task) task->resume(end);
}

}  // namespace message_log_impl
using namespace message_log_impl;

struct LogWaits : std::enable_shared_from_this<LogWaits> {
    explicit LogWaits(boost::asio::any_io_executor executor) : alarm(std::move(executor)) {}
    // Only when the runtime is torn down with waits pending (or the last one ended by the timer):
    // the suspended tasks go with it, as every abandoned task does.
    ~LogWaits() {
        for (auto& w : waiting) {
            std::unique_ptr<PendingResume> task;
            CancelRegistration registration;
            {
                std::lock_guard lock(w->mu);
                w->ended = true;
                task = std::move(w->task);
                registration = std::move(w->on_cancel);
            }
        }
    }

    // Adds `w` unless `moved()` holds under the lock (then false: the change came first).
    template <class Moved>
    bool add(std::shared_ptr<LogWaiter> w, Moved moved) {
        std::lock_guard lock(mu);
        if (moved()) return false;
        if (!armed || w->deadline < *armed) arm(w->deadline);
        waiting.push_back(std::move(w));
        return true;
    }
    void remove(const LogWaiter* w) {
        std::lock_guard lock(mu);
        std::erase_if(waiting, [w](const auto& x) { return x.get() == w; });
    }
    std::vector<std::shared_ptr<LogWaiter>> take_all() {
        std::lock_guard lock(mu);
        return std::exchange(waiting, {});
    }

    // Under `mu`. Moving the timer's expiry cancels its pending wait, whose completion then finds
    // its generation stale.
    void arm(WaitClock::time_point at) {
        armed = at;
        const auto generation = ++armed_generation;
        alarm.expires_at(at);
        alarm.async_wait(
            [self = shared_from_this(), generation](boost::system::error_code) { self->ring(generation); });
    }
    void ring(std::uint64_t generation) {
        std::vector<std::shared_ptr<LogWaiter>> due;
        {
            std::lock_guard lock(mu);
            if (generation != armed_generation) return;
            armed.reset();
            const auto now = WaitClock::now();
            std::optional<WaitClock::time_point> next;
            std::erase_if(waiting, [&](const std::shared_ptr<LogWaiter>& w) {
                if (w->deadline <= now) {
                    due.push_back(w);
                    return true;
                }
                if (!next || w->deadline < *next) next = w->deadline;
                return false;
            });
            if (next) arm(*next);
        }
        for (auto& w : due) end_wait(*w, LogWaitEnd::timed_out);
    }

    std::mutex mu;
    boost::asio::steady_timer alarm;
    std::optional<WaitClock::time_point> armed;
    std::uint64_t armed_generation = 0;
    std::vector<std::shared_ptr<LogWaiter>> waiting;
};

namespace message_log_impl {

// Ends the wait when the waiting task is cancelled (the || operator cancels its loser this way).
struct CancelledTask {
    std::weak_ptr<LogWaits> waits;
    std::weak_ptr<LogWaiter> waiter;
    void operator()(boost::asio::cancellation_type type) const {
        if (type == boost::asio::cancellation_type::none) return;
        auto w = waiter.lock();
        if (!w) return;
        if (auto room = waits.lock()) room->remove(w.get());
        end_wait(*w, LogWaitEnd::cancelled);
    }
};

// The start of one wait, run once the waiting task is suspended. It lets go of the waits when it
// returns: the suspended task must not hold them, or waits abandoned with their runtime would
// keep one another.
struct StartWait {
    mutable std::shared_ptr<LogWaits> waits;
    std::shared_ptr<LogWaiter> waiter;
    const core::runtime::ChangeSignal* changed = nullptr;
    std::uint64_t seen = 0;
    CancelToken cancel;

    template <class Handler>
    void operator()(Handler handler) const {
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        {
            std::lock_guard lock(waiter->mu);
            waiter->task = std::make_unique<PendingResumeOf<Handler>>(std::move(handler));
        }
        if (slot.is_connected()) slot.template emplace<CancelledTask>(waits, waiter);
        auto room = std::exchange(waits, {});
        if (!room->add(waiter, [this] { return changed->version() != seen; })) {
            end_wait(*waiter, LogWaitEnd::changed);
            return;
        }
        CancelledTask stop{room, waiter};
        auto registration = cancel.on_cancel([stop] { stop(boost::asio::cancellation_type::all); });
        std::lock_guard lock(waiter->mu);
        waiter->on_cancel = std::move(registration);
    }
};

}  // namespace message_log_impl

core::Task<LogWaitEnd> MessageLog::wait_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                                               CancelToken cancel) {
    namespace asio = boost::asio;
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) co_return LogWaitEnd::cancelled;
    if (changed_.version() != seen) co_return LogWaitEnd::changed;
    if (cancel.cancelled()) co_return LogWaitEnd::cancelled;
    if (WaitClock::now() >= deadline) co_return LogWaitEnd::timed_out;
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<LogWaits> waits;
    {
        std::lock_guard lock(waits_mu_);
        waits = waits_.lock();
        if (!waits) {
            waits = std::make_shared<LogWaits>(std::move(executor));
            waits_ = waits;
        }
    }
    auto waiter = std::make_shared<LogWaiter>();
    waiter->deadline = deadline;
    StartWait start{std::move(waits), waiter, &changed_, seen, std::move(cancel)};
    auto waiting =
        asio::async_initiate<const asio::use_awaitable_t<>, void(LogWaitEnd)>(std::move(start), asio::use_awaitable);
    const auto end = co_await std::move(waiting);
    CancelRegistration registration;
    {
        std::lock_guard lock(waiter->mu);
        registration = std::move(waiter->on_cancel);
    }
    registration.reset();
    state.slot().clear();
    co_return end;
}

void MessageLog::append(LiveMessage m) {
    if (!recording_) return;
    {
        std::lock_guard lock(redactions_mu_);
        if (redactions_ && !redactions_->empty()) {
            if (m.text) m.text = send::redact(*m.text, *redactions_);
            if (m.event) m.event = send::redact(*m.event, *redactions_);
            if (m.base64) m.base64 = redact_body(std::move(*m.base64), *redactions_);
        }
    }
    auto weight = [](const LiveMessage& x) {
        return static_cast<std::uint64_t>((x.text ? x.text->size() : 0) + (x.base64 ? x.base64->size() : 0));
    };
    {
        std::lock_guard lock(mu_);
        m.id = ++last_id_;
        bytes_ += weight(m);
        messages_.push_back(std::move(m));
        while (messages_.size() > max_log_messages || (messages_.size() >= 2 && bytes_ > max_log_bytes)) {
            bytes_ -= weight(messages_.front());
            messages_.pop_front();
        }
    }
    changed_.notify();
    wake_waits();
}

void MessageLog::set_close_reason(std::string reason) {
    reason = redacted(std::move(reason));
    {
        std::lock_guard lock(mu_);
        if (!close_reason_) close_reason_ = std::move(reason);
    }
    changed_.notify();
    wake_waits();
}

void MessageLog::add_redactions(const std::vector<Redaction>& more) {
    std::lock_guard lock(redactions_mu_);
    if (redactions_) merge_redactions(*redactions_, more);
}

void MessageLog::note_kept_values(std::vector<results::SetVariable> values) {
    if (values.empty()) return;
    {
        std::lock_guard lock(mu_);
        for (auto& v : values) {
            auto same = [&v](const results::SetVariable& w) { return w.scope == v.scope && w.key == v.key; };
            if (auto it = std::ranges::find_if(kept_, same); it != kept_.end()) *it = std::move(v);
            else kept_.push_back(std::move(v));
        }
    }
    changed_.notify();
    wake_waits();
}

void MessageLog::wake_waits() {
    std::shared_ptr<LogWaits> waits;
    {
        std::lock_guard lock(waits_mu_);
        waits = waits_.lock();
    }
    if (!waits) return;
    for (auto& w : waits->take_all()) end_wait(*w, LogWaitEnd::changed);
}

std::vector<results::SetVariable> MessageLog::kept_values() const {
    std::lock_guard lock(mu_);
    return kept_;
}

std::optional<std::vector<Redaction>> MessageLog::own_redactions() const {
    std::lock_guard lock(redactions_mu_);
    return redactions_;
}

std::uint64_t MessageLog::last_id() const {
    std::lock_guard lock(mu_);
    return last_id_;
}

std::optional<std::string> MessageLog::close_reason() const {
    std::lock_guard lock(mu_);
    return close_reason_;
}

std::vector<LiveMessage> MessageLog::since(std::uint64_t after) const {
    std::lock_guard lock(mu_);
    std::vector<LiveMessage> out;
    for (const auto& m : messages_)
        if (m.id > after) out.push_back(m);
    return out;
}

}  // namespace tavrel::api::live
