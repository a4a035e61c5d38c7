#include "app/shell/update_client.hpp"

#include "engine/http/proxy.hpp"
#include "workspace/model/settings.hpp"

namespace tavrel::app {

engine::http::ClientOptions update_client_options(const workspace::Settings& settings) {
    engine::http::ClientOptions options;
    if (auto proxy = engine::http::ProxyConfig::from_settings(settings.proxy)) options.proxy = std::move(*proxy);
    return options;
}

}  // namespace tavrel::app
