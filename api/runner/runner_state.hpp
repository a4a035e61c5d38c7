#pragma once
// What the application keeps for collection runs between rpc calls: the active-run slot (at most
// one run at a time, with its stop token), the five most recent finished runs for export, and the
// exchanges of recent requests for "runner.details", bounded by 64 MiB with the oldest dropped
// first. Each part has a lock of its own, held only for the short update or lookup.
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/runner/run_records.hpp"
#include "api/session/context.hpp"
#include "api/send/cancel.hpp"
#include "core/expected.hpp"
#include "core/json/json.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::api::runner {

inline constexpr std::size_t max_recent_runs = 5;
inline constexpr std::uint64_t max_exchange_bytes = 67'108'864;

class RunnerState {
public:
    // Takes the slot for `run_id`; "A run is in progress. Stop it first." when it is taken.
    std::expected<void, std::string> claim(const std::string& run_id, send::CancelToken token);
    // Cancels the run in the slot when its id is `run_id`; anything else is left alone.
    void stop(std::string_view run_id);
    // Empties the slot when it still holds `run_id`.
    void release(std::string_view run_id);
    std::optional<std::string> active_run() const;

    void add_recent(std::string run_id, std::shared_ptr<const StoredRun> run);
    std::shared_ptr<const StoredRun> recent(std::string_view run_id) const;
    // The kept finished runs, oldest first.
    std::vector<std::shared_ptr<const StoredRun>> recent_runs() const;

    // The headers an AI agent's run puts on the wire, as its sends note them, for what the agent
    // is told of the run; kept for as many runs as the finished ones, and the active one.
    void keep_sent_headers(std::string run_id, std::shared_ptr<const session::SentHeaders> sent);
    // What the run `run_id` has sent so far; empty for a run of the user's.
    std::vector<std::pair<std::string, std::string>> sent_headers(std::string_view run_id) const;

    void store_exchange(std::string run_id, std::uint32_t seq, std::shared_ptr<const RunDetails> exchange);
    // The JSON of the recorded exchange, or null: the first kept for the pair, oldest first, copied
    // and written while the store is locked.
    Json exchange_json(std::string_view run_id, std::uint32_t seq) const;

private:
    mutable std::mutex slot_mu_;
    std::optional<std::pair<std::string, send::CancelToken>> slot_;

    mutable std::mutex recent_mu_;
    std::deque<std::pair<std::string, std::shared_ptr<const StoredRun>>> recent_;

    mutable std::mutex sent_mu_;
    std::deque<std::pair<std::string, std::shared_ptr<const session::SentHeaders>>> sent_;

    struct Recorded {
        std::string run_id;
        std::uint32_t seq;
        std::shared_ptr<const RunDetails> exchange;
        std::uint64_t weight;
    };
    mutable std::mutex exchange_mu_;
    std::deque<Recorded> exchanges_;
    std::uint64_t exchange_bytes_ = 0;
};

// An owned copy of the details behind `handle` (none for none); the handle is given up, so the
// copy holds nothing of the store.
std::optional<RunDetails> run_details_view(std::shared_ptr<const RunDetails> handle);

// The runner state of `api`, made on first use and kept as long as `api` lives.
std::shared_ptr<RunnerState> runner_state(session::Core& api);

}  // namespace tavrel::api::runner
