#pragma once
// The running lab and what every lab procedure shares. At most one lab runs at a time; the
// application object holds it (through `AcademyState::lab()`) in one slot behind a short blocking
// lock, with the flag that the call observation reads without a lock, the generation counter by
// which a check pass tells a replaced lab from the one it began with, and the log of the rpc calls
// observed while the lab runs.
//
// Lock rules: the slot's lock and the call log's lock are held only for short sections that never
// wait, never together, and never while the progress lock is taken. The lab's asynchronous locks
// (`LabLock` of the start, stop and reset, and the check pass's own) are the only ones held
// across waits.
#include <atomic>
#include <cstdint>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "academy/lesson.hpp"
#include "api/error.hpp"
#include "api/results/academy.hpp"
#include "core/json/json.hpp"
#include "core/runtime/cancel.hpp"
#include "workspace/store/workspace.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tavrel::api::academy {
class LabCore;
}

namespace tavrel::api::academy {

// The lab variables in the order the start made them. Names may repeat: a lookup takes the
// first pair with the name.
using LabVars = std::vector<std::pair<std::string, std::string>>;
// The secret values of a lab, by secret name (the part after "secret.").
using LabSecrets = std::map<std::string, std::string>;

inline constexpr std::string_view secret_prefix = "secret.";

// The one rule by which a placeholder name gets a lab value. A name beginning "secret." is looked
// up, without the prefix, in `secrets` only (none when the map is empty, never falling back to the
// variables); any other name is the value of the first variable of that name.
std::optional<std::string> lab_value_lookup(const LabSecrets& secrets, const LabVars& vars, std::string_view name);

struct LabServer {
    std::string key;        // the lab server id in the lesson ("api")
    std::string server_id;  // the saved workspace server
    std::string run_id;     // its entry in the running-server registry
    std::string name;       // "Lab · " and the lesson's name
    std::string url;        // as its start reported it
};

struct LabStepState {
    std::optional<std::string> answer;  // the learner's typed answer, trimmed
    std::uint32_t hints = 0;            // hints shown so far
    bool done = false;
    bool assisted = false;  // done with "academy.doStep"
};

struct ActiveLab {
    std::string lesson_id;
    LabVars vars;
    std::vector<LabServer> servers;  // in the order of the lab's servers
    std::vector<LabStepState> steps;
    LabSecrets secrets;
    core::runtime::CancelToken cancel;  // the lab ticker's token
    std::uint64_t generation = 0;
    std::int64_t started_at = 0;  // Unix milliseconds
    bool finished = false;

    std::optional<std::string> value(std::string_view name) const { return lab_value_lookup(secrets, vars, name); }
    // Stores the answer, trimmed of white space, when `step` is one of the lab's steps.
    void set_answer(std::size_t step, std::string_view text);
    // One more hint shown, up to `hints_total`, when `step` is one of the lab's steps.
    void reveal_hint(std::size_t step, std::uint32_t hints_total);
};

// With `secrets_only` off, `lab.value(name)`; with it on, only names beginning "secret." get a
// value, so every other placeholder stays as written. The caller holds the slot's lock.
std::optional<std::string> lab_placeholder_lookup(const ActiveLab& lab, bool secrets_only, std::string_view name);

// The rpc calls observed during the lab, each with the time it was recorded (Unix milliseconds),
// oldest first; only the newest `capacity` are kept. An entry never changes once appended, so
// the log holds each behind a shared pointer: a reader copies the pointers under the log's lock
// and looks at the records after releasing it, and an append never waits for a walk's comparisons.
//
// Since entries never change, a search that found nothing stays true of the entries it looked at:
// `any_since` remembers, by the search's key, the newest entry it has looked at, and the next
// search of that key compares only the entries appended after it.
class CallLog {
public:
    static constexpr std::size_t capacity = 400;
    struct Entry {
        Json call;  // the observed call: "method", "params", "ok", "result" and "error"
        std::int64_t at_ms = 0;
        std::uint64_t number = 0;  // 1 for the first entry ever appended, then one more each
    };
    using EntryPtr = std::shared_ptr<const Entry>;

    // Appends with the current time, dropping the oldest entries beyond `capacity`.
    void append(Json call);
    void clear();
    std::size_t size() const;
    // Calls `f(const Entry&)` from the newest entry back until `f` returns false. The entries are
    // those in the log when the walk began; `f` runs outside the log's lock.
    template <class F>
    void walk_newest_first(F&& f) const {
        const auto all = entries();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (!f(**it)) return;
    }
    // Whether an entry recorded at or after `since_ms` satisfies `pred(const Entry&)`, newest
    // first. `key` stands for `pred`: the same key must always mean the same test. Entries that
    // an earlier search of the key (and `since_ms`) found wanting are not looked at again.
    template <class F>
    bool any_since(const std::string& key, std::int64_t since_ms, F&& pred) {
        const std::string mark_key = key + '\n' + std::to_string(since_ms);
        std::uint64_t newest = 0;
        const auto fresh = entries_after_mark(mark_key, newest);
        for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
            if ((*it)->at_ms < since_ms) break;
            if (pred(**it)) return true;
        }
        set_mark(mark_key, newest);
        return false;
    }
    // The entries, oldest first (shared, not copied).
    std::vector<EntryPtr> entries() const;

private:
    // The entries after the key's mark, oldest first, and in `newest` the number of the newest.
    std::vector<EntryPtr> entries_after_mark(const std::string& mark_key, std::uint64_t& newest) const;
    void set_mark(const std::string& mark_key, std::uint64_t newest);

    mutable std::mutex mu_;
    std::deque<EntryPtr> entries_;
    std::uint64_t appended_ = 0;  // the number of the newest entry ever appended
    // By search key: the newest entry a search of the key found wanting, and all before it.
    std::map<std::string, std::uint64_t, std::less<>> marks_;
};

// The time now as Unix milliseconds (UTC).
std::int64_t now_unix_ms();

// What a check pass copies from the running lab and hands to every step check of the pass.
struct CheckContext {
    LabVars vars;
    std::vector<std::string> server_ids;              // of the lab's servers, in order
    std::vector<std::optional<std::string>> answers;  // of the steps, in order
    std::shared_ptr<LabCore> api;
    workspace::Workspace workspace;  // the open practice workspace, as the pass found it
    LabSecrets secrets;
    std::map<std::string, std::string> run_ids;  // lab server key -> run id
    std::int64_t started_at = 0;

    // Copies what a check needs from `lab`; the caller holds the slot's lock.
    static CheckContext from_lab(const ActiveLab& lab, std::shared_ptr<LabCore> api, workspace::Workspace workspace);
    std::optional<std::string> lookup(std::string_view name) const { return lab_value_lookup(secrets, vars, name); }
};

struct CheckPassState;   // the check side's own state (check_pass.hpp)
struct PracticeServers;  // the practice servers a lab start keeps running (lab_start.hpp)

// What the application object holds about the lab.
class LabState {
public:
    explicit LabState(boost::asio::thread_pool& pool);
    ~LabState();
    LabState(const LabState&) = delete;
    LabState& operator=(const LabState&) = delete;

    // Runs `f(std::optional<ActiveLab>&)` under the slot's lock and gives its result. `f` must
    // not wait, and must not take the call log's, the registry's or the progress lock.
    template <class F>
    decltype(auto) with_slot(F&& f) {
        std::lock_guard lock(slot_mu_);
        return f(slot_);
    }
    bool has_lab() {
        return with_slot([](const std::optional<ActiveLab>& l) { return l.has_value(); });
    }

    // Set once a started lab is in its slot; cleared by the stop and when the last step is done.
    std::atomic<bool> running{false};
    // Raised by each lab start; the new value is that lab's generation.
    std::atomic<std::uint64_t> generation{0};
    CallLog call_log;

    CheckPassState& check_pass() { return *check_pass_; }
    PracticeServers& practice() { return *practice_; }

private:
    std::mutex slot_mu_;
    std::optional<ActiveLab> slot_;
    std::shared_ptr<CheckPassState> check_pass_;
    std::shared_ptr<PracticeServers> practice_;
};

// The lab status the front end shows beside the workbench; none when no lab runs or the course
// did not load.
std::optional<results::LabView> lab_status_view(LabCore& api);

// Whether a step's check is, or through nested all groups holds, an answer check (the front end
// then offers a field to type it).
bool check_takes_answer(const ::tavrel::academy::LabCheck& check);
// Whether a step's check is, or holds at any depth of all and any groups, a probe check.
bool check_probes(const ::tavrel::academy::LabCheck& check);

}  // namespace tavrel::api::academy
