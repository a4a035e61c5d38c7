#pragma once
// The HTTP mock's answer to one request: read the body within its limits, answer CORS preflights,
// match a route, play its sequence, inject its fault or delay, build the reply, or fall back to a
// JSON not-found answer or the proxy; every exchange is recorded in the server's traffic log.
#include "core/expected.hpp"
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/http/options.hpp"
#include "servers/core/definition.hpp"
#include "servers/core/traffic.hpp"
#include "servers/http/message.hpp"
#include "servers/mock/routes.hpp"

namespace boost::asio {
class thread_pool;
}
namespace tavrel::engine::http {
class TlsConfigCache;
}

namespace tavrel::servers::mock {

// The application's HTTP client as the fallback proxy uses it. The cache and the pool outlive
// the server.
struct HttpClient {
    engine::http::TlsConfigCache* tls_cache = nullptr;
    boost::asio::thread_pool* blocking = nullptr;
    engine::http::ClientOptions options;  // as they were when the server started
    // The client's options as the application's settings stand now, asked for at each forwarded
    // request (the settings may change while the server runs), from any thread at once; the error
    // says why none can be made. Without it the proxy sends with `options`.
    std::function<std::expected<engine::http::ClientOptions, std::string>()> current;
};

// Built once when the listener starts; shared by every request.
struct MockState {
    MockState(std::shared_ptr<DefinitionChannel> def, ServerEvents ev, std::optional<HttpClient> c)
        : definition(std::move(def)), events(std::move(ev)), client(std::move(c)) {}
    std::shared_ptr<DefinitionChannel> definition;
    ServerEvents events;
    std::optional<HttpClient> client;
    // The route cache: the snapshot the compiled routes were built from.
    std::mutex cache_mutex;
    DefinitionShare cached_definition;
    std::shared_ptr<const CompiledRoutes> cached_routes;
};

core::Task<http::ServiceResult> handle_mock_request(http::ServerRequest request, http::RequestContext context,
                                                    std::shared_ptr<MockState> state);
http::Service mock_http_service(std::shared_ptr<MockState> state);

// The fallback proxy's pieces.
bool is_hop_by_hop_header(std::string_view lower_name);
std::vector<std::string> answer_connection_tokens(const http::Headers& pairs);
// Every URL's password in `text` replaced by "****".
std::string mask_url_passwords(std::string_view text);

}  // namespace tavrel::servers::mock
