#pragma once
// The live line of `tavrel load` on standard error: the phase, elapsed and planned time, the
// virtual users (or the arrival rate), requests, requests per second, errors and p95 latency. On
// a terminal one line rewritten in place each second; in a log (CI) a plain line every 10 s of
// the run and the last state when it ends; nothing when asked to be quiet.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "load/metrics/summary.hpp"
#include "workspace/model/load_test.hpp"

namespace tavrel::cli {

// How often a log gets a line, in milliseconds of the run.
inline constexpr std::uint64_t progress_log_every_ms = 10'000;

// One status as a line without its line end. `current_rps`: the requests of the last closed
// second, when one has closed.
std::string progress_text(const load::metrics::LoadLiveStatus& s, workspace::LoadModel model,
                          std::optional<double> current_rps);

class LoadProgress {
public:
    enum class Output { terminal, log, quiet };
    LoadProgress(Output output, workspace::LoadModel model) : output_(output), model_(model) {}

    // What to write for a live status: "" when nothing is due. Safe from any thread.
    std::string on_status(const load::metrics::LoadLiveStatus& s);
    // What to write once the run has ended, before its summary.
    std::string on_end();

private:
    std::string line(const load::metrics::LoadLiveStatus& s);

    Output output_;
    workspace::LoadModel model_;
    std::mutex mu_;
    std::optional<double> current_rps_;
    std::optional<load::metrics::LoadLiveStatus> last_;  // the latest status, for the end
    bool last_written_ = false;                          // whether the latest status was written
    std::optional<std::uint64_t> written_step_;          // the second (terminal) or 10 s step (log)
    std::optional<load::metrics::LoadPhase> written_phase_;
    bool any_written_ = false;
};

}  // namespace tavrel::cli
