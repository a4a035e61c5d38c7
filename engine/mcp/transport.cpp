#include "engine/mcp/transport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrel::engine::mcp {

core::Task<void> sleep_for(std::chrono::steady_clock::duration d) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
    co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

std::optional<std::string> McpHttpHeaders::session_id() const {
    std::lock_guard lock(session_mutex_);
    return session_id_;
}

void McpHttpHeaders::set_session_id(std::string id) {
    std::lock_guard lock(session_mutex_);
    session_id_ = std::move(id);
}

std::optional<std::string> McpHttpHeaders::protocol_version() const {
    std::lock_guard lock(version_mutex_);
    return protocol_version_;
}

void McpHttpHeaders::set_protocol_version(std::string_view version) {
    if (version.empty()) return;
    std::lock_guard lock(version_mutex_);
    protocol_version_ = std::string(version);
}

core::http::Headers McpHttpHeaders::request_headers(const core::http::Headers& base) const {
    auto out = base;
    if (auto id = session_id()) out.emplace_back("Mcp-Session-Id", std::move(*id));
    if (auto v = protocol_version()) out.emplace_back("MCP-Protocol-Version", std::move(*v));
    return out;
}

}  // namespace tavrel::engine::mcp
