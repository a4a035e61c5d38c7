#pragma once
// The way finished requests' samples travel from the senders to the live collector: a bounded
// multi-producer channel that a sender pushes one sample into without ever waiting (a full one
// refuses it, and the sender then records the sample itself), and that the collector takes from
// in batches, so the metrics' lock is taken once per batch. Each producer (a loop of the run) has
// a ring of its own that only its loop writes and only the collector reads, so a send takes no
// lock, allocates nothing and touches no line that another loop's senders write; the collector's
// takes move the samples out and give their slots back. The collector's doorbell rings when a ring
// reaches the channel's wake mark (by default its first sample) and when the channel closes: the
// collector waits for it together with its other sources, and takes from the channel before it
// waits again. A collector that also takes on a timer of its own sets a higher mark, so that a
// request's sample wakes no other thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/runtime/channel.hpp"
#include "load/metrics/metrics.hpp"

namespace tavrel::load::run {

class SampleChannel {
public:
    // `producers` rings of `capacity` samples each (at least 1). `wake` is rung from the senders'
    // threads when a sample makes a ring hold `wake_at` samples (at least 1, at most `capacity`);
    // it must outlive every send.
    SampleChannel(std::size_t producers, std::size_t capacity, core::runtime::Doorbell& wake, std::size_t wake_at = 1);
    ~SampleChannel();
    SampleChannel(const SampleChannel&) = delete;
    SampleChannel& operator=(const SampleChannel&) = delete;

    // Queues `sample` (moving from it) in the ring of `producer` unless that ring holds `capacity`
    // samples or the channel is closed: false then, and `sample` is left as it was. One thread at
    // a time sends for a given producer (its loop).
    bool try_send(std::size_t producer, metrics::Sample& sample);

    enum class Received { samples, empty, closed };
    // Replaces `batch` with up to `max` queued samples without waiting, each producer's oldest
    // first, the producers taken in turn. `closed`: the channel was closed and nothing is queued.
    // Only the collector receives (one thread at a time); a `batch` with room for `max` samples
    // is filled without allocating.
    Received try_receive(std::vector<metrics::Sample>& batch, std::size_t max);

    // Every sender is gone (each send has returned, and none follows): later sends are refused,
    // and the receiver sees the channel closed once it has taken what is queued.
    void close();

private:
    struct alignas(64) Ring {
        // The producer's line: what it has queued, where the next sample goes, and the slots
        // (raw storage: a sample lives in its slot from its send until the collector takes it,
        // and a run that sends little touches little of them).
        std::atomic<std::uint64_t> sent{0};
        std::size_t write_at = 0;
        metrics::Sample* slots = nullptr;
        // The collector's line: what it has taken, and where the oldest sample lies.
        alignas(64) std::atomic<std::uint64_t> taken{0};
        std::size_t read_at = 0;
    };
    const std::size_t capacity_;
    const std::size_t wake_at_;
    const std::size_t producers_;
    core::runtime::Doorbell& wake_;
    std::unique_ptr<Ring[]> rings_;
    std::size_t next_ = 0;  // the receiver's: the producer it takes from first next time
    alignas(64) std::atomic<bool> closed_{false};
};

}  // namespace tavrel::load::run
