#include "api/dns/dns_domain.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <set>

#include "api/domain/route.hpp"
#include "api/params/dns.hpp"
#include "api/send/client_options.hpp"
#include "api/send/console.hpp"
#include "api/send/resolve.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "core/url/url.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::api::dns {

namespace asio = boost::asio;
namespace ed = engine::dns;

namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

using QueryParams = params::DnsQueryParams;

std::string not_defined_message(const std::vector<std::string>& names) {
    std::string subject;
    for (const auto& n : names) {
        if (!subject.empty()) subject += ", ";
        subject += n;
    }
    return subject +
           " is not defined. Select an environment that defines it, or add it under Environments. "
           "Names are case-sensitive.";
}

// What one query leaves in the console.
struct ConsoleOutcome {
    std::optional<ed::DnsQueryResult> answer;
    std::optional<std::string> error;
};

void record_in_console(Api& api, const send::Redactions& redactions, const workspace::Request& request,
                       std::string_view name, Clock::time_point started, const ConsoleOutcome& outcome,
                       bool for_agent) {
    auto& st = api.send_state();
    const auto source = for_agent ? send::ConsoleSource::agent : send::ConsoleSource::user;
    auto console = send::Console{st.console, redactions, source, std::nullopt}.with_label(request.name);
    send::ExchangeItem item{
        "DNS", request.method, send::redact(url::mask_password(name), *redactions), {}, {}, {}, {}, {}, {}};
    item.duration_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (outcome.answer) {
        const auto summary = dns_summary(*outcome.answer);
        item.status_text = summary;
        if (outcome.answer->rcode != "NOERROR") item.error = summary;
        item.size = outcome.answer->size;
        item.duration_ms = outcome.answer->duration_ms;
    } else {
        item.error = outcome.error;
    }
    auto details = std::make_shared<send::ExchangeDetails>();
    if (outcome.answer) {
        details->remote_addr = outcome.answer->server;
        details->prepared = true;  // an answer came back
    }
    console.exchange(std::move(item), std::move(details));
}

// The query, or the cancellation of its token, whichever comes first.
core::Task<std::optional<engine::http::Result<ed::DnsQueryResult>>> query_or_cancel(ed::DnsQuery query,
                                                                                    engine::http::ClientOptions options,
                                                                                    ed::DnsRuntime runtime,
                                                                                    send::CancelToken token) {
    auto won = co_await (ed::query_dns(std::move(query), std::move(options), std::move(runtime)) || token.wait());
    if (won.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(won));
}

core::Task<std::expected<ed::DnsQueryResult, ApiError>> query_record(
    std::shared_ptr<Api> api, QueryParams params, std::shared_ptr<const engine::http::HostApproval> host_hook) {
    auto* p = &params;
    auto& st = api->send_state();
    const bool for_agent = host_hook != nullptr;
    send::CancelToken token;
    const auto number = st.next_number();
    if (p->request_id) st.sends->add(*p->request_id, number, token);
    const auto started = Clock::now();

    workspace::ResolveContext vars;
    send::Redactions redactions = std::make_shared<const std::vector<workspace::Redaction>>();
    if (auto ws = api->workspace_snapshot()) {
        auto scope = send::send_scope(*api, *ws);
        vars = std::move(scope.context);
        redactions = std::move(scope.redactions);
    }
    ConsoleOutcome outcome;
    std::optional<ApiError> failure;
    std::optional<ed::DnsQueryResult> answer;
    auto query = resolve_dns_request(p->request, vars);
    if (!query) failure = query.error();
    std::optional<engine::http::ClientOptions> options;
    if (!failure) {
        auto built = send::effective_client_options(api->settings_snapshot(), p->request.settings);
        if (!built) failure = built.error();
        else options = std::move(*built);
        if (options) options->host_approval = std::move(host_hook);
    }
    if (!failure) {
        // Named first: g++ 12 destroys some temporaries of a co_await expression twice.
        ed::DnsRuntime runtime{&st.tls(), &st.blocking()};
        // On a strand of its own: the query and the token's wait race each other.
        auto strand = asio::make_strand(co_await asio::this_coro::executor);
        auto got = co_await asio::co_spawn(
            strand, query_or_cancel(std::move(*query), std::move(*options), std::move(runtime), token),
            asio::use_awaitable);
        if (!got) failure = send::cancelled_error();
        else if (!*got) failure = ApiError::network(got->error());
        else answer = std::move(**got);
    }
    if (p->request_id) st.sends->remove_own(*p->request_id, number);

    if (answer) outcome.answer = *answer;
    else outcome.error = failure->message;
    record_in_console(*api, redactions, p->request, query ? query->name : p->request.url, started, outcome, for_agent);
    if (failure) co_return std::unexpected(*failure);
    co_return std::move(*answer);
}

core::Task<ApiResult> dns_query(std::shared_ptr<Api> api, Json params,
                                std::shared_ptr<const engine::http::HostApproval> host_hook) {
    auto p = read_params<QueryParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto querying = query_record(std::move(api), std::move(*p), std::move(host_hook));
    auto answer = co_await std::move(querying);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return rec::to_value(*answer);
}

}  // namespace

std::string dns_summary(const ed::DnsQueryResult& answer) {
    const auto n = answer.answers.size();
    return fmt::format("{} \u00b7 {} answer{} \u00b7 {}", answer.rcode, n, n == 1 ? "" : "s", answer.server);
}

std::expected<ed::DnsQuery, ApiError> resolve_dns_request(const workspace::Request& request,
                                                          const workspace::ResolveContext& vars) {
    workspace::Unresolved names;
    ed::DnsQuery q;
    q.name = workspace::render_template(vars, request.url, names);
    q.server = workspace::render_template(vars, request.dns.server, names);
    q.type = request.method;
    q.recursion = request.dns.recursion;
    q.timeout_ms = request.settings.timeout_ms.value_or(0);
    std::vector<std::string> left;
    for (const auto& n : names) {
        const auto written = "{{" + n + "}}";
        if (q.name.find(written) != std::string::npos || q.server.find(written) != std::string::npos)
            left.push_back(written);
    }
    if (!left.empty())
        return std::unexpected(
            ApiError::from_workspace_error(workspace::WorkspaceError::undefined_variable(not_defined_message(left))));
    q.unresolved.assign(names.begin(), names.end());
    return q;
}

core::Task<ApiResult> dispatch_dns(std::shared_ptr<Api> api, std::string method, Json params) {
    if (method != "dns.query") co_return std::unexpected(ApiError::unknown_method(method));
    co_return co_await dns_query(std::move(api), std::move(params), nullptr);
}

core::Task<ApiResult> agent_dns_query(std::shared_ptr<Api> api, Json params,
                                      std::shared_ptr<const engine::http::HostApproval> host_hook) {
    co_return co_await dns_query(std::move(api), std::move(params), std::move(host_hook));
}

core::Task<std::expected<engine::dns::DnsQueryResult, ApiError>> agent_dns_query(
    std::shared_ptr<Api> api, params::DnsQueryParams params,
    std::shared_ptr<const engine::http::HostApproval> host_hook) {
    co_return co_await query_record(std::move(api), std::move(params), std::move(host_hook));
}

}  // namespace tavrel::api::dns
