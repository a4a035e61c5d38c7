#pragma once
// The test bridge's HTTP server on 127.0.0.1: the built front end from a folder, POST
// "/bridge/rpc" answered by the application core (`{"result": value}` or `{"error": record}`),
// and the WebSocket "/bridge/events" carrying the core's events as JSON text messages. Who may
// call it is decided by `Gate`. Test-only: never installed, never part of the desktop program.
#include <filesystem>
#include <memory>
#include <string>

#include "api/testbridge/gate.hpp"
#include "core/expected.hpp"

namespace boost::asio {
class io_context;
}

namespace tavrel::api {
class Api;
}

namespace tavrel::api::testbridge {

class EventHub;

struct ServerOptions {
    std::filesystem::path root;  // the built front end, index.html at its top
    unsigned short port = 0;     // 0 picks a free port
};

// The one method the bridge answers itself: {"event": object} goes, written compact as it stands,
// to every event socket open at that moment, as the core's sink sends an event, so a page test
// can feed the page any event, an incomplete one too.
inline constexpr std::string_view kEmitMethod = "bridge.emit";

class Server {
public:
    // Listens at once and serves on `io`'s threads until `stop` or the end of `io`.
    static std::expected<std::unique_ptr<Server>, std::string> start(boost::asio::io_context& io,
                                                                     std::shared_ptr<Api> api,
                                                                     std::shared_ptr<EventHub> hub,
                                                                     ServerOptions options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    unsigned short port() const;
    const Gate& gate() const;
    // Stops accepting; open connections end with the io_context.
    void stop();

    struct State;

private:
    explicit Server(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace tavrel::api::testbridge
