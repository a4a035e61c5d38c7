#pragma once
// The mechanics that server definitions ("servers/") and load tests ("loadtests/") share: one
// YAML file per item in one flat folder, named after the item's display name, ordered by the
// "seq" stored in each file. Ids are file names without ".yaml"; symbolic links are never
// followed; a file that cannot be read stays in a scan with its error instead of failing it.
// Nothing is cached: every call reads the folder again.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/trim.hpp"
#include "workspace/store/error.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/workspace.hpp"
#include "workspace/yaml/record_writer.hpp"

namespace tavrel::workspace {

inline constexpr std::uint32_t unreadable_item_seq = 4294967295u;

// What differs between the folders: the folder's name and the word for one item ("load test"),
// used in messages ("Load test 'x' not found", "Invalid load test id 'x'").
struct FlatFolder {
    std::string_view folder;
    std::string_view word;
};

// The folder's reader of one item file (`read_server_file`, `read_load_test_file`).
template <class T>
using ItemFileReader = WsResult<T> (*)(const std::filesystem::path&);

template <class T>
struct ScanEntry {
    std::string id;
    WsResult<T> item;
};

namespace flat {

// The item's file from its id: one plain name, not hidden; the folder and the file must not be
// symbolic links. The file need not exist.
WsResult<std::filesystem::path> file_path(const Workspace& ws, const FlatFolder& f, std::string_view id);
// As `file_path`, and the file must exist.
WsResult<std::filesystem::path> existing_file(const Workspace& ws, const FlatFolder& f, std::string_view id);
// The folder's regular "*.yaml" files (not hidden, not links), in listing order, each with its
// id: the file name as text (bytes that are not UTF-8 replaced) without ".yaml".
struct ListedFile {
    std::string id;
    std::filesystem::path file;
};
std::vector<ListedFile> list_files(const std::filesystem::path& folder);
// Creates the folder (refusing a link) for a new item.
WsResult<std::filesystem::path> make_folder(const Workspace& ws, const FlatFolder& f);
// The serialized item, refused above 50 MB before anything is written.
WsResult<void> write_limited(const std::filesystem::path& path, const std::string& text, std::string_view word);
std::string display_name(std::string_view name, std::string_view id);
bool same_slug(std::string_view name, std::string_view id);
WorkspaceError not_found(const FlatFolder& f, std::string_view id);

// The one writer of an item file; each item's `save_yaml` is this with its folder's word.
template <class T>
WsResult<void> save_file(const std::filesystem::path& path, const T& item, std::string_view word) {
    auto text = yaml::to_yaml_text(item);
    if (!text) return ws_error(WorkspaceError::invalid_input("Could not serialize: " + text.error().message));
    return write_limited(path, *text, word);
}

template <class T>
std::vector<ScanEntry<T>> scan(const Workspace& ws, const FlatFolder& f, ItemFileReader<T> read_file) {
    const auto folder = ws.root / f.folder;
    std::vector<ScanEntry<T>> out;
    // The file as listed is read, so that a name that is not UTF-8 reads too.
    for (auto& listed : list_files(folder)) {
        auto item = read_file(listed.file);
        out.push_back({std::move(listed.id), std::move(item)});
    }
    auto seq_of = [](const ScanEntry<T>& e) { return e.item ? e.item->seq : unreadable_item_seq; };
    auto key_of = [](const ScanEntry<T>& e) { return lowercase(display_name(e.item ? e.item->name : "", e.id)); };
    std::vector<std::pair<std::uint32_t, std::string>> keys;
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        keys.emplace_back(seq_of(out[i]), key_of(out[i]));
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<ScanEntry<T>> sorted;
    sorted.reserve(out.size());
    for (auto i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

template <class T>
WsResult<T> read(const Workspace& ws, const FlatFolder& f, std::string_view id, ItemFileReader<T> read_file) {
    auto path = existing_file(ws, f, id);
    if (!path) return ws_error(std::move(path.error()));
    return read_file(*path);
}

// Claims a free file name under the slug of the item's name and writes the item there with the
// folder's next seq; the claimed file is removed again when the write fails.
template <class T>
WsResult<std::string> create(const Workspace& ws, const FlatFolder& f, ItemFileReader<T> read_file, T item) {
    if (auto v = validate_item_name(item.name); !v) return ws_error(std::move(v.error()));
    auto folder = make_folder(ws, f);
    if (!folder) return ws_error(std::move(folder.error()));
    std::uint32_t next = 0;
    bool any = false;
    for (const auto& e : scan(ws, f, read_file)) {
        if (!e.item) continue;
        const std::uint32_t candidate = e.item->seq + 1u;  // wraps like the stored 32-bit number
        next = any ? std::max(next, candidate) : candidate;
        any = true;
    }
    item.seq = next;
    auto name = free_file_name(*folder, slugify_file_name(item.name), ".yaml");
    if (!name) return ws_error(std::move(name.error()));
    const auto path = *folder / *name;
    if (auto w = T::save_yaml(path, item); !w) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return ws_error(std::move(w.error()));
    }
    return name->substr(0, name->size() - 5);
}

// Writes the item, seq included, over its existing file; the file keeps its name.
template <class T>
WsResult<std::filesystem::path> write_existing(const Workspace& ws, const FlatFolder& f, std::string_view id,
                                               const T& item) {
    if (auto v = validate_item_name(item.name); !v) return ws_error(std::move(v.error()));
    auto path = existing_file(ws, f, id);
    if (!path) return path;
    if (auto w = T::save_yaml(*path, item); !w) return ws_error(std::move(w.error()));
    return path;
}

// Writes the item, then gives the file the slug of its name when that changed (not for a change
// of letter case alone). A failed rename leaves the new content under the old id.
template <class T>
WsResult<std::string> save(const Workspace& ws, const FlatFolder& f, std::string_view id, const T& item) {
    auto path = write_existing(ws, f, id, item);
    if (!path) return ws_error(std::move(path.error()));
    if (same_slug(item.name, id)) return std::string(id);
    const auto folder = path->parent_path();
    const auto name = unique_file_name(folder, slugify_file_name(item.name), ".yaml", &*path);
    if (auto r = rename_path(*path, folder / name); !r) return ws_error(std::move(r.error()));
    return name.substr(0, name.size() - 5);
}

// Position i for the i-th id; missing or unreadable files are skipped, files already in place
// are not written.
template <class T>
WsResult<void> reorder(const Workspace& ws, const FlatFolder& f, ItemFileReader<T> read_file,
                       const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
        auto path = file_path(ws, f, ids[i]);
        if (!path) return ws_error(std::move(path.error()));
        auto item = read_file(*path);
        if (!item || item->seq == static_cast<std::uint32_t>(i)) continue;
        item->seq = static_cast<std::uint32_t>(i);
        if (auto w = T::save_yaml(*path, *item); !w) return w;
    }
    return {};
}

WsResult<void> trash(const Workspace& ws, const FlatFolder& f, std::string_view id);

}  // namespace flat
}  // namespace tavrel::workspace
