#pragma once
// Parameters of "dns.query". Read with `read_params<T>`.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::params {

// "dns.query": the DNS request; with `request_id`, "http.cancel" stops the query. Any other key
// is passed over: the front end also sends the saved request's path, which a query has no use for.
struct DnsQueryParams {
    workspace::Request request;
    std::optional<std::string> request_id;
    static constexpr std::string_view record_name = "QueryParams";
    static constexpr auto fields() {
        using P = DnsQueryParams;
        return std::tuple{rec::required("request", &P::request), rec::field("requestId", &P::request_id)};
    }
};

}  // namespace tavrel::api::params
