#include "workspace/store/request_tree.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "workspace/store/item_files.hpp"

namespace tavrel::workspace {
namespace {

bool is_link(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

WorkspaceError link_error(std::string_view trimmed) {
    return WorkspaceError::invalid_input("'" + std::string(trimmed) +
                                         "' goes through a symbolic link, which is not followed");
}

std::vector<TreeNode> walk(const Workspace& ws, const std::filesystem::path& folder, const std::string* folder_item,
                           int depth, TreeSnapshot* keep);

// `folder_item` is the item path of the folder listed, when the walk knows it (it went down from
// "requests/"): the entry's is then that and the entry's name, as `item_path` would give it.
std::optional<TreeNode> tree_node_from_entry(const Workspace& ws, const std::filesystem::directory_entry& e,
                                             const std::string* folder_item, int depth, TreeSnapshot* keep) {
    const std::string name = display_path(e.path().filename());
    if (name.starts_with('.') || text::iequals(name, folder_settings_file)) return std::nullopt;
    // The type the listing gave, not following a link (a stat only where the file system gives none).
    std::error_code ec;
    if (e.is_symlink(ec) || ec) return std::nullopt;
    const bool folder = e.is_directory(ec);
    if (ec) return std::nullopt;
    TreeNode n;
    if (!folder_item) n.path = item_path(ws, e.path());
    else if (folder_item->empty()) n.path = name;
    else n.path = *folder_item + '/' + name;
    if (folder) {
        n.kind = TreeNode::Kind::folder;
        auto meta = read_folder_meta(e.path());
        if (meta) {
            n.name = text::is_blank(meta->name) ? name : meta->name;
            n.seq = meta->seq;
            n.from_spec = meta->openapi.has_value();
        } else {
            n.name = name;
            n.error = meta.error().message;
        }
        if (keep) keep->folders.insert_or_assign(e.path().native(), std::move(meta));
        if (depth > 0) n.children = walk(ws, e.path(), folder_item ? &n.path : nullptr, depth - 1, keep);
        return n;
    }
    if (!is_request_file(e.path()) || !e.is_regular_file(ec) || ec) return std::nullopt;
    n.kind = TreeNode::Kind::request;
    const std::string stem = name.substr(0, name.size() - 5);
    auto r = read_request_file(e.path());
    if (r) {
        n.name = text::is_blank(r->name) ? stem : r->name;
        n.seq = r->seq;
        n.method = r->method;
        n.request_kind = r->kind;
        n.graphql = r->kind == RequestKind::http && r->body.type == BodyType::graphql;
        n.removed_from_spec = r->openapi && r->openapi->removed;
    } else {
        n.name = stem;
        n.seq = unreadable_seq;
        n.error = r.error().message;
    }
    if (keep) keep->requests.insert_or_assign(e.path().native(), std::move(r));
    return n;
}

// The folders from "requests/" down to the one holding `item`, outermost first, as the texts of
// their paths; none for an invalid item path or one right under "requests/". A valid item's
// segments are plain, so each is joined with one "/".
std::vector<std::string> chain_folders(const Workspace& ws, std::string_view item) {
    std::vector<std::string> out;
    if (!request_file_path(ws, item)) return out;
    const std::string trimmed = trim_item_path(item);
    std::string p = ws.requests_dir().native();
    std::string_view rest = trimmed;
    while (true) {
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) break;
        p += '/';
        p += rest.substr(0, slash);
        out.push_back(p);
        rest = rest.substr(slash + 1);
    }
    return out;
}

using KeptFile = std::pair<const std::string, WsResult<Request>>;

// The file of `item` as the walk kept it, when `item` is a valid item path naming it exactly as
// the walk did: the walk went down from "requests/" (`dir`, the text of its path) through folders
// that are no links and kept only regular files, so that path needs no second look.
const KeptFile* walked_file(std::string_view dir, std::string_view item, const TreeSnapshot& snapshot) {
    if (snapshot.requests.empty()) return nullptr;
    std::string p(dir);
    std::string_view rest = item;
    while (rest.starts_with('/')) rest.remove_prefix(1);
    while (rest.ends_with('/')) rest.remove_suffix(1);
    if (rest.empty()) return nullptr;
    for (;;) {
        const auto slash = rest.find('/');
        const auto seg = rest.substr(0, slash);
        if (!is_plain_path_segment(seg)) return nullptr;  // the fresh look refuses it
        p += '/';
        p += seg;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    const auto kept = snapshot.requests.find(p);
    // The map's order compares paths element by element ("a//b" as "a/b"); the walk's own spelling
    // is the only one taken.
    if (kept == snapshot.requests.end() || kept->first != p) return nullptr;
    return &*kept;
}

// The settings of the folders that `file` lies in below "requests/" (the first `dir` bytes of
// `file`, the text of a request file's path built from plain segments), outermost first, each
// taken from `snapshot` or read and kept there; the requests of one folder share one chain.
std::shared_ptr<const std::vector<FolderMeta>> shared_chain(std::string_view file, std::size_t dir,
                                                            TreeSnapshot& snapshot) {
    const auto last = file.rfind('/');
    if (last == std::string_view::npos || last <= dir) return std::make_shared<const std::vector<FolderMeta>>();
    const auto holder = file.substr(0, last);
    if (const auto given = snapshot.chains.find(holder); given != snapshot.chains.end() && given->second)
        return given->second;
    std::vector<FolderMeta> out;
    for (auto slash = file.find('/', dir + 1); slash != std::string_view::npos && slash <= last;
         slash = file.find('/', slash + 1)) {
        const auto folder = file.substr(0, slash);
        auto known = snapshot.folders.find(folder);
        if (known == snapshot.folders.end())
            known =
                snapshot.folders.emplace(std::string(folder), read_folder_meta(std::filesystem::path(folder))).first;
        if (known->second) out.push_back(*known->second);
    }
    auto shared = std::make_shared<const std::vector<FolderMeta>>(std::move(out));
    snapshot.chains.insert_or_assign(std::string(holder), shared);
    return shared;
}

// How many bytes `a` and `b` begin with alike, eight at a time: the keys of one walk share the
// long prefix of the workspace's folder.
std::size_t common_prefix(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= n; i += 8) {
            std::uint64_t x = 0, y = 0;
            std::memcpy(&x, a.data() + i, 8);
            std::memcpy(&y, b.data() + i, 8);
            if (x != y) return i + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
        }
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

Json TreeNode::to_json() const { return rec::to_value(*this); }

bool PathOrder::operator()(std::string_view a, std::string_view b) const noexcept {
    const bool a_rooted = a.starts_with('/'), b_rooted = b.starts_with('/');
    if (a_rooted != b_rooted) return b_rooted;
    // Up to the first byte that differs both are the same; a run of separators that reaches it
    // is looked at again from its start, as either side may go on with more of them.
    std::size_t i = common_prefix(a, b);
    while (i > 0 && a[i - 1] == '/') --i;
    std::size_t j = i;
    while (true) {
        if (i == a.size()) return j != b.size();
        if (j == b.size()) return false;
        const char ca = a[i], cb = b[j];
        if (ca == '/' && cb == '/') {
            while (i < a.size() && a[i] == '/') ++i;
            while (j < b.size() && b[j] == '/') ++j;
            continue;
        }
        // An element that ends first is the smaller one.
        if (ca == '/') return true;
        if (cb == '/') return false;
        if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
        ++i;
        ++j;
    }
}

std::string trim_item_path(std::string_view item) {
    while (item.starts_with('/')) item.remove_prefix(1);
    while (item.ends_with('/')) item.remove_suffix(1);
    return std::string(item);
}

WsResult<std::filesystem::path> request_file_path(const Workspace& ws, std::string_view item) {
    const std::string trimmed = trim_item_path(item);
    std::filesystem::path p = ws.requests_dir();
    if (is_link(p)) return ws_error(link_error(trimmed));
    if (trimmed.empty()) return p;
    std::string_view rest = trimmed;
    while (true) {
        const auto slash = rest.find('/');
        const auto seg = rest.substr(0, slash);
        if (!is_plain_path_segment(seg) || seg.find('/') != std::string_view::npos)
            return ws_error(WorkspaceError::invalid_input("Invalid item path '" + trimmed + "'"));
        p /= std::string(seg);
        if (is_link(p)) return ws_error(link_error(trimmed));
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return p;
}

WsResult<std::filesystem::path> resolve_request_file(const Workspace& ws, std::string_view item) {
    auto p = request_file_path(ws, item);
    if (!p) return p;
    if (!is_request_file(*p))
        return ws_error(WorkspaceError::invalid_input("'" + std::string(item) + "' is not a request"));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*p, ec))
        return ws_error(WorkspaceError::not_found("Request '" + std::string(item) +
                                                  "' not found (it may have been moved or deleted)"));
    return p;
}

WsResult<std::filesystem::path> resolve_request_file(const Workspace& ws, std::string_view item,
                                                     const TreeSnapshot& snapshot) {
    if (const auto* walked = walked_file(ws.requests_dir().native(), item, snapshot))
        return std::filesystem::path(walked->first);
    return resolve_request_file(ws, item);
}

WsResult<std::filesystem::path> resolve_folder(const Workspace& ws, std::string_view item) {
    auto p = request_file_path(ws, item);
    if (!p) return p;
    std::error_code ec;
    if (!std::filesystem::is_directory(*p, ec))
        return ws_error(WorkspaceError::not_found("Folder '" + std::string(item) + "' not found"));
    return p;
}

WsResult<ResolvedItem> resolve_item(const Workspace& ws, std::string_view item) {
    if (trim_item_path(item).empty())
        return ws_error(WorkspaceError::invalid_input("This operation needs a request or folder"));
    auto p = request_file_path(ws, item);
    if (!p) return ws_error(std::move(p.error()));
    std::error_code ec;
    const auto st = std::filesystem::status(*p, ec);
    if (ec || !std::filesystem::exists(st))
        return ws_error(WorkspaceError::not_found("'" + std::string(item) + "' not found"));
    if (std::filesystem::is_directory(st)) return ResolvedItem{ItemKind::folder, *p};
    if (is_request_file(*p)) return ResolvedItem{ItemKind::request, *p};
    return ws_error(WorkspaceError::invalid_input("'" + std::string(item) + "' is not a request or folder"));
}

std::string item_path(const Workspace& ws, const std::filesystem::path& p) {
    const auto rel = p.lexically_relative(ws.requests_dir());
    if (rel.empty() || *rel.begin() == "..") return {};
    std::string out;
    for (const auto& c : rel) {
        if (c == ".") continue;
        if (!out.empty()) out += '/';
        out += display_path(c);
    }
    return out;
}

namespace {

std::vector<TreeNode> walk(const Workspace& ws, const std::filesystem::path& folder, const std::string* folder_item,
                           int depth, TreeSnapshot* keep) {
    std::vector<TreeNode> nodes;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec))
        if (auto n = tree_node_from_entry(ws, *it, folder_item, depth, keep)) nodes.push_back(std::move(*n));
    std::stable_sort(nodes.begin(), nodes.end(), [](const TreeNode& a, const TreeNode& b) {
        if (a.seq != b.seq) return a.seq < b.seq;
        if (a.kind != b.kind) return a.kind == TreeNode::Kind::folder;
        return lowercase(a.name) < lowercase(b.name);
    });
    return nodes;
}

}  // namespace

std::vector<TreeNode> walk_request_tree(const Workspace& ws, const std::filesystem::path& folder, int depth,
                                        TreeSnapshot* keep) {
    return walk(ws, folder, nullptr, depth, keep);
}

std::uint32_t next_item_seq(const Workspace& ws, const std::filesystem::path& folder) {
    std::optional<std::uint32_t> best;
    for (const auto& n : walk_request_tree(ws, folder, 0))
        if (n.seq != unreadable_seq && (!best || n.seq > *best)) best = n.seq;
    return best ? *best + 1 : 1;
}

WsResult<std::vector<TreeNode>> Workspace::request_tree(TreeSnapshot* keep) const {
    const Workspace& ws = *this;
    std::error_code ec;
    std::filesystem::create_directories(ws.requests_dir(), ec);
    if (ec) return ws_error(WorkspaceError::from_io("Could not create requests folder", ec.value()));
    if (auto p = request_file_path(ws, ""); !p) return ws_error(std::move(p.error()));
    const std::string top;  // the item path of "requests/" itself
    return walk(ws, ws.requests_dir(), &top, tree_depth, keep);
}

WsResult<Request> Workspace::read_request(std::string_view item) const {
    const Workspace& ws = *this;
    auto p = resolve_request_file(ws, item);
    if (!p) return ws_error(std::move(p.error()));
    return read_request_file(*p);
}

WsResult<FolderMeta> Workspace::read_folder(std::string_view item) const {
    const Workspace& ws = *this;
    auto p = resolve_folder(ws, item);
    if (!p) return ws_error(std::move(p.error()));
    auto meta = read_folder_meta(*p);
    if (!meta) return meta;
    if (text::is_blank(meta->name)) meta->name = display_path(p->filename());
    return meta;
}

std::vector<FolderMeta> Workspace::folder_chain(std::string_view item) const {
    const Workspace& ws = *this;
    std::vector<FolderMeta> out;
    for (const auto& p : chain_folders(ws, item))
        if (auto meta = read_folder_meta(std::filesystem::path(p))) out.push_back(std::move(*meta));
    return out;
}

std::shared_ptr<const std::vector<FolderMeta>> Workspace::folder_chain(std::string_view item,
                                                                       TreeSnapshot& snapshot) const {
    const Workspace& ws = *this;
    const auto dir = ws.requests_dir();
    if (const auto* walked = walked_file(dir.native(), item, snapshot))
        return shared_chain(walked->first, dir.native().size(), snapshot);
    if (!request_file_path(ws, item)) return std::make_shared<const std::vector<FolderMeta>>();
    return shared_chain(dir.native() + '/' + trim_item_path(item), dir.native().size(), snapshot);
}

std::optional<KeptRequest> kept_request(const Workspace& ws, std::string_view item, TreeSnapshot& snapshot) {
    const auto dir = ws.requests_dir();
    const auto* walked = walked_file(dir.native(), item, snapshot);
    if (!walked) return std::nullopt;
    KeptRequest out{&walked->second, nullptr};
    if (walked->second) out.folders = shared_chain(walked->first, dir.native().size(), snapshot);
    return out;
}

WsResult<Request> read_request_file(const std::filesystem::path& path) { return read_item_file<Request>(path); }
WsResult<Request> read_request_file(const std::filesystem::path& path, const TreeSnapshot& snapshot) {
    if (auto kept = snapshot.requests.find(path.native()); kept != snapshot.requests.end()) return kept->second;
    return read_request_file(path);
}
WsResult<void> write_request_file(const std::filesystem::path& path, const Request& r) {
    return write_item_file(path, r);
}
WsResult<void> write_folder_file(const std::filesystem::path& path, const FolderMeta& f) {
    return write_item_file(path, f);
}

}  // namespace tavrel::workspace
