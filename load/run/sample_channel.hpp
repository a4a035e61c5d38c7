#pragma once
// The way finished requests' samples travel from the senders to the live collector: a bounded
// multi-producer channel that a sender pushes one sample into without ever waiting (a full one
// refuses it, and the sender then records the sample itself), and that the collector takes from
// in batches, so the metrics' lock is taken once per batch. Each producer (a loop of the run) has
// a queue of its own, so senders on different loops never meet on a lock. The collector's
// doorbell rings when a queue reaches the channel's wake mark (by default its first sample) and
// when the channel closes: the collector waits for it together with its other sources, and takes
// from the channel before it waits again. A collector that also takes on a timer of its own sets
// a higher mark, so that a request's sample wakes no other thread.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "core/runtime/channel.hpp"
#include "load/metrics/metrics.hpp"

namespace tavrel::load::run {

class SampleChannel {
public:
    // `producers` queues of `capacity` samples each. `wake` is rung from the senders' threads when
    // a sample makes a queue hold `wake_at` samples (at least 1, at most `capacity`); it must
    // outlive every send.
    SampleChannel(std::size_t producers, std::size_t capacity, core::runtime::Doorbell& wake, std::size_t wake_at = 1);
    SampleChannel(const SampleChannel&) = delete;
    SampleChannel& operator=(const SampleChannel&) = delete;

    // Queues `sample` (moving from it) in the queue of `producer` unless that queue holds
    // `capacity` samples or the channel is closed: false then, and `sample` is left as it was.
    bool try_send(std::size_t producer, metrics::Sample& sample);

    enum class Received { samples, empty, closed };
    // Replaces `batch` with up to `max` queued samples without waiting, each producer's oldest
    // first, the producers taken in turn. `closed`: the channel was closed and nothing is queued.
    Received try_receive(std::vector<metrics::Sample>& batch, std::size_t max);

    // Every sender is gone: later sends are refused, and the receiver sees the channel closed once
    // it has taken what is queued.
    void close();

private:
    struct alignas(64) Queue {
        std::mutex mu;
        std::vector<metrics::Sample> samples;  // oldest first
    };
    const std::size_t capacity_;
    const std::size_t wake_at_;
    core::runtime::Doorbell& wake_;
    std::unique_ptr<Queue[]> queues_;
    const std::size_t producers_;
    std::size_t next_ = 0;  // the receiver's: the producer it takes from first next time
    std::atomic<bool> closed_{false};
};

}  // namespace tavrel::load::run
