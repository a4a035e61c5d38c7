#include "api/script/spec_check.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "formats/openapi/response_check.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::api::script {

namespace fs = std::filesystem;

std::shared_ptr<const ApiDescription> ApiDescriptionCache::find(const std::string& path, const Entry& now) const {
    std::lock_guard lock(mu_);
    auto it = entries_.find(path);
    if (it == entries_.end()) return nullptr;
    const auto& e = it->second;
    if (e.seconds != now.seconds || e.nanos != now.nanos || e.size != now.size) return nullptr;
    return e.description;
}

void ApiDescriptionCache::put(const std::string& path, Entry entry) {
    std::lock_guard lock(mu_);
    if (entries_.size() >= max_cached_descriptions) entries_.clear();
    entries_[path] = std::move(entry);
}

std::size_t ApiDescriptionCache::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

ApiDescriptionCache& shared_description_cache() {
    static ApiDescriptionCache cache;
    return cache;
}

std::optional<fs::path> resolve_relative_path(const fs::path& base, std::string_view text) {
    std::string rel(text::trim(text));
    for (auto& c : rel)
        if (c == '\\') c = '/';
    if (rel.empty() || rel.front() == '/') return std::nullopt;
    fs::path out = base;
    std::string_view rest = rel;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const auto part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        // A NUL would cut the path short at the file system.
        if (part == ".." || part.find('\0') != std::string_view::npos) return std::nullopt;
        out /= std::string(part);
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(out, ec))) return std::nullopt;
    }
    return out;
}

std::shared_ptr<const ApiDescription> load_api_description(ApiDescriptionCache& cache, const fs::path& root,
                                                           std::string_view spec) {
    const auto path = resolve_relative_path(root, spec);
    if (!path) return nullptr;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (static_cast<std::uint64_t>(st.st_size) > max_description_bytes) return nullptr;
    ApiDescriptionCache::Entry now{st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<std::uint64_t>(st.st_size), {}};
    const auto key = path->string();
    if (auto hit = cache.find(key, now)) return hit;

    auto text = workspace::read_text_file(*path);
    if (!text || !text::is_valid_utf8(*text)) return nullptr;
    auto doc = formats::openapi::parse_api_document(*text);
    if (!doc || !doc->is_object()) return nullptr;
    const auto kind = formats::openapi::detect_openapi_version(*doc);
    if (!kind) return nullptr;
    auto description = std::make_shared<const ApiDescription>(ApiDescription{std::move(*doc), *kind});
    now.description = description;
    cache.put(key, std::move(now));
    return description;
}

std::optional<results::TestResult> check_response_against_spec(ApiDescriptionCache& cache, const fs::path& root,
                                                               const std::vector<workspace::FolderMeta>& folders,
                                                               const workspace::Request& request,
                                                               const engine::http::HttpResponse& response) {
    if (request.kind != workspace::RequestKind::http || !request.openapi || request.openapi->removed || folders.empty())
        return std::nullopt;
    const workspace::OpenApiSource* source = nullptr;
    for (auto it = folders.rbegin(); it != folders.rend() && !source; ++it)
        if (it->openapi) source = &*it->openapi;
    if (!source || !source->validate) return std::nullopt;
    const auto description = load_api_description(cache, root, source->spec);
    if (!description) return std::nullopt;
    std::optional<std::string> content_type;
    for (const auto& [name, value] : response.head.headers)
        if (text::iequals(name, "content-type")) {
            content_type = value;
            break;
        }
    auto finding = formats::openapi::spec_check_response(description->document, request.openapi->operation,
                                                         response.head.status, content_type, response.body);
    if (!finding) return std::nullopt;
    results::TestResult t;
    t.name = fmt::format("Matches the API spec ({})", finding->label);
    t.passed = finding->problems.empty();
    if (!t.passed) {
        std::string joined;
        for (const auto& p : finding->problems) joined += (joined.empty() ? "" : "\n") + p;
        t.error = std::move(joined);
    }
    return t;
}

}  // namespace tavrel::api::script
