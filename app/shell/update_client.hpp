#pragma once
// The HTTP client options of every updater request. Of the user's settings only the proxy
// applies: the request settings of the user's own API calls (certificate checks, extra roots and
// client certificates, time-outs, redirects) never reach the updater, whose connections keep
// their own settings (update/updater.hpp sets the time-outs).
#include "engine/http/options.hpp"

namespace tavrel::workspace {
struct Settings;
}

namespace tavrel::app {

// A proxy setting that cannot be used means no proxy.
engine::http::ClientOptions update_client_options(const workspace::Settings& settings);

}  // namespace tavrel::app
