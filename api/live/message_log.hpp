#pragma once
// The message log of one live connection: the messages that crossed it, oldest first, each with
// a number that grows for the connection's whole life, and the reason it closed (the first one
// given stays). Bounded: at most `max_log_messages` messages and, unless a single message is left,
// `max_log_bytes` of text and base64 together; the oldest go first. A log made with redactions of
// its own replaces the connection's secret values in what it keeps. A log made with recording off
// keeps no messages, only its close reason.
//
// Readers that wait for something (the on-connect waits, agents) remember the last id they saw and
// sleep on `changed()` or `wait_change`, which every append, the close reason and kept values
// raise; a first kept id greater than their last + 1 means messages were dropped before they were
// looked at.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api/results/send.hpp"
#include "api/session/redaction.hpp"
#include "core/record/record.hpp"
#include "core/runtime/cancel.hpp"

namespace tavrel::api::live {

inline constexpr std::size_t max_log_messages = 1000;
inline constexpr std::uint64_t max_log_bytes = 8'388'608;

inline constexpr std::uint8_t direction_sent = 0;
inline constexpr std::uint8_t direction_received = 1;

// One message that crossed a live connection.
struct LiveMessage {
    std::optional<std::string> text;
    std::optional<std::string> base64;
    std::optional<std::string> event;   // Socket.IO event, MQTT topic
    std::optional<std::string> detail;  // a note of the driver (an automatic acknowledgement)
    std::uint64_t id = 0;               // 1 for the first message logged
    std::uint64_t size = 0;
    double timestamp = 0;  // ms since the Unix epoch
    std::uint8_t direction = direction_sent;

    static constexpr std::string_view record_name = "LiveMessage";
    static constexpr auto fields() {
        using M = LiveMessage;
        return std::tuple{rec::field("text", &M::text),
                          rec::field("base64", &M::base64),
                          rec::field("event", &M::event),
                          rec::field("detail", &M::detail),
                          rec::field("id", &M::id),
                          rec::field("size", &M::size),
                          rec::field("timestamp", &M::timestamp),
                          rec::field("direction", &M::direction)};
    }
    bool operator==(const LiveMessage&) const = default;
};

using core::runtime::CancelToken;
using send::Redaction;

// How a `MessageLog::wait_change` ended.
enum class LogWaitEnd : std::uint8_t { changed, timed_out, cancelled };

// The waits of one log and the one timer that ends them at their deadlines (message_log.cpp).
struct LogWaits;

// Appends the redactions whose secret value `list` does not hold yet, then orders the list by the
// length of the value, longest first (stable).
void merge_redactions(std::vector<Redaction>& list, const std::vector<Redaction>& more);

class MessageLog {
public:
    // `own_redactions`: none when the log carries no secrets of its own (it then ignores
    // `add_redactions`); an empty list when it does but has none yet.
    static std::shared_ptr<MessageLog> create(bool recording,
                                              std::optional<std::vector<Redaction>> own_redactions = std::nullopt);

    bool recording() const { return recording_; }

    // Logs one message (its id is set here); nothing when recording is off.
    void append(LiveMessage message);
    // The first reason set stays; later ones are dropped. Secrets are replaced.
    void set_close_reason(std::string reason);
    // Merged into the log's own redactions; ignored by a log without them.
    void add_redactions(const std::vector<Redaction>& more);
    std::optional<std::vector<Redaction>> own_redactions() const;

    // The id of the newest message logged (0 before the first).
    std::uint64_t last_id() const;
    std::optional<std::string> close_reason() const;
    // The kept messages with an id above `after`, oldest first.
    std::vector<LiveMessage> since(std::uint64_t after) const;

    // Runs `f(const std::deque<LiveMessage>&, const std::optional<std::string>& close_reason)` under
    // the log's lock: for short scans only, never an await.
    template <class F>
    auto scan(F&& f) const {
        std::lock_guard lock(mu_);
        return f(messages_, close_reason_);
    }
    // The same, with the id of the last message logged (kept or not) read under the same lock:
    // `f(messages, close_reason, last_id)`.
    template <class F>
    auto scan_to_last(F&& f) const {
        std::lock_guard lock(mu_);
        return f(messages_, close_reason_, last_id_);
    }

    // What the connection's scripts set and kept, each scope and name once with its last value
    // (a secret's value comes masked already), in the order first kept; raises `changed()`.
    void note_kept_values(std::vector<results::SetVariable> values);
    std::vector<results::SetVariable> kept_values() const;

    // Raised after every append, close reason and kept value.
    core::runtime::ChangeSignal& changed() { return changed_; }

    // Completes once `changed()` has moved past `seen` (at once when it already has), `deadline`
    // has passed, or `cancel` or the waiting task is cancelled, whichever comes first. The waiting
    // task resumes as a continuation of the handler that changed the log: when that handler runs on
    // a thread of the task's io_context (the connection's pump does), the task goes on on that
    // thread once the handler returns, and no other thread is woken for it. The deadlines of a
    // log's waits share one timer, armed at the earliest and never cancelled for a wait that ends
    // sooner, so a wait that a message ends costs no timer completion either.
    core::Task<LogWaitEnd> wait_change(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                                       CancelToken cancel);

private:
    MessageLog() = default;
    std::string redacted(std::string text) const;
    // Ends every wait with `changed`; after each notify of `changed_`.
    void wake_waits();

    bool recording_ = true;
    mutable std::mutex redactions_mu_;
    std::optional<std::vector<Redaction>> redactions_;
    mutable std::mutex mu_;
    std::deque<LiveMessage> messages_;
    std::optional<std::string> close_reason_;
    std::uint64_t last_id_ = 0;
    std::uint64_t bytes_ = 0;
    std::vector<results::SetVariable> kept_;
    core::runtime::ChangeSignal changed_;
    // The log's waits while any is pending; they are owned by their timer's pending wait, so a
    // runtime torn down with waits pending takes them (and their tasks) with it.
    std::mutex waits_mu_;
    std::weak_ptr<LogWaits> waits_;
};

}  // namespace tavrel::api::live

TAVREL_RECORD_EXTERN(tavrel::api::live::LiveMessage)
