#pragma once
// The check of a response against the API description its request was imported from: a request
// linked to an operation ("openapi", not marked removed), in a folder whose nearest "openapi"
// source has "validate" on, gets one more test, "Matches the API spec ({})". Descriptions are
// loaded from the workspace folder (a plain relative path: no "..", no leading "/", no symbolic
// link on the way; at most 50 MiB) and kept in a cache by file, reloaded when the file's time or
// size changes; the cache is emptied whole before an entry is put while it holds 16 (also for a
// file loaded again after a change). Descriptions are JSON or YAML, read and compared by the
// description tooling (formats/openapi). Nothing here fails aloud: a description that cannot be
// found, read or recognised, or that lacks the operation, means no check.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/results/rows.hpp"
#include "core/json/json.hpp"
#include "engine/http/response.hpp"
#include "formats/openapi/import.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::api::script {

inline constexpr std::uint64_t max_description_bytes = workspace::read_limit_bytes;  // 50 MiB
inline constexpr std::size_t max_cached_descriptions = 16;

using DescriptionKind = formats::openapi::OpenApiVersion;

struct ApiDescription {
    Json document;
    DescriptionKind kind = DescriptionKind::openapi3;
};

class ApiDescriptionCache {
public:
    struct Entry {
        std::int64_t seconds = 0;
        std::int64_t nanos = 0;
        std::uint64_t size = 0;
        std::shared_ptr<const ApiDescription> description;
    };
    std::shared_ptr<const ApiDescription> find(const std::string& path, const Entry& now) const;
    void put(const std::string& path, Entry entry);
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::map<std::string, Entry> entries_;
};

// The one cache of the process, shared by every request run.
ApiDescriptionCache& shared_description_cache();

// `base` joined with a plain relative path, or none (see above).
std::optional<std::filesystem::path> resolve_relative_path(const std::filesystem::path& base, std::string_view text);

std::shared_ptr<const ApiDescription> load_api_description(ApiDescriptionCache& cache,
                                                           const std::filesystem::path& root, std::string_view spec);

std::optional<results::TestResult> check_response_against_spec(ApiDescriptionCache& cache,
                                                               const std::filesystem::path& root,
                                                               const std::vector<workspace::FolderMeta>& folders,
                                                               const workspace::Request& request,
                                                               const engine::http::HttpResponse& response);

}  // namespace tavrel::api::script
