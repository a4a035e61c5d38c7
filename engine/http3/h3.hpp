#pragma once
// One request over HTTP/3: the QUIC connection set-up (resolve, staggered attempts over the
// addresses, TLS 1.3 with ALPN "h3"), the request stream and the response body. Each request
// gets a connection of its own; its driver task lives until the body is released. The QUIC and
// HTTP/3 libraries stay in quic.cpp.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/task.hpp"
#include "engine/http/options.hpp"
#include "engine/http/request.hpp"
#include "engine/http/response.hpp"
#include "engine/http/tls.hpp"

namespace tavrel::engine::http3 {

struct H3Target {
    std::chrono::milliseconds timeout{15000};  // resolution, QUIC handshake and HTTP/3 set-up together
    std::string host;                          // without brackets; the TLS server name
    std::uint16_t port = 443;
    http::TlsOptions tls;
};

struct H3Request {
    std::string method;
    std::string authority;  // ":authority"
    std::string path;       // ":path"
    http::Headers headers;  // as the request head carries them
    http::SharedBytes body;
};

struct H3Response {
    http::RawResponseHead head;
    std::unique_ptr<http::BodyStream> body;  // holds the connection; releasing it closes it
    http::TlsFacts tls;
    std::chrono::nanoseconds dns{0};
    std::chrono::nanoseconds connect{0};  // the QUIC handshake, TLS included
    std::chrono::nanoseconds ttfb{0};     // from sending the head to the response head
    std::string remote_ip;                // without brackets or port
};

// Connects, sends the request and waits for the response head. `cache` is the TLS configuration
// cache of the other versions: its checks of the certificate files give the same errors here.
core::Task<http::Result<H3Response>> h3_send(H3Target target, H3Request request, http::TlsConfigCache& cache);

// The TLS library's verdict on a server certificate, in the words the trust hints look for.
std::string certificate_status_text(unsigned status);

}  // namespace tavrel::engine::http3
