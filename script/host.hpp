#pragma once
// What a script reaches of the application: `HostServices`, handed to a run by its embedder.
// Every operation may be called from several runs at once, on any thread.
#include <chrono>
#include "core/expected.hpp"
#include <optional>
#include <string>
#include <vector>

#include "script/records.hpp"

namespace tavrel::script {

class HostServices {
public:
    virtual ~HostServices() = default;

    // Sends a request for `pm.sendRequest`; `timeout` is the time the script has left.
    virtual std::expected<HostResponse, std::string> send(const HostRequest& request,
                                                          std::chrono::nanoseconds timeout) = 0;
    // The cookies of the URL's site.
    virtual std::expected<std::vector<ScriptCookie>, std::string> cookies(const std::string& url) = 0;
    virtual std::expected<void, std::string> set_cookie(const std::string& url, const std::string& name,
                                                        const std::string& value) = 0;
    // Removes the cookie `name` of the URL's site, or every cookie of that site when name is none.
    virtual std::expected<void, std::string> remove_cookies(const std::string& url,
                                                            const std::optional<std::string>& name) = 0;
    // A dynamic value: `name` as written between the braces, with its "$" and any arguments.
    virtual std::optional<std::string> dynamic(const std::string& name) = 0;
    // One console line the script kept.
    virtual void log(ConsoleLevel level, const std::string& message) = 0;
};

}  // namespace tavrel::script
