#include "api/methods/file_stream_domain.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <cstring>

#include "api/live/file_probe.hpp"
#include "api/live/file_stream.hpp"
#include "api/methods/file_stream_link.hpp"
#include "api/live/registry.hpp"
#include "api/session/blocking.hpp"
#include "api/params/live.hpp"
#include "api/params/read_params.hpp"
#include "api/params/workspace.hpp"
#include "api/send/state.hpp"

namespace tavrel::api::live {

namespace asio = boost::asio;

namespace {

// The parameter records (api/params/workspace.hpp, api/params/live.hpp) under the names this
// file reads them by.
using InfoParam = params::PathParam;
using StopParam = params::ConnParam;
using StreamStartParams = params::FileStreamStartParams;

core::Task<std::expected<FileFacts, ApiError>> facts_of(std::shared_ptr<Api> api, std::string path) {
    auto probing = on_blocking(*api, [path] { return read_file_facts(path); });
    auto r = co_await std::move(probing);
    if (!r) co_return std::unexpected(r.error());
    co_return std::move(*r);
}

core::Task<ApiResult> file_info(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<InfoParam>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto probing = facts_of(api, p->path);
    auto facts = co_await std::move(probing);
    if (!facts) co_return std::unexpected(facts.error());
    co_return rec::to_value(*facts);
}

core::Task<ApiResult> start_stream(std::shared_ptr<Api> api, Json params) {
    auto read = read_params<StreamStartParams>(std::move(params));
    if (!read) co_return std::unexpected(read.error());
    StreamStartParams p = std::move(*read);
    if (p.chunk_size < 1 || p.chunk_size > max_chunk_size)
        co_return std::unexpected(ApiError::invalid_input("Chunk size must be between 1 byte and 16 MB"));
    if (p.interval_ms < 1 || p.interval_ms > max_interval_ms)
        co_return std::unexpected(ApiError::invalid_input("The interval must be between 1 ms and 1 hour"));
    auto probing = facts_of(api, p.path);
    auto facts = co_await std::move(probing);
    if (!facts) co_return std::unexpected(facts.error());
    if (p.length && *p.length == 0) co_return std::unexpected(ApiError::invalid_input("Send at least 1 byte"));
    const std::uint64_t size = facts->size;
    const std::uint64_t remaining = p.offset < size ? size - p.offset : 0;
    const std::uint64_t total = p.length ? std::min(*p.length, remaining) : remaining;
    if (total == 0) {
        if (size == 0) co_return std::unexpected(ApiError::invalid_input("The file is empty: nothing to send"));
        const auto n = std::to_string(size);
        co_return std::unexpected(ApiError::invalid_input("The file has only " + n + " bytes: start before byte " + n));
    }
    auto found = find_stream_link(api, p.conn_id);
    if (!found) co_return std::unexpected(ApiError::not_found("Not connected: connect first, then start the stream"));
    if (const auto* g = std::get_if<workspace::ChunkGrpc>(&p.message)) {
        if (auto j = grpc_chunk_json(g->field, ""); !j) co_return std::unexpected(ApiError::invalid_input(j.error()));
    }
    if (p.chunk_size > max_udp_datagram && found->socket_kind == workspace::RequestKind::udp)
        co_return std::unexpected(ApiError::invalid_input(
            "A UDP datagram carries at most " + std::to_string(max_udp_datagram) + " bytes: send smaller messages"));
    // Reads go to explicit offsets (pread), so the file needs no seek and no position of its own.
    const int fd = ::open(p.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        co_return std::unexpected(
            ApiError::make(ErrorCode::io, "Could not open '" + p.path + "': " + std::strerror(err)));
    }
    auto file = std::make_shared<StreamFile>(fd);

    auto& registry = live_registry(*api);
    FileStreamPlan plan;
    plan.conn_id = p.conn_id;
    plan.interval = std::chrono::milliseconds(p.interval_ms);
    plan.message = std::move(p.message);
    plan.chunk_size = p.chunk_size;
    plan.offset = p.offset;
    plan.total = total;
    plan.window = stream_window(p.chunk_size);
    plan.repeat = p.repeat;
    plan.events = api->events_ptr();
    plan.blocking = &api->send_state().blocking();
    plan.file = std::move(file);
    plan.link = std::move(found->link);
    plan.number = registry.next_generation();
    plan.unregister = [weak = std::weak_ptr<Api>(api), id = plan.conn_id, number = plan.number] {
        if (auto a = weak.lock()) live_registry(*a).file_streams.remove_own(id, number);
    };
    // A stream already running under this id is cancelled: it ends as stopped.
    registry.file_streams.add(plan.conn_id, plan.number, plan.stop);
    // A strand of its own: the stream races its waits against the stop token.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    asio::co_spawn(strand, run_file_stream(std::move(plan)), asio::detached);
    co_return rec::to_value(FileStreamStartResult{total});
}

core::Task<ApiResult> stop_stream(std::shared_ptr<Api> api, Json params) {
    auto p = read_params<StopParam>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    stop_file_stream(*api, p->conn_id);
    co_return nullptr;
}

}  // namespace

void stop_file_stream(Api& api, const std::string& conn_id) { live_registry(api).stop_file_stream(conn_id); }

core::Task<ApiResult> dispatch_file_stream(std::shared_ptr<Api> api, std::string method, Json params) {
    if (method == "fileStream.info") co_return co_await file_info(std::move(api), std::move(params));
    if (method == "fileStream.start") co_return co_await start_stream(std::move(api), std::move(params));
    if (method == "fileStream.stop") co_return co_await stop_stream(std::move(api), std::move(params));
    co_return std::unexpected(ApiError::unknown_method(method));
}

}  // namespace tavrel::api::live
