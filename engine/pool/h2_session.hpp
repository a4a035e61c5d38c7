#pragma once
// The load pool's HTTP/2 client connection. One driver task per connection reads and writes the
// transport on behalf of every request sharing it, so up to the peer's stream limit requests run
// on it at once; each request waits only for its own stream. A request the server never saw
// (refused, beyond its GOAWAY, or still queued when the connection ended) is given back unsent,
// so the pool may send it on another connection. The connection ends when the peer closes it,
// on an error, or once every holder (the pool's list, requests, response bodies) let go of it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/expected.hpp"
#include "core/runtime/task_guard.hpp"
#include "core/task.hpp"
#include "engine/http/connection.hpp"

namespace tavrel::engine::pool {

struct H2SendFailure {
    http::EngineError error;
    bool unsent = false;           // the server never saw the request
    bool connection_lost = false;  // the connection itself ended or failed
};

class H2Session final : public http::detail::Connection {
public:
    struct State;
    H2Session(std::shared_ptr<State> state, core::TaskGuard driver);
    ~H2Session() override;
    H2Session(const H2Session&) = delete;
    H2Session& operator=(const H2Session&) = delete;

    // Writes the client preface with the library's default settings and starts the driver.
    // Requests go out at once, the server taken to run 100 streams until its settings arrive;
    // one it then refuses past its limit is given back unsent.
    static core::Task<http::Result<std::shared_ptr<H2Session>>> handshake(std::unique_ptr<http::TransportStream> stream,
                                                                          std::string host);

    // Sends one request and waits for its final response head; the body stream holds `self`.
    // `head` is read before the first wait only: the caller's copy need not outlive the call.
    core::Task<std::expected<http::detail::ConnResponse, H2SendFailure>> exchange(std::shared_ptr<H2Session> self,
                                                                                  const http::RequestHead& head,
                                                                                  http::SharedBytes body);
    core::Task<http::Result<http::detail::ConnResponse>> send(std::shared_ptr<Connection> self, http::RequestHead head,
                                                              http::SharedBytes body) override;
    // False once the peer said GOAWAY or the connection ended: no new request goes on it.
    bool is_open() const override;

private:
    std::shared_ptr<State> st_;
    core::TaskGuard driver_;
};

}  // namespace tavrel::engine::pool
