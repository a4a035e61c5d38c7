#include "api/tools/recent.hpp"

#include "api/domain/route.hpp"
#include "api/params/tools.hpp"
#include "api/results/text_tools.hpp"
#include "api/send/state.hpp"
#include "api/tools/runs.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/history.hpp"

namespace tavrel::api::tools {

namespace {

constexpr std::uint32_t kListed = 200;

// Unicode scalar values of UTF-8 text: the bytes that are not continuation bytes.
std::uint32_t chars_of(std::string_view text) {
    std::uint32_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

core::Task<ApiResult> tools_recent_responses(std::shared_ptr<Api> api, std::string, Json) {
    auto ws = api->require_workspace();
    if (!ws || !api->history()) co_return Json::array();
    // The job captures pointers into this frame only: g++ 12 mishandles coroutine arguments that
    // own captured strings.
    const auto root = workspace::display_path(ws->root);
    auto page = co_await api->send_state().in_history_order(
        [a = api.get(), r = &root] { return a->history()->search(*r, "", kListed, 0); });
    if (!page) co_return std::unexpected(ApiError::from_workspace_error(page.error()));
    std::vector<results::KeptResponseSummary> out;
    for (const auto& row : *page) {
        auto kept = find_kept_response(*api, row.id);
        if (!kept || !kept->body) continue;
        out.push_back(
            {row.id, row.method, row.url, kept->status, row.created_at, chars_of(*kept->body), kept->truncated});
    }
    co_return rec::to_value(out);
}

core::Task<ApiResult> tools_recent_response(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::HistoryIdParam>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto kept = find_kept_response(*api, p->history_id);
    if (!kept || !kept->body)
        co_return std::unexpected(ApiError::not_found("That response is no longer kept; send the request again"));
    co_return rec::to_value(results::KeptResponseText{std::move(*kept->body), kept->truncated});
}

}  // namespace tavrel::api::tools
