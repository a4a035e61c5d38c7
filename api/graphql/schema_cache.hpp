#pragma once
// The schemas fetched by "graphql.schema", one cache per application object
// (`Api::graphql_schema_cache`), kept in memory only for its life: a queue, oldest
// first, of at most 16 entries whose response bodies add up to at most 64 MiB while it holds two
// or more (a single larger one stays). Keys are unique in the queue.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "api/results/graphql.hpp"

namespace tavrel::api::graphql {

inline constexpr std::size_t schema_cache_entries = 16;
inline constexpr std::size_t schema_cache_bytes = std::size_t{64} << 20;

struct GraphqlSchemaCache {
    struct Entry {
        std::uint64_t key = 0;
        std::size_t size = 0;          // the response body's length in bytes
        results::GraphqlSchema value;  // the result as first answered, "cached" false
    };
    std::mutex mutex;
    std::deque<Entry> entries;  // oldest first
};

// A copy of the value stored under `key`; the entry keeps its place.
std::optional<results::GraphqlSchema> graphql_schema_cache_get(GraphqlSchemaCache& cache, std::uint64_t key);
// Stores the value as the newest entry, replacing one with the same key, then drops the oldest
// entries while there are more than 16, or two or more that add up to more than 64 MiB.
void graphql_schema_cache_put(GraphqlSchemaCache& cache, std::uint64_t key, std::size_t size,
                              results::GraphqlSchema value);

}  // namespace tavrel::api::graphql
