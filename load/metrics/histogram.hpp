#pragma once
// A log-linear latency histogram in microseconds: values below 2048 are kept exactly; above, each
// power of two is split into 1024 equal steps, so a reported value is within 0.1% of the recorded
// one. Memory is fixed (allocated on the first record), recording is O(1), and two histograms
// merge by adding their counts. Values beyond about 71 minutes are recorded as that ceiling.
#include <cstdint>
#include <vector>

namespace tavrel::load::metrics {

class Histogram {
public:
    static constexpr std::uint64_t max_value_us = (std::uint64_t{1} << 32) - 1;

    void record(std::uint64_t us);
    void merge(const Histogram& other);

    std::uint64_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Exact figures of what was recorded (after the ceiling); 0 when empty.
    std::uint64_t min() const { return count_ ? min_ : 0; }
    std::uint64_t max() const { return max_; }
    double mean() const { return count_ ? static_cast<double>(sum_) / static_cast<double>(count_) : 0.0; }
    // The value at quantile q (0 to 1): the smallest recorded value with at least q of the
    // samples at or below it, as the middle of its step (clamped to min and max); 0 when empty.
    double quantile(double q) const;
    // Several quantiles, in ascending order, in one pass over the counts.
    std::vector<double> quantiles(const std::vector<double>& ascending) const;

private:
    std::vector<std::uint64_t> counts_;
    std::uint64_t count_ = 0;
    std::uint64_t sum_ = 0;
    std::uint64_t min_ = 0;
    std::uint64_t max_ = 0;
};

}  // namespace tavrel::load::metrics
