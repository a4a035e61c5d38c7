#include "load/metrics/histogram.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tavrel::load::metrics {
namespace {

constexpr unsigned sub_bits = 10;  // 1024 steps per power of two
constexpr std::uint64_t sub_count = std::uint64_t{1} << sub_bits;
// Bucket 0 holds 0..2047 exactly; bucket b >= 1 holds [2^(b+10), 2^(b+11)) in steps of 2^b.
constexpr unsigned buckets = 32 - sub_bits;
constexpr std::size_t slots = (buckets + 1) * sub_count;

std::size_t index_of(std::uint64_t v) {
    const unsigned msb = 63 - static_cast<unsigned>(std::countl_zero(v | 1));
    const unsigned bucket = msb <= sub_bits ? 0 : msb - sub_bits;
    const std::uint64_t sub = v >> bucket;  // 0..2047 in bucket 0, 1024..2047 above
    return static_cast<std::size_t>(bucket == 0 ? sub : bucket * sub_count + sub);
}

// The lowest value of a slot and its width.
std::pair<std::uint64_t, std::uint64_t> slot_range(std::size_t i) {
    if (i < 2 * sub_count) return {i, 1};
    const std::uint64_t bucket = i / sub_count - 1;
    const std::uint64_t sub = i - bucket * sub_count;
    return {sub << bucket, std::uint64_t{1} << bucket};
}

}  // namespace

void Histogram::record(std::uint64_t us) {
    us = std::min(us, max_value_us);
    if (counts_.empty()) counts_.assign(slots, 0);
    ++counts_[index_of(us)];
    min_ = count_ == 0 ? us : std::min(min_, us);
    max_ = std::max(max_, us);
    sum_ += us;
    ++count_;
}

void Histogram::merge(const Histogram& other) {
    if (other.count_ == 0) return;
    if (counts_.empty()) counts_.assign(slots, 0);
    for (std::size_t i = 0; i < slots; ++i) counts_[i] += other.counts_[i];
    min_ = count_ == 0 ? other.min_ : std::min(min_, other.min_);
    max_ = std::max(max_, other.max_);
    sum_ += other.sum_;
    count_ += other.count_;
}

double Histogram::quantile(double q) const { return quantiles({q}).front(); }

std::vector<double> Histogram::quantiles(const std::vector<double>& ascending) const {
    std::vector<double> out(ascending.size(), 0.0);
    if (count_ == 0) return out;
    const auto rank_of = [&](std::size_t k) {
        const double q = std::clamp(ascending[k], 0.0, 1.0);
        return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(count_))));
    };
    std::size_t next = 0;
    std::uint64_t rank = ascending.empty() ? 0 : rank_of(0);
    std::uint64_t seen = 0;
    // Only the slots from the least to the greatest value recorded can hold a count; a quantile is
    // met at a slot that holds one.
    const auto last = index_of(max_);
    for (std::size_t i = index_of(min_); i <= last && next < ascending.size(); ++i) {
        if (counts_[i] == 0) continue;
        seen += counts_[i];
        while (next < ascending.size() && seen >= rank) {
            const auto [low, width] = slot_range(i);
            const double mid = static_cast<double>(low) + static_cast<double>(width - 1) / 2.0;
            out[next++] = std::clamp(mid, static_cast<double>(min_), static_cast<double>(max_));
            if (next < ascending.size()) rank = rank_of(next);
        }
    }
    for (; next < out.size(); ++next) out[next] = static_cast<double>(max_);
    return out;
}

}  // namespace tavrel::load::metrics
