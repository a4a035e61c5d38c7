#include "load/run/sample_channel.hpp"

#include <algorithm>
#include <iterator>

namespace tavrel::load::run {

SampleChannel::SampleChannel(std::size_t producers, std::size_t capacity, core::runtime::Doorbell& wake,
                             std::size_t wake_at)
    : capacity_(capacity),
      wake_at_(std::clamp<std::size_t>(wake_at, 1, std::max<std::size_t>(1, capacity))),
      wake_(wake),
      queues_(std::make_unique<Queue[]>(std::max<std::size_t>(1, producers))),
      producers_(std::max<std::size_t>(1, producers)) {}

bool SampleChannel::try_send(std::size_t producer, metrics::Sample& sample) {
    auto& q = queues_[producer % producers_];
    bool at_mark = false;
    {
        std::lock_guard lock(q.mu);
        if (closed_.load(std::memory_order_relaxed) || q.samples.size() >= capacity_) return false;
        q.samples.push_back(std::move(sample));
        at_mark = q.samples.size() == wake_at_;
    }
    // A receiver that found every queue empty waits for the bell; one that did not takes again
    // before it waits, so only the sample that brings a queue to the mark needs to ring.
    if (at_mark) wake_.ring();
    return true;
}

SampleChannel::Received SampleChannel::try_receive(std::vector<metrics::Sample>& batch, std::size_t max) {
    batch.clear();
    // Read first: once the channel is closed no sample is sent any more, so queues found empty
    // after it stay empty.
    const bool closed = closed_.load();
    for (std::size_t k = 0; k < producers_ && batch.size() < max; ++k) {
        const auto at = (next_ + k) % producers_;
        auto& q = queues_[at];
        std::lock_guard lock(q.mu);
        if (q.samples.empty()) continue;
        next_ = (at + 1) % producers_;
        if (batch.empty() && q.samples.size() <= max) {
            // The usual case: the whole queue goes, and the batch's storage becomes the queue's.
            batch.swap(q.samples);
            continue;
        }
        const auto take = std::min(q.samples.size(), max - batch.size());
        const auto end = q.samples.begin() + static_cast<std::ptrdiff_t>(take);
        batch.insert(batch.end(), std::make_move_iterator(q.samples.begin()), std::make_move_iterator(end));
        q.samples.erase(q.samples.begin(), end);
    }
    if (!batch.empty()) return Received::samples;
    return closed ? Received::closed : Received::empty;
}

void SampleChannel::close() {
    closed_.store(true);
    wake_.ring();
}

}  // namespace tavrel::load::run
