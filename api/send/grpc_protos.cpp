#include "api/send/grpc_protos.hpp"

#include <fmt/format.h>

#include "api/send/road.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::send {

namespace eg = engine::grpc;

namespace {

constexpr std::string_view outside_advice =
    "is outside the workspace folder. Move it into the workspace, or allow files outside the workspace in Settings "
    "\u2192 Data & privacy.";

// One listed .proto file or import folder: trimmed, joined to the workspace root unless absolute,
// read (following links) and judged by its kind, then, unless files outside the workspace are
// allowed, kept inside it once links are followed. The answer is the path as joined.
std::expected<std::string, ApiError> resolve_proto_path(const std::filesystem::path& root, std::string_view text,
                                                        bool allow_outside, bool folder) {
    namespace fs = std::filesystem;
    const std::string_view label = folder ? "Import folder" : "Proto file";
    const auto trimmed = core::text::trim(text);
    const fs::path path = trimmed.starts_with('/') ? fs::path(trimmed) : root / fs::path(trimmed);
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        return std::unexpected(ApiError::make(
            ErrorCode::io,
            fmt::format("{} '{}' can't be read: {}", label, path.string(),
                        (ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message())));
    if (fs::is_directory(status) != folder)
        return std::unexpected(ApiError::invalid_input(
            fmt::format("{} '{}' is not {}", label, path.string(), folder ? "a folder" : "a file")));
    if (!allow_outside && !path_is_inside(root, path))
        return std::unexpected(
            ApiError::invalid_input(fmt::format("{} '{}' {}", label, path.string(), outside_advice)));
    return path.string();
}

}  // namespace

bool path_is_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto r = fs::canonical(root, ec);
    if (ec) return false;
    const auto p = fs::canonical(path, ec);
    if (ec) return false;
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty()) continue;  // the trailing separator of a folder
        if (pi == p.end() || *ri != *pi) return false;
    }
    return true;
}

std::expected<void, ApiError> check_imports_inside(const std::filesystem::path& root,
                                                   const std::vector<std::string>& files) {
    for (const auto& f : files)
        if (!path_is_inside(root, f))
            return std::unexpected(ApiError::invalid_input(fmt::format("Imported file '{}' {}", f, outside_advice)));
    return {};
}

ApiError proto_schema_error(const engine::http::EngineError& e) {
    if (e.kind == engine::http::ErrorKind::not_allowed) return ApiError::invalid_input(e.message);
    return ApiError::network(e);
}

bool uses_proto_files(const workspace::Request& request) {
    for (const auto& f : request.grpc.proto_files)
        if (!core::text::is_blank(f)) return true;
    return false;
}

std::expected<eg::ProtoLoad, ApiError> proto_load(const workspace::Request& request,
                                                  const std::filesystem::path& ws_root, bool allow_outside) {
    eg::ProtoLoad load;
    const auto& root = ws_root;
    for (const auto* list : {&request.grpc.proto_files, &request.grpc.import_paths}) {
        const bool folder = list == &request.grpc.import_paths;
        for (const auto& entry : *list) {
            if (core::text::is_blank(entry)) continue;
            auto path = resolve_proto_path(root, entry, allow_outside, folder);
            if (!path) return std::unexpected(path.error());
            (folder ? load.import_paths : load.files).push_back(std::move(*path));
        }
    }
    if (!allow_outside) load.confine_to = root;
    return load;
}

}  // namespace tavrel::api::send
