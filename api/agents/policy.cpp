#include "api/agents/policy.hpp"

#include <array>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "load/run/plan.hpp"

namespace tavrel::api::agents {

namespace {

std::optional<boost::asio::ip::address> address_of(std::string_view host) {
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(std::string(host), ec);
    if (ec) return std::nullopt;
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()));
    return a;
}

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host.ends_with(".localhost")) return true;
    auto a = address_of(host);
    return a && a->is_loopback();
}

bool is_link_local(const boost::asio::ip::address& a) {
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        return b[0] == 169 && b[1] == 254;
    }
    return a.to_v6().is_link_local();
}

bool is_private(const boost::asio::ip::address& a) {
    if (a.is_v4()) {
        const auto b = a.to_v4().to_bytes();
        return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
               (b[0] == 100 && (b[1] & 0xC0) == 64) || b[0] == 0;
    }
    const auto b = a.to_v6().to_bytes();
    return (b[0] & 0xFE) == 0xFC || a.to_v6().is_unspecified();
}

}  // namespace

bool host_needs_question(workspace::FileAccessPolicy traffic, std::string_view host) {
    switch (traffic) {
        case workspace::FileAccessPolicy::allow: return false;
        case workspace::FileAccessPolicy::ask: return true;
        case workspace::FileAccessPolicy::ask_outside: break;
    }
    return !load::run::is_local_host_name(host);
}

bool is_local_network_host(std::string_view host) {
    if (is_loopback_host(host)) return true;
    if (host.ends_with(".internal") || host.ends_with(".local")) return true;
    auto a = address_of(host);
    return a && (a->is_loopback() || is_link_local(*a) || is_private(*a));
}

}  // namespace tavrel::api::agents
