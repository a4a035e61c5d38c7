#include "api/send/grpc_protos.hpp"

#include <fmt/format.h>

#include "core/text/trim.hpp"

namespace tavrel::api::send {

namespace eg = engine::grpc;

namespace {

// One listed .proto file or import folder: trimmed, made absolute against the workspace root, and
// unless files outside the workspace are allowed, kept inside it. That check comes first and looks
// only at the path's text, so it says nothing about what exists outside; a link inside that leads
// outside is refused by the compiler, which reads nothing outside the workspace.
std::expected<std::string, ApiError> resolve_proto_path(const std::filesystem::path& root, std::string_view text,
                                                        bool allow_outside, bool folder) {
    namespace fs = std::filesystem;
    const std::string_view label = folder ? "Import folder" : "Proto file";
    const fs::path given(core::text::trim(text));
    const auto path = (given.is_absolute() ? given : root / given).lexically_normal();
    if (!allow_outside) {
        const auto rel = path.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..")
            return std::unexpected(ApiError::invalid_input(fmt::format(
                "{} '{}' is outside the workspace folder. Move it into the workspace, or allow files outside the "
                "workspace in Settings \u2192 Data & privacy.",
                label, path.string())));
    }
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
    return path.string();
}

}  // namespace

bool uses_proto_files(const workspace::Request& request) {
    for (const auto& f : request.grpc.proto_files)
        if (!core::text::is_blank(f)) return true;
    return false;
}

std::expected<eg::ProtoLoad, ApiError> proto_load(const workspace::Request& request,
                                                  const std::filesystem::path& ws_root, bool allow_outside) {
    eg::ProtoLoad load;
    const auto root = std::filesystem::absolute(ws_root).lexically_normal();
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
