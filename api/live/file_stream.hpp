#pragma once
// A file stream sends a byte range of a file over an open live connection, one chunk per tick of
// an interval timer, so a server receives, for example, recorded audio at a steady pace. The task
// only paces, reads, wraps, sends, counts and reports: "fileStream.start" has checked the
// parameters, opened the file and registered the stream before it spawns `run_file_stream`.
//
// Pacing: the first chunk goes out at once; a tick taken late delays the next by a whole interval
// (no bursts to catch up). Memory: one chunk buffer, and at most `window` chunks of the stream
// waiting unwritten in the connection's queue; a stalled peer stretches the stream instead of
// filling memory. Reports: "fileStream" events, progress at most every 100 ms and exactly one
// "ended", sent before the stream's registration is removed.
#include <array>
#include <chrono>
#include <cstdint>
#include "core/expected.hpp"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "api/events.hpp"
#include "api/send/cancel.hpp"
#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "core/task.hpp"
#include "workspace/model/outgoing.hpp"

namespace boost::asio {
class thread_pool;
}

namespace tavrel::api::live {

inline constexpr std::uint64_t max_chunk_size = 16 * 1024 * 1024;
inline constexpr std::uint64_t max_interval_ms = 3'600'000;
inline constexpr std::uint64_t max_udp_datagram = 65'507;
inline constexpr std::uint64_t max_queued_bytes = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds progress_every{100};

// The most chunks of one stream that may wait unwritten: about 4 MiB of file data, at least two.
inline std::uint64_t stream_window(std::uint64_t chunk_size) {
    const auto w = chunk_size == 0 ? max_queued_bytes : max_queued_bytes / chunk_size;
    return w < 2 ? 2 : w;
}

// What a stream reads of its connection: `sent` counts messages the connection has written (and,
// on sockets, its error events), `errors` its error events.
struct LinkStatus {
    std::uint64_t sent = 0;
    std::uint64_t errors = 0;
    std::optional<std::string> last_error;
    bool closed = false;
};

// The connection a stream rides on, looked up again for every chunk by the implementation.
class StreamLink {
public:
    virtual ~StreamLink() = default;
    virtual LinkStatus status() const = 0;
    // Completes with the status once `ready` holds for it (checked at once, then after every
    // change; no change between a check and the wait is lost). Cancelling the awaiting task ends
    // the wait.
    virtual core::Task<LinkStatus> wait_until(std::function<bool(const LinkStatus&)> ready) = 0;
    // Wraps and queues one chunk without waiting for it to be written; the error text is shown
    // to the user as the stream's end.
    virtual std::expected<void, std::string> send(const workspace::ChunkMessage& message, std::string_view bytes) = 0;
};

// A status record with waiters, for links whose connection has no status of its own to read.
class WatchedStatus {
public:
    WatchedStatus();
    LinkStatus get() const;
    // Changes the record under its lock and wakes every waiter.
    void update(const std::function<void(LinkStatus&)>& change);
    core::Task<LinkStatus> wait_until(std::function<bool(const LinkStatus&)> ready) const;
    // Tasks waiting right now (for tests that need to see a stream held back).
    std::size_t waiting() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

struct FileStreamProgress {
    std::uint64_t sent = 0;      // bytes over all passes
    std::uint64_t messages = 0;  // chunks over all passes
    std::uint32_t pass = 1;
    std::uint64_t position = 0;  // bytes of the current pass
    std::uint64_t total = 0;     // bytes of one pass

    static constexpr std::string_view record_name = "variant FileStreamEvent::Progress";
    static constexpr auto fields() {
        using P = FileStreamProgress;
        return std::tuple{rec::field("sent", &P::sent), rec::field("messages", &P::messages),
                          rec::field("pass", &P::pass), rec::field("position", &P::position),
                          rec::field("total", &P::total)};
    }
    bool operator==(const FileStreamProgress&) const = default;
};

// The stream's last report: `stopped` is false only when it ran to its end; `error` (written as
// null otherwise) only when it failed.
struct FileStreamEnded {
    FileStreamProgress progress;
    bool stopped = false;
    std::optional<std::string> error;

    static constexpr std::string_view record_name = "variant FileStreamEvent::Ended";
    static constexpr auto fields() {
        using E = FileStreamEnded;
        return std::tuple{rec::field("progress", &E::progress), rec::field("stopped", &E::stopped),
                          rec::field("error", &E::error)};
    }
    bool operator==(const FileStreamEnded&) const = default;
};

// The inner event of a "fileStream" application event, written with "type" first.
struct FileStreamEventRecord : std::variant<FileStreamProgress, FileStreamEnded> {
    using variant_type = std::variant<FileStreamProgress, FileStreamEnded>;
    using variant_type::variant_type;
    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "FileStreamEvent";
    static constexpr std::array<std::string_view, 2> variant_names = {"progress", "ended"};
    bool operator==(const FileStreamEventRecord& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }
};

// An open, read-only file descriptor, closed with the last holder.
struct StreamFile {
    explicit StreamFile(int fd) : fd(fd) {}
    ~StreamFile();
    StreamFile(const StreamFile&) = delete;
    StreamFile& operator=(const StreamFile&) = delete;
    int fd = -1;
};

struct FileStreamPlan {
    std::string conn_id;
    std::chrono::milliseconds interval{0};
    workspace::ChunkMessage message;
    std::uint64_t chunk_size = 0;
    std::uint64_t offset = 0;
    std::uint64_t total = 0;   // bytes of one pass, at least 1
    std::uint64_t window = 2;  // stream_window(chunk_size)
    bool repeat = false;
    std::shared_ptr<EventSink> events;
    // Runs after the "ended" event: removes the stream's registration when it is still its own.
    std::function<void()> unregister;
    boost::asio::thread_pool* blocking = nullptr;  // where the file is read (explicit offsets)
    std::shared_ptr<StreamFile> file;
    send::CancelToken stop;
    std::shared_ptr<StreamLink> link;
    std::uint64_t number = 0;
};

// The stream's task. Spawn it on a strand of its own: it races the stop token against its waits.
core::Task<void> run_file_stream(FileStreamPlan plan);

// The JSON message of the grpc form: `value` under the dotted `field` path, compact. An empty
// segment is "Enter the message field that carries the bytes, e.g. audioContent".
std::expected<std::string, std::string> grpc_chunk_json(std::string_view field, std::string_view value);

}  // namespace tavrel::api::live
