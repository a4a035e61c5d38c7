#pragma once
// The gRPC schemas loaded before, one cache per application object (`Api::grpc_schema_cache`),
// kept in memory only: a schema compiled from .proto files is answered again while every file it
// read keeps its modification time and size; a reflected one until a load asks for a refresh. At
// most 64 entries: storing a new key into a full cache empties it first.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/grpc/schema.hpp"

namespace tavrel::api::grpc {

inline constexpr std::size_t max_cached_grpc_schemas = 64;

// One file a compiled schema read, as it was when the schema was stored.
struct ProtoFileStamp {
    std::string path;
    std::optional<std::pair<std::int64_t, std::int64_t>> modified;  // seconds, nanoseconds; none: unknown
    std::int64_t size = 0;

    // The file as it is now; its time is unknown when its metadata cannot be read.
    static ProtoFileStamp of(const std::string& path);
    // Both times known and equal with an equal size, or the time unknown then and now.
    bool still_holds() const;
};

class GrpcSchemaCache {
public:
    // A copy of the schema stored under `key` while each of its stamps still holds.
    std::optional<engine::grpc::GrpcSchema> find(const std::string& key);
    // Stores the schema under `key`, replacing an entry of that key; any store into a cache of 64
    // entries or more removes them all first, a known key's too.
    void insert(const std::string& key, engine::grpc::GrpcSchema schema, std::vector<ProtoFileStamp> stamps);
    std::size_t size() const;

private:
    struct Entry {
        engine::grpc::GrpcSchema schema;
        std::vector<ProtoFileStamp> stamps;
    };
    mutable std::mutex mu_;
    std::map<std::string, Entry> entries_;
};

}  // namespace tavrel::api::grpc
