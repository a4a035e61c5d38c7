#pragma once
// The practice HTTP server that the course's labs hand the learner: one listener, plain or TLS
// under the test CA, HTTP/1.1 or HTTP/2 by the client's first bytes, every request answered by
// the server's own route table. Connections are numbered from 1 per server. Dropping the
// `TestServer` closes the listener; connections already open go on until their clients leave.
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "core/expected.hpp"
#include "core/task.hpp"
#include "servers/http/message.hpp"
#include "testkit/certificates.hpp"
#include "testkit/limits.hpp"

namespace tavrel::testkit {

class RouteTable;

class TestServer {
public:
    // `address` is the socket address to listen on (the labs pass 127.0.0.1 with port 0, which
    // lets the system choose). Errors start with "bind test server". Serving starts before this
    // returns.
    static core::Task<std::expected<TestServer, std::string>> bind(boost::asio::ip::tcp::endpoint address,
                                                                   const TestCertificates* certificates);
    // The same listener serving any request service (the practice gRPC handler on h2c). An HTTP/2
    // connection without a request under way is closed after `idle_wait` (tests make it short).
    // With `http2_only` a connection that does not open with HTTP/2's preface gets no answer.
    static core::Task<std::expected<TestServer, std::string>> serve(
        boost::asio::ip::tcp::endpoint address, const TestCertificates* certificates, servers::http::Service service,
        std::chrono::steady_clock::duration idle_wait = limits::idle_wait, bool http2_only = false);

    TestServer(TestServer&&) noexcept;
    TestServer& operator=(TestServer&&) noexcept;
    ~TestServer();

    // The address the listener bound: with port 0 asked, the port the system chose.
    const boost::asio::ip::tcp::endpoint& addr() const;
    bool https() const;
    // "http://127.0.0.1:PORT", "https://[::1]:PORT"
    std::string base_url() const;
    // The route table of a practice server (none for `serve`).
    std::shared_ptr<RouteTable> routes() const;

    struct Impl;

private:
    explicit TestServer(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace tavrel::testkit
