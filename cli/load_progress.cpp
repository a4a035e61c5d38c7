#include "cli/load_progress.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tavrel::cli {
namespace {

namespace metrics = load::metrics;

std::string figure(double v, int decimals) {
    if (!std::isfinite(v)) return "-";
    return fmt::format("{:.{}f}", v, decimals);
}

// Whole seconds, with minutes from one minute on: 42s, 2m05s.
std::string duration(std::uint64_t ms) {
    const auto secs = ms / 1000;
    if (secs < 60) return fmt::format("{}s", secs);
    return fmt::format("{}m{:02}s", secs / 60, secs % 60);
}

}  // namespace

std::string progress_text(const metrics::LoadLiveStatus& s, workspace::LoadModel model,
                          std::optional<double> current_rps) {
    const auto& t = s.totals;
    const std::string load = model == workspace::LoadModel::arrival_rate
                                 ? fmt::format("rate {}/s, {} in flight", figure(s.target, 1), s.active)
                                 : fmt::format("VUs {}/{}", s.active, figure(s.target, 0));
    const std::string p95 = t.requests == 0 ? "-" : figure(t.latency.p95, 1) + " ms";
    return fmt::format("{} {}/{}  {}  requests {}  rps {}  errors {} ({} %)  p95 {}", metrics::phase_name(s.phase),
                       duration(s.elapsed_ms), duration(s.planned_ms), load, t.requests,
                       figure(current_rps.value_or(t.rps), 1), t.errors, figure(t.error_rate, 2), p95);
}

std::string LoadProgress::line(const metrics::LoadLiveStatus& s) {
    any_written_ = true;
    last_written_ = true;
    written_phase_ = s.phase;
    const auto text = progress_text(s, model_, current_rps_);
    // On a terminal: back to the start of the line, the status, the rest of the old line erased.
    if (output_ == Output::terminal) return "\r" + text + "\x1b[K";
    return text + "\n";
}

std::string LoadProgress::on_status(const metrics::LoadLiveStatus& s) {
    if (output_ == Output::quiet) return {};
    std::lock_guard lock(mu_);
    if (!s.points.empty()) current_rps_ = s.points.back().rps;
    last_ = s;
    last_written_ = false;
    if (output_ == Output::terminal) {
        const auto second = s.elapsed_ms / 1000;
        if (written_step_ == second && written_phase_ == s.phase) return {};
        written_step_ = second;
        return line(s);
    }
    const auto step = s.elapsed_ms / progress_log_every_ms;
    if (step == 0 || written_step_ >= step) return {};
    written_step_ = step;
    return line(s);
}

std::string LoadProgress::on_end() {
    if (output_ == Output::quiet) return {};
    std::lock_guard lock(mu_);
    std::string out;
    if (last_ && !last_written_) out = line(*last_);
    if (output_ == Output::terminal && any_written_) out += "\n";
    return out;
}

}  // namespace tavrel::cli
