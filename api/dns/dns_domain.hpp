#pragma once
// The "dns" command domain: "dns.query" runs the DNS request it is given (its url is the name,
// its method the record type, its dns options the server and recursion, its time-out setting the
// time-out) with the workspace's variables when one is open, records the exchange in the request
// console and returns the answer. A "requestId" makes it cancellable through "http.cancel".
#include <memory>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "api/params/dns.hpp"
#include "engine/dns/query.hpp"
#include "workspace/model/request.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::api::dns {

core::Task<ApiResult> dispatch_dns(std::shared_ptr<Api> api, std::string method, Json params);

// "dns.query" for an AI agent: the queried name and the server go to `host_hook` before any
// packet is sent.
core::Task<ApiResult> agent_dns_query(std::shared_ptr<Api> api, Json params,
                                      std::shared_ptr<const engine::http::HostApproval> host_hook);
// The same with its parameters and its answer as the records they are.
core::Task<std::expected<engine::dns::DnsQueryResult, ApiError>> agent_dns_query(
    std::shared_ptr<Api> api, params::DnsQueryParams params,
    std::shared_ptr<const engine::http::HostApproval> host_hook);

// The request turned into the engine's query: name and server with variables substituted;
// fails "undefinedVariable" naming every variable whose placeholder is still in either text.
std::expected<engine::dns::DnsQuery, ApiError> resolve_dns_request(const workspace::Request& request,
                                                                   const workspace::ResolveContext& vars);

// "NOERROR · 1 answer · 192.0.2.53:53": the console's summary of an answer.
std::string dns_summary(const engine::dns::DnsQueryResult& answer);

}  // namespace tavrel::api::dns
