#include "app/shell/update_client.hpp"

#include "api/send/client_options.hpp"
#include "workspace/model/settings.hpp"

namespace tavrel::app {

engine::http::ClientOptions update_client_options(const workspace::Settings& settings) {
    engine::http::ClientOptions options;
    if (auto proxy = api::send::proxy_config(settings.proxy)) options.proxy = std::move(*proxy);
    return options;
}

}  // namespace tavrel::app
