#pragma once
// What the application object keeps for sending requests and streams: the registries of running
// sends and Server-Sent Events streams (by the caller's id), the request console, the kept
// response bodies, the workspace cookie jars, the bodies of recent history rows, the TLS
// configurations and a small blocking pool for decoding bodies and writing history. One per
// `Api`; its destruction cancels whatever still runs. The pool, its history strand and the TLS
// cache live behind a pointer, so including this header pulls in no Asio beyond `Task`.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "api/events.hpp"
#include "api/send/console.hpp"
#include "api/send/cookie_jars.hpp"
#include "api/send/history_record.hpp"
#include "api/send/registry.hpp"
#include "api/send/response_body.hpp"
#include "core/task.hpp"
#include "workspace/auth/token_store.hpp"
#include "workspace/store/secret_key.hpp"

namespace boost::asio {
class thread_pool;
}
namespace tavrel::engine::http {
class TlsConfigCache;
}
namespace tavrel::workspace {
class History;
}

namespace tavrel::api::send {

struct SendState {
    SendState(const std::filesystem::path& data_dir, std::shared_ptr<EventSink> events);
    // Cancels what still runs; history writes already queued still reach the database.
    ~SendState();

    // Cancels every running send and stream (program exit).
    void stop_all() {
        sends->cancel_all();
        sse->cancel_all();
        tools->cancel_all();
    }
    std::uint64_t next_number() { return ++sequence; }

    boost::asio::thread_pool& blocking();
    engine::http::TlsConfigCache& tls();

    // The history database is used from one strand of the blocking pool only, so its work never
    // blocks the runtime's threads. The rows of finished sends wait in `history_rows` and are
    // written together: `history_delay` after the first of them waits or as soon as
    // `history_batch` wait, whichever comes first; before any other work in history order, so a
    // listing sees the row of every send that has answered. A send that finds
    // `max_history_pending` rows waiting waits until the writer takes them (not until they are
    // written), so at most that many rows wait untaken, beside the batch being written.
    // `run_in_history_order` completes once `f` has run there. `row` moves into the queue once
    // the task is awaited, so it stays put until then.
    core::Task<void> queue_history(workspace::History* history, HistoryQueue::Row&& row);
    core::Task<void> run_in_history_order(std::function<void()> f);

    // Saves the jar's file on the history strand (file work off the runtime's threads) and
    // completes once it is written; the waiting history rows stay for their batch. The jar is read
    // there, so the file gets its state as of the write. A file that already holds the jar as
    // last written is left alone, and nothing is handed over.
    core::Task<void> save_cookie_jar(const std::string& workspace_key, engine::http::CookieJar& jar);

    // `f` runs on the history strand; give it pointers into the caller's frame, not owned strings
    // (g++ 12 mishandles coroutine arguments that own captured strings).
    template <class F>
    core::Task<std::invoke_result_t<F>> in_history_order(F f) {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            co_await run_in_history_order([fp = &f] { (*fp)(); });
        } else {
            std::optional<R> out;
            co_await run_in_history_order([fp = &f, op = &out] { op->emplace((*fp)()); });
            co_return std::move(*out);
        }
    }

    std::atomic<std::uint64_t> sequence{0};
    std::shared_ptr<RunRegistry> sends = std::make_shared<RunRegistry>();
    std::shared_ptr<RunRegistry> sse = std::make_shared<RunRegistry>();
    // Network tool runs (ping, port check, TLS inspection) by the caller's runId.
    std::shared_ptr<ToolRunRegistry> tools = std::make_shared<ToolRunRegistry>();
    std::shared_ptr<ConsoleStore> console;
    KeptResponses kept;
    CookieJars cookie_jars;
    HistoryBodyCache history_bodies;

    HistoryQueue history_rows;
    static constexpr std::size_t history_batch = 128;
    static constexpr std::size_t max_history_pending = 256;
    static constexpr std::chrono::milliseconds history_delay{50};
    // The key of the secrets store, which also protects credentials in history rows and tokens.
    std::optional<workspace::SecretKey> secrets_key;
    // "oauth-tokens.json".
    std::unique_ptr<workspace::auth::OAuthTokens> oauth_tokens;

private:
    void write_history_rows() { history_rows.write(secrets_key, history_bodies); }
    struct Impl;  // the pool, its history strand and the TLS cache
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrel::api::send
