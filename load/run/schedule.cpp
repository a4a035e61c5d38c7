#include "load/run/schedule.hpp"

#include <cmath>

#include "load/run/plan.hpp"

namespace tavrel::load::run {

Schedule::Schedule(const std::vector<workspace::LoadStage>& stages) {
    double at = 0, level = 0, count = 0;
    for (const auto& s : stages) {
        Piece p{at, static_cast<double>(s.duration_secs), level, static_cast<double>(s.target), count};
        if (s.duration_secs > 0) {
            pieces_.push_back(p);
            count += (p.from + p.to) / 2.0 * p.duration_s;
        }
        at += p.duration_s;
        level = p.to;
    }
    workspace::LoadTest t;
    t.stages = stages;
    planned_ = planned_duration(t);
}

double Schedule::level_at(std::chrono::nanoseconds t) const {
    const double s = std::chrono::duration<double>(t).count();
    for (const auto& p : pieces_)
        if (s < p.start_s + p.duration_s) {
            const double f = std::max(0.0, s - p.start_s) / p.duration_s;
            return p.from + (p.to - p.from) * f;
        }
    return pieces_.empty() ? 0.0 : pieces_.back().to;
}

std::optional<std::chrono::nanoseconds> Schedule::arrival_due(std::uint64_t i) const {
    const double want = static_cast<double>(i) + 0.5;
    for (const auto& p : pieces_) {
        const double in_piece = (p.from + p.to) / 2.0 * p.duration_s;
        if (want > p.before + in_piece) continue;
        const double need = want - p.before;
        // Arrivals over x seconds of the piece: from*x + (to-from)*x^2/(2d).
        const double a = (p.to - p.from) / (2.0 * p.duration_s);
        double x;
        if (std::abs(a) < 1e-12) x = need / p.from;
        else x = (-p.from + std::sqrt(std::max(0.0, p.from * p.from + 4.0 * a * need))) / (2.0 * a);
        x = std::clamp(x, 0.0, p.duration_s);
        return std::chrono::nanoseconds(static_cast<std::int64_t>((p.start_s + x) * 1e9));
    }
    return std::nullopt;
}

std::optional<std::chrono::nanoseconds> Schedule::arrival_wake(std::uint64_t i, std::uint64_t step,
                                                               std::uint64_t limit) const {
    const auto due = arrival_due(i);
    if (!due) return std::nullopt;
    const std::chrono::nanoseconds window = arrival_wake_window;
    const auto slot = *due / window;
    auto wake = *due;
    for (std::uint64_t j = i + step, k = 0; step > 0 && k < limit; j += step, ++k) {
        const auto later = arrival_due(j);
        if (!later || *later / window != slot) break;
        wake = *later;
    }
    return wake;
}

}  // namespace tavrel::load::run
