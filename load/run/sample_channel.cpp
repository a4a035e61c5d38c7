#include "load/run/sample_channel.hpp"

#include <iterator>

namespace tavrel::load::run {

SampleChannel::SampleChannel(std::size_t capacity, core::runtime::Doorbell& wake) : capacity_(capacity), wake_(wake) {}

bool SampleChannel::try_send(metrics::Sample& sample) {
    bool was_empty = false;
    {
        std::lock_guard lock(mu_);
        if (closed_ || queue_.size() >= capacity_) return false;
        was_empty = queue_.empty();
        queue_.push_back(std::move(sample));
    }
    // A receiver that found the queue empty waits for the bell; one that did not takes again
    // before it waits, so only the first sample into an empty queue needs to ring.
    if (was_empty) wake_.ring();
    return true;
}

SampleChannel::Received SampleChannel::try_receive(std::vector<metrics::Sample>& batch, std::size_t max) {
    batch.clear();
    std::lock_guard lock(mu_);
    if (queue_.empty()) return closed_ ? Received::closed : Received::empty;
    if (queue_.size() <= max) {
        // The usual case: the whole queue goes, and the batch's storage becomes the queue's.
        batch.swap(queue_);
        return Received::samples;
    }
    const auto end = queue_.begin() + static_cast<std::ptrdiff_t>(max);
    batch.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(end));
    queue_.erase(queue_.begin(), end);
    return Received::samples;
}

void SampleChannel::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    wake_.ring();
}

}  // namespace tavrel::load::run
