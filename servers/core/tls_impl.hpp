#pragma once
// Internal to the servers' .cpp files: the OpenSSL context inside a `ServerTlsConfig`.
#include <boost/asio/ssl/context.hpp>

#include <string>

#include "servers/core/tls.hpp"

namespace tavrel::servers {

struct ServerTlsConfig {
    ServerTlsConfig() : context(boost::asio::ssl::context::tls_server) {}
    boost::asio::ssl::context context;
    std::string alpn_wire;  // length-prefixed names, as the ALPN selection reads them
};

}  // namespace tavrel::servers
