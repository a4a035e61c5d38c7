#include "api/api.hpp"

#include "core/log/log.hpp"
#include "workspace/store/history.hpp"
#include "workspace/store/local_values.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api {

std::shared_ptr<Api> Api::create(std::filesystem::path data_dir, std::shared_ptr<EventSink> events, ApiOptions options) {
    std::shared_ptr<Api> api(new Api());
    std::error_code ec;
    std::filesystem::create_directories(data_dir, ec);
    api->data_dir_ = std::move(data_dir);
    api->events_ = std::move(events);
    if (auto h = workspace::History::open(api->data_dir_ / "history.sqlite3")) api->history_ = std::move(*h);
    else log::error("api", "history disabled: " + h.error().message);
    auto keys = options.secrets_key ? options.secrets_key : workspace::default_key_source(api->data_dir_);
    api->secrets_ = workspace::Secrets::load(api->data_dir_ / "secrets.json", std::move(keys));
    api->local_values_ = workspace::LocalValues::load(api->data_dir_ / "local-values.json");
    return api;
}

Api::~Api() = default;

core::Task<ApiResult> rpc(std::shared_ptr<Api> api, std::string method, Json params) {
    co_return co_await dispatch(std::move(api), std::move(method), std::move(params));
}

}  // namespace tavrel::api
