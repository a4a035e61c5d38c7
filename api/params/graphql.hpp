#pragma once
// Parameters of "graphql.schema". Read with `read_params<T>`.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::params {

// "graphql.schema": the schema of the request's endpoint; `refresh` asks the server again
// instead of answering from the cache.
struct GraphqlSchemaParams {
    std::optional<std::string> path;
    workspace::Request request;
    bool refresh = false;
    static constexpr std::string_view record_name = "SchemaParams";
    static constexpr auto fields() {
        using P = GraphqlSchemaParams;
        return std::tuple{rec::field("path", &P::path), rec::required("request", &P::request),
                          rec::field("refresh", &P::refresh)};
    }
};

}  // namespace tavrel::api::params
