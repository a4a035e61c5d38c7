#pragma once
// Parameters of "dns.query". Read with `read_params<T>`.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::params {

// "dns.query": the DNS request; with `request_id`, "http.cancel" stops the query. `path` is the
// saved request's workspace path, null for the lookup tool.
struct DnsQueryParams {
    workspace::Request request;
    std::optional<std::string> request_id;
    std::optional<std::string> path = std::nullopt;
    static constexpr std::string_view record_name = "QueryParams";
    static constexpr auto fields() {
        using P = DnsQueryParams;
        return std::tuple{rec::required("request", &P::request), rec::field("requestId", &P::request_id),
                          rec::field("path", &P::path)};
    }
};

}  // namespace tavrel::api::params
