#include "api/graphql/schema_cache.hpp"

#include <algorithm>

namespace tavrel::api::graphql {

std::optional<results::GraphqlSchema> graphql_schema_cache_get(GraphqlSchemaCache& cache, std::uint64_t key) {
    std::lock_guard lock(cache.mutex);
    for (const auto& e : cache.entries)
        if (e.key == key) return e.value;
    return std::nullopt;
}

void graphql_schema_cache_put(GraphqlSchemaCache& cache, std::uint64_t key, std::size_t size,
                              results::GraphqlSchema value) {
    std::lock_guard lock(cache.mutex);
    std::erase_if(cache.entries, [key](const GraphqlSchemaCache::Entry& e) { return e.key == key; });
    cache.entries.push_back({key, size, std::move(value)});
    for (;;) {
        std::size_t total = 0;
        for (const auto& e : cache.entries) total += e.size;
        if (cache.entries.size() > schema_cache_entries || (cache.entries.size() >= 2 && total > schema_cache_bytes))
            cache.entries.pop_front();
        else break;
    }
}

}  // namespace tavrel::api::graphql
