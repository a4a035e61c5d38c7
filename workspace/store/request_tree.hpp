#pragma once
// The request tree below "requests/": item paths ("users/get-user.yaml", "users/admin") turned
// into files and folders safely (plain segments only, symbolic links never followed), the tree
// the sidebar shows, next position numbers, and the folder settings a request inherits. Nothing
// is cached between calls: every call reads the disk again, except where the caller hands in a
// `TreeSnapshot` to keep what one walk read.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"

#include "workspace/model/common.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/workspace_settings.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::workspace {

inline constexpr std::uint32_t unreadable_seq = 4294967295u;
inline constexpr int tree_depth = 32;

// What a node of the tree is.
enum class TreeNodeKind : std::uint8_t { folder, request };
constexpr std::array<std::string_view, 2> enum_names(TreeNodeKind) { return {"folder", "request"}; }

// One node of the tree the sidebar shows. The optional facts and the flags are written only when
// they are set; "children" is always written (empty for a request).
struct TreeNode {
    using Kind = TreeNodeKind;
    Kind kind = Kind::request;
    std::string path;
    std::string name;
    std::uint32_t seq = 0;
    std::optional<std::string> method;
    std::optional<RequestKind> request_kind;
    bool graphql = false;
    std::optional<std::string> error;
    bool removed_from_spec = false;
    bool from_spec = false;
    std::vector<TreeNode> children;

    static constexpr std::string_view record_name = "TreeNode";
    static constexpr auto fields() {
        using N = TreeNode;
        using rec::Omit;
        return std::tuple{rec::field("kind", &N::kind),
                          rec::field("path", &N::path),
                          rec::field("name", &N::name),
                          rec::field("seq", &N::seq),
                          rec::field("method", &N::method, Omit::when_default),
                          rec::field("requestKind", &N::request_kind, Omit::when_default),
                          rec::field("graphql", &N::graphql, Omit::when_default),
                          rec::field("error", &N::error, Omit::when_default),
                          rec::field("removedFromSpec", &N::removed_from_spec, Omit::when_default),
                          rec::field("fromSpec", &N::from_spec, Omit::when_default),
                          rec::field("children", &N::children)};
    }
    bool operator==(const TreeNode&) const = default;

    Json to_json() const;
};

enum class ItemKind : std::uint8_t { folder, request };
struct ResolvedItem {
    ItemKind kind;
    std::filesystem::path path;
};

// Orders the texts of paths as `std::filesystem::path` orders the paths: a path without a root
// directory first, then element by element, a run of separators counting as one ("a//b" is "a/b",
// and "a/b" comes before "a-b", where comparing the texts would put it after). It takes views, so
// a lookup builds no path.
struct PathOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// What one walk of the tree read, for a caller that goes on to use those files: a collection run
// takes its requests and their folder chains from it, so it reads each file once and sees the
// collection as it stood when the run began. Keyed by the path on disk (its text) of the request
// file or of the folder; a file that could not be read holds its error.
struct TreeSnapshot {
    std::map<std::string, WsResult<Request>, PathOrder> requests;
    std::map<std::string, WsResult<FolderMeta>, PathOrder> folders;  // each folder's "_folder.yaml"
    // The chains given out, by the folder that holds the requests.
    std::map<std::string, std::shared_ptr<const std::vector<FolderMeta>>, PathOrder> chains;
};

std::string trim_item_path(std::string_view item);
WsResult<std::filesystem::path> request_file_path(const Workspace& ws, std::string_view item);
WsResult<std::filesystem::path> resolve_request_file(const Workspace& ws, std::string_view item);
// The same, taking the path the walk kept in `snapshot` when it holds that request.
WsResult<std::filesystem::path> resolve_request_file(const Workspace& ws, std::string_view item,
                                                     const TreeSnapshot& snapshot);
WsResult<std::filesystem::path> resolve_folder(const Workspace& ws, std::string_view item);
WsResult<ResolvedItem> resolve_item(const Workspace& ws, std::string_view item);
std::string item_path(const Workspace& ws, const std::filesystem::path& p);

// With `keep`, every request file and folder settings file the walk reads is kept there as read.
std::vector<TreeNode> walk_request_tree(const Workspace& ws, const std::filesystem::path& folder, int depth,
                                        TreeSnapshot* keep = nullptr);
std::uint32_t next_item_seq(const Workspace& ws, const std::filesystem::path& folder);

// The whole tree, reading it, one request and one folder's settings, and the folder chain of a
// request are members of `Workspace` (workspace.hpp), defined in request_tree.cpp.

// A request file the walk kept, looked up once: what reading it gave and, when it read, its
// folder chain as `Workspace::folder_chain` gives it from `snapshot`. None when the walk did not reach the
// file as `item` names it (the caller then takes the fresh look).
struct KeptRequest {
    const WsResult<Request>* request = nullptr;
    std::shared_ptr<const std::vector<FolderMeta>> folders;
};
std::optional<KeptRequest> kept_request(const Workspace& ws, std::string_view item, TreeSnapshot& snapshot);

WsResult<Request> read_request_file(const std::filesystem::path& path);
// The request file as `snapshot` holds it, else read now (and not kept).
WsResult<Request> read_request_file(const std::filesystem::path& path, const TreeSnapshot& snapshot);
WsResult<void> write_request_file(const std::filesystem::path& path, const Request& r);
WsResult<void> write_folder_file(const std::filesystem::path& path, const FolderMeta& f);

}  // namespace tavrel::workspace
