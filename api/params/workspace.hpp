#pragma once
// Parameters of the workspace, item, request and folder methods ("workspace.*", "item.*",
// "request.*", "folder.*"). Read with `read_params<T>`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/workspace_settings.hpp"

namespace tavrel::api::params {

// "folder.read", "request.read", "item.delete", "item.duplicate", "workspace.open" and
// "workspace.removeRecent": the item's path below "requests/", or the workspace folder.
struct PathParam {
    std::string path;

    static constexpr std::string_view record_name = "PathParam";
    static constexpr auto fields() { return std::tuple{rec::required("path", &PathParam::path)}; }
};

// "workspace.create": the folder and the workspace's display name.
struct WorkspaceCreateParams {
    std::string path;
    std::string name;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using W = WorkspaceCreateParams;
        return std::tuple{rec::required("path", &W::path), rec::required("name", &W::name)};
    }
};

// "workspace.saveMeta": the root settings to write.
struct WorkspaceSaveMetaParams {
    workspace::WorkspaceMeta meta;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("meta", &WorkspaceSaveMetaParams::meta)}; }
};

// "request.save".
struct RequestSaveParams {
    std::string path;
    workspace::Request request;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using R = RequestSaveParams;
        return std::tuple{rec::required("path", &R::path), rec::required("request", &R::request)};
    }
};

// "request.create": the folder the new request goes into.
struct RequestCreateParams {
    std::string parent;
    workspace::Request request;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using R = RequestCreateParams;
        return std::tuple{rec::required("parent", &R::parent), rec::required("request", &R::request)};
    }
};

// "folder.create": the parent folder and the new folder's display name.
struct FolderCreateParams {
    std::string parent;
    std::string name;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using F = FolderCreateParams;
        return std::tuple{rec::required("parent", &F::parent), rec::required("name", &F::name)};
    }
};

// "folder.save".
struct FolderSaveParams {
    std::string path;
    workspace::FolderMeta meta;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using F = FolderSaveParams;
        return std::tuple{rec::required("path", &F::path), rec::required("meta", &F::meta)};
    }
};

// "item.rename": the new display name.
struct ItemRenameParams {
    std::string path;
    std::string name;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using I = ItemRenameParams;
        return std::tuple{rec::required("path", &I::path), rec::required("name", &I::name)};
    }
};

// "item.move": the target folder and the place among its items (none: at the end).
struct ItemMoveParams {
    std::string path;
    std::string parent;
    std::optional<std::uint64_t> index;

    static constexpr std::string_view record_name = "P";
    static constexpr std::size_t positional_min_elements = 3;  // "index" must stand, null or not
    static constexpr auto fields() {
        using I = ItemMoveParams;
        return std::tuple{rec::required("path", &I::path), rec::required("parent", &I::parent),
                          rec::field<rec::OptionalCodec<std::uint64_t, rec::UsizeCodec>>("index", &I::index)};
    }
};

}  // namespace tavrel::api::params

TAVREL_RECORD_EXTERN(tavrel::api::params::PathParam)
TAVREL_RECORD_EXTERN(tavrel::api::params::WorkspaceCreateParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::WorkspaceSaveMetaParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::RequestSaveParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::RequestCreateParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::FolderCreateParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::FolderSaveParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::ItemRenameParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::ItemMoveParams)
