#include "api/grpc/schema_cache.hpp"

#include <sys/stat.h>

namespace tavrel::api::grpc {

ProtoFileStamp ProtoFileStamp::of(const std::string& path) {
    ProtoFileStamp f{path, std::nullopt, 0};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        f.modified = std::pair<std::int64_t, std::int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
        f.size = st.st_size;
    }
    return f;
}

bool ProtoFileStamp::still_holds() const {
    const auto now = of(path);
    if (!modified) return !now.modified;
    return now.modified == modified && now.size == size;
}

std::optional<engine::grpc::GrpcSchema> GrpcSchemaCache::find(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    for (const auto& f : it->second.stamps)
        if (!f.still_holds()) return std::nullopt;
    return it->second.schema;
}

void GrpcSchemaCache::insert(const std::string& key, engine::grpc::GrpcSchema schema,
                             std::vector<ProtoFileStamp> stamps) {
    std::lock_guard lock(mu_);
    if (entries_.size() >= max_cached_grpc_schemas) entries_.clear();
    entries_[key] = Entry{std::move(schema), std::move(stamps)};
}

std::size_t GrpcSchemaCache::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

}  // namespace tavrel::api::grpc
