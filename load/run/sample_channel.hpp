#pragma once
// The way finished requests' samples travel from the senders, on any loop, to the live
// collector: a bounded queue that a sender pushes one sample into without ever waiting (a full
// queue refuses it, and the sender then records the sample itself), and that the collector takes
// from in batches, so the metrics' lock is taken once per batch. The collector's doorbell rings
// when a sample lands in an empty queue and when the channel closes: the collector waits for it
// together with its other sources, and takes from the queue before it waits again.
#include <cstddef>
#include <mutex>
#include <vector>

#include "core/runtime/channel.hpp"
#include "load/metrics/metrics.hpp"

namespace tavrel::load::run {

class SampleChannel {
public:
    // `wake` is rung from the senders' threads; it must outlive every send.
    SampleChannel(std::size_t capacity, core::runtime::Doorbell& wake);
    SampleChannel(const SampleChannel&) = delete;
    SampleChannel& operator=(const SampleChannel&) = delete;

    // Queues `sample` (moving from it) unless the queue holds `capacity` samples or the channel
    // is closed: false then, and `sample` is left as it was.
    bool try_send(metrics::Sample& sample);

    enum class Received { samples, empty, closed };
    // Replaces `batch` with up to `max` of the oldest queued samples without waiting. `closed`:
    // the channel was closed and nothing is queued.
    Received try_receive(std::vector<metrics::Sample>& batch, std::size_t max);

    // Every sender is gone: later sends are refused, and the receiver sees the channel closed once
    // it has taken what is queued.
    void close();

private:
    const std::size_t capacity_;
    core::runtime::Doorbell& wake_;
    std::mutex mu_;
    std::vector<metrics::Sample> queue_;  // oldest first
    bool closed_ = false;
};

}  // namespace tavrel::load::run
