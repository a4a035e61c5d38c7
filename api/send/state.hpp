#pragma once
// What the application object keeps for sending requests and streams: the registries of running
// sends and Server-Sent Events streams (by the caller's id), the request console, the kept
// response bodies, the workspace cookie jars, the bodies of recent history rows, the TLS
// configurations and a small blocking pool for decoding bodies. One per `Api`; its destruction
// cancels whatever still runs.
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "api/events.hpp"
#include "api/send/console.hpp"
#include "api/send/cookie_jars.hpp"
#include "api/send/history_record.hpp"
#include "api/send/registry.hpp"
#include "api/send/response_body.hpp"
#include "core/runtime/offload.hpp"
#include "engine/http/tls.hpp"
#include "workspace/auth/token_store.hpp"
#include "workspace/store/secret_key.hpp"

namespace tavrel::api::send {

struct SendState {
    SendState(const std::filesystem::path& data_dir, std::shared_ptr<EventSink> events)
        : console(std::make_shared<ConsoleStore>(events)), cookie_jars(data_dir) {}
    ~SendState() {
        stop_all();
        blocking.join();  // history writes already queued still reach the database
    }

    // Cancels every running send and stream (program exit).
    void stop_all() {
        sends->cancel_all();
        sse->cancel_all();
    }
    std::uint64_t next_number() { return ++sequence; }

    std::atomic<std::uint64_t> sequence{0};
    std::shared_ptr<RunRegistry> sends = std::make_shared<RunRegistry>();
    std::shared_ptr<RunRegistry> sse = std::make_shared<RunRegistry>();
    std::shared_ptr<ConsoleStore> console;
    KeptResponses kept;
    CookieJars cookie_jars;
    HistoryBodyCache history_bodies;
    engine::http::TlsConfigCache tls;
    boost::asio::thread_pool blocking{2};
    // The history database is used from this strand of the pool only, so its work never blocks
    // the runtime's threads and a listing sees every row written before it was asked for.
    boost::asio::strand<boost::asio::thread_pool::executor_type> history_strand{blocking.get_executor()};

    // `f` runs on the history strand; give it pointers into the caller's frame, not owned strings
    // (g++ 12 mishandles coroutine arguments that own captured strings).
    template <class F>
    core::Task<std::invoke_result_t<F>> in_history_order(F f) {
        co_return co_await boost::asio::co_spawn(history_strand, core::detail::run_here(std::move(f)),
                                                 boost::asio::use_awaitable);
    }

    // History rows waiting for the database. A send answers without waiting for its row while
    // fewer than `max_history_pending` wait; past that it waits, so the queue stays bounded.
    static constexpr int max_history_pending = 64;
    std::atomic<int> history_pending{0};
    // The key of the secrets store, which also protects credentials in history rows and tokens.
    std::optional<workspace::SecretKey> secrets_key;
    // "oauth-tokens.json".
    std::unique_ptr<workspace::auth::OAuthTokens> oauth_tokens;
};

}  // namespace tavrel::api::send
