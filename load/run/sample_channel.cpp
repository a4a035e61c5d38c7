#include "load/run/sample_channel.hpp"

#include <algorithm>
#include <new>

namespace tavrel::load::run {

SampleChannel::SampleChannel(std::size_t producers, std::size_t capacity, core::runtime::Doorbell& wake,
                             std::size_t wake_at)
    : capacity_(std::max<std::size_t>(1, capacity)),
      wake_at_(std::clamp<std::size_t>(wake_at, 1, capacity_)),
      producers_(std::max<std::size_t>(1, producers)),
      wake_(wake),
      rings_(std::make_unique<Ring[]>(producers_)) {
    for (std::size_t p = 0; p < producers_; ++p)
        rings_[p].slots = static_cast<metrics::Sample*>(::operator new(capacity_ * sizeof(metrics::Sample)));
}

SampleChannel::~SampleChannel() {
    for (std::size_t p = 0; p < producers_; ++p) {
        auto& r = rings_[p];
        // Only the samples still queued are alive.
        auto at = r.read_at;
        for (auto n = r.sent.load() - r.taken.load(); n > 0; --n) {
            std::destroy_at(r.slots + at);
            at = at + 1 == capacity_ ? 0 : at + 1;
        }
        ::operator delete(r.slots);
    }
}

bool SampleChannel::try_send(std::size_t producer, metrics::Sample& sample) {
    auto& r = rings_[producer < producers_ ? producer : producer % producers_];
    if (closed_.load(std::memory_order_relaxed)) return false;
    const auto sent = r.sent.load(std::memory_order_relaxed);
    // Acquire: the collector has moved out of the slots it gave back before they are written again.
    const auto held = sent - r.taken.load(std::memory_order_acquire);
    if (held >= capacity_) return false;
    // A free slot holds no sample (the collector ended the one it took), so the send only writes
    // to it: reading it first would wait for the line to come back from the collector's core.
    std::construct_at(r.slots + r.write_at, std::move(sample));
    r.write_at = r.write_at + 1 == capacity_ ? 0 : r.write_at + 1;
    r.sent.store(sent + 1, std::memory_order_release);
    // A receiver that found every ring empty waits for the bell; one that did not takes again
    // before it waits, so only the sample that brings a ring to the mark needs to ring. A ring's
    // count as a send sees it grows by one a send, so no send passes the mark without meeting it.
    if (held + 1 == wake_at_) wake_.ring();
    return true;
}

SampleChannel::Received SampleChannel::try_receive(std::vector<metrics::Sample>& batch, std::size_t max) {
    batch.clear();
    // Read first: once the channel is closed no sample is sent any more, so rings found empty
    // after it stay empty.
    const bool closed = closed_.load(std::memory_order_acquire);
    const auto first = next_;
    for (std::size_t k = 0; k < producers_ && batch.size() < max; ++k) {
        const auto at = (first + k) % producers_;
        auto& r = rings_[at];
        const auto taken = r.taken.load(std::memory_order_relaxed);
        // Acquire: the samples up to `sent` are written.
        const auto sent = r.sent.load(std::memory_order_acquire);
        if (sent == taken) continue;
        next_ = (at + 1) % producers_;
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(sent - taken, max - batch.size()));
        for (std::size_t n = 0; n < take; ++n) {
            auto* slot = r.slots + r.read_at;
            batch.push_back(std::move(*slot));
            std::destroy_at(slot);
            r.read_at = r.read_at + 1 == capacity_ ? 0 : r.read_at + 1;
        }
        r.taken.store(taken + take, std::memory_order_release);
    }
    if (!batch.empty()) return Received::samples;
    return closed ? Received::closed : Received::empty;
}

void SampleChannel::close() {
    closed_.store(true, std::memory_order_release);
    wake_.ring();
}

}  // namespace tavrel::load::run
