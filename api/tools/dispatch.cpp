#include "api/tools/dispatch.hpp"

#include "api/tools/cert_decode.hpp"
#include "api/tools/tls_inspect.hpp"

#include "api/session/blocking.hpp"
#include "api/domain/route.hpp"
#include "api/params/tools.hpp"
#include "api/results/text_tools.hpp"
#include "api/send/response_body.hpp"
#include "api/send/state.hpp"
#include "api/tools/net_tools.hpp"
#include "api/tools/recent.hpp"
#include "formats/filters/json_diff.hpp"
#include "formats/filters/regex_tester.hpp"
#include "formats/filters/response_filter.hpp"

namespace tavrel::api::tools {

namespace {

namespace filters = formats::filters;

results::JsonDiffResult diff_result(filters::DiffOutcome d) {
    results::JsonDiffResult out;
    out.differences.reserve(d.differences.size());
    for (auto& x : d.differences) {
        const auto kind = x.kind == filters::DiffKind::added     ? results::DifferenceKind::added
                          : x.kind == filters::DiffKind::removed ? results::DifferenceKind::removed
                                                                 : results::DifferenceKind::changed;
        out.differences.push_back({std::move(x.path), kind, std::move(x.left), std::move(x.right)});
    }
    out.added = d.added;
    out.removed = d.removed;
    out.changed = d.changed;
    out.cut = d.cut;
    return out;
}

results::RegexGroup group_result(filters::GroupSpan g) { return {g.start, g.end, std::move(g.text)}; }

results::RegexTestResult regex_result(filters::RegexOutcome r) {
    results::RegexTestResult out;
    out.pattern = std::move(r.pattern);
    out.group_names = std::move(r.group_names);
    out.matches.reserve(r.matches.size());
    for (auto& m : r.matches) {
        results::RegexMatch match{m.whole.start, m.whole.end, std::move(m.whole.text), {}};
        for (auto& g : m.groups) match.groups.push_back(g ? std::optional(group_result(std::move(*g))) : std::nullopt);
        out.matches.push_back(std::move(match));
    }
    out.count = r.count;
    out.count_capped = r.count_capped;
    out.capture = std::move(r.capture);
    return out;
}

core::Task<ApiResult> json_diff(std::shared_ptr<Api> api, std::string, Json p) {
    auto params = read_params<params::JsonDiffParams>(std::move(p));
    if (!params) co_return std::unexpected(params.error());
    // Captured through a shared handle: coroutine frames may move their temporaries bytewise.
    const auto job = std::make_shared<const params::JsonDiffParams>(std::move(*params));
    auto done_task =
        on_blocking(*api, [job] { return filters::json_diff(job->left, job->right, job->ignore_array_order); });
    auto done = co_await std::move(done_task);
    if (!done) co_return std::unexpected(done.error());
    if (!*done) co_return std::unexpected(ApiError::invalid_input(done->error()));
    co_return rec::to_value(diff_result(std::move(**done)));
}

core::Task<ApiResult> regex_test(std::shared_ptr<Api> api, std::string, Json p) {
    auto params = read_params<params::RegexTestParams>(std::move(p));
    if (!params) co_return std::unexpected(params.error());
    const auto job = std::make_shared<const params::RegexTestParams>(std::move(*params));
    auto done_task = on_blocking(*api, [job] {
        const filters::TesterFlags flags{job->flags.ignore_case, job->flags.multi_line, job->flags.dot_all,
                                         job->flags.ignore_whitespace};
        return filters::test_regex(job->pattern, flags, job->text);
    });
    auto done = co_await std::move(done_task);
    if (!done) co_return std::unexpected(done.error());
    if (!*done) co_return std::unexpected(ApiError::make(ErrorCode::regex, done->error()));
    co_return rec::to_value(regex_result(std::move(**done)));
}

// The body of a kept response when an id is given (even beside a text), else the text.
struct FilterJob {
    send::SharedBody body;
    workspace::FilterLanguage language;
    std::string expression;
};

core::Task<ApiResult> response_filter(std::shared_ptr<Api> api, std::string, Json p) {
    auto params = read_params<params::FilterParams>(std::move(p));
    if (!params) co_return std::unexpected(params.error());
    send::SharedBody body;
    if (params->response_id) {
        body = api->send_state().kept.get(*params->response_id);
        if (!body) co_return std::unexpected(send::response_gone());
    } else if (params->text) {
        body = std::make_shared<const std::string>(std::move(*params->text));
    } else {
        co_return std::unexpected(ApiError::make(ErrorCode::invalid, "Give responseId or text"));
    }
    const auto job =
        std::make_shared<const FilterJob>(FilterJob{std::move(body), params->language, std::move(params->expression)});
    auto done_task =
        on_blocking(*api, [job] { return filters::filter_response(*job->body, job->language, job->expression); });
    auto done = co_await std::move(done_task);
    if (!done) co_return std::unexpected(done.error());
    if (!*done) co_return std::unexpected(ApiError::make(ErrorCode::filter, done->error()));
    auto& r = **done;
    co_return rec::to_value(results::FilterResult{std::move(r.text), r.count, r.cut});
}

constexpr std::array kFilterRoutes{
    Route{"response.filter", &response_filter},
};

// Compared whole and case-sensitively with the method name.
constexpr std::array kRoutes{
    Route{"tools.ping", &tools_ping},
    Route{"tools.portCheck", &tools_port_check},
    Route{"tools.interfaces", &tools_interfaces},
    Route{"tools.cancel", &tools_cancel},
    Route{"tools.jsonDiff", &json_diff},
    Route{"tools.regexTest", &regex_test},
    Route{"tools.tlsInspect", &tls_inspect},
    Route{"tools.certDecode", &cert_decode},
    Route{"tools.recentResponses", &tools_recent_responses},
    Route{"tools.recentResponse", &tools_recent_response},
};

}  // namespace

std::span<const Route> filter_routes() { return kFilterRoutes; }

core::Task<ApiResult> dispatch_tools(std::shared_ptr<Api> api, std::string method, Json params) {
    for (const auto& r : kRoutes)
        if (r.name == method) co_return co_await r.handler(std::move(api), std::move(method), std::move(params));
    co_return std::unexpected(ApiError::unknown_method(method));
}

}  // namespace tavrel::api::tools
