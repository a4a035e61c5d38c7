#pragma once
// The application's side of what scripts reach: `pm.sendRequest` through the application's HTTP
// client (its request defaults only, never the calling request's settings; at most the time the
// script has left and 16 MiB of body), the workspace cookie jar limited to the request's own
// site, dynamic values, and console lines in the request console. One host serves every script
// of a request run; it holds nothing that changes, so engine threads may call it at once.
//
// Sends run on the asynchronous runtime while the calling engine thread waits; a cancelled run
// (its token) drops the send it waits for.
#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/error.hpp"
#include "api/send/cancel.hpp"
#include "api/send/console.hpp"
#include "api/send/road.hpp"
#include "engine/http/options.hpp"
#include "script/host.hpp"

namespace tavrel::api::script {

namespace sc = tavrel::script;

inline constexpr std::uint64_t max_script_send_body = 16'777'216;

class ApiScriptHost final : public sc::HostServices {
public:
    // The road supplies the settings, pools and jar; `url` (the request's rendered URL) names the
    // own site; `runtime` runs the sends. Fails only when the client options cannot be made.
    static std::expected<std::shared_ptr<ApiScriptHost>, ApiError> create(const send::SendRoad& road,
                                                                          std::string_view url,
                                                                          std::optional<send::Console> console,
                                                                          boost::asio::any_io_executor runtime,
                                                                          std::optional<send::CancelToken> token);

    std::expected<sc::HostResponse, std::string> send(const sc::HostRequest& request,
                                                      std::chrono::nanoseconds timeout) override;
    std::expected<std::vector<sc::ScriptCookie>, std::string> cookies(const std::string& url) override;
    std::expected<void, std::string> set_cookie(const std::string& url, const std::string& name,
                                                const std::string& value) override;
    std::expected<void, std::string> remove_cookies(const std::string& url,
                                                    const std::optional<std::string>& name) override;
    std::optional<std::string> dynamic(const std::string& name) override;
    void log(sc::ConsoleLevel level, const std::string& message) override;

    const std::string& own_site() const { return own_site_; }
    engine::http::CookieJar* jar() const { return jar_.get(); }
    const std::optional<send::Console>& console() const { return console_; }

    ApiScriptHost(engine::http::ClientOptions options, std::string own_site, std::optional<send::Console> console,
                  engine::http::TlsConfigCache* tls, boost::asio::thread_pool* blocking,
                  std::shared_ptr<engine::http::CookieJar> jar, boost::asio::any_io_executor runtime,
                  std::optional<send::CancelToken> token);

private:
    engine::http::ClientOptions options_;
    std::string own_site_;
    std::optional<send::Console> console_;
    engine::http::TlsConfigCache* tls_;
    boost::asio::thread_pool* blocking_;
    std::shared_ptr<engine::http::CookieJar> jar_;
    boost::asio::any_io_executor runtime_;
    std::optional<send::CancelToken> token_;
};

}  // namespace tavrel::api::script
