#pragma once
// The result of "graphql.schema": the introspection answer's "data" as the server sent it, where
// it came from, and whether the small schema cache answered.
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/json.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::results {

struct GraphqlSchema {
    Json data;  // holds "__schema"
    std::string url;
    double fetched_at = 0;  // wall-clock milliseconds of the fetch the cache keeps
    bool cached = false;
    bool legacy = false;  // asked again with the plain introspection query

    static constexpr std::string_view record_name = "GraphqlSchema";
    static constexpr auto fields() {
        using R = GraphqlSchema;
        return std::tuple{rec::field("data", &R::data), rec::field("url", &R::url),
                          rec::field("fetchedAt", &R::fetched_at), rec::field("cached", &R::cached),
                          rec::field("legacy", &R::legacy)};
    }
    bool operator==(const GraphqlSchema&) const = default;
};

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::GraphqlSchema)
