// The workspace files of the agents' checks, read again only when they changed.
#include "api/agents/saved_files.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/text/trim.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::agents {

namespace {

namespace fs = std::filesystem;

// What one look at a file or folder gives of it.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    mode_t mode = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const Stamp& o) const {
        const auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return device == o.device && inode == o.inode && size == o.size && mode == o.mode &&
               same(modified, o.modified) && same(changed, o.changed);
    }
};

std::optional<Stamp> look(const fs::path& p, bool follow_link) {
    struct stat st {};
    if ((follow_link ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st)) != 0) return std::nullopt;
    return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mode, st.st_mtim, st.st_ctim};
}

std::chrono::nanoseconds since_epoch(const timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// True when the stamp's times lie at least `settle_time` in the past (a time ahead of the clock
// never settles).
bool settled(const Stamp& s) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto latest = std::max(since_epoch(s.modified), since_epoch(s.changed));
    return latest + settle_time <= since_epoch(now);
}

// Readings of one kind, by the path's text. Each kind is made once and never destroyed: a call
// still running while the program exits may look in it.
template <class T>
class Kept {
public:
    std::optional<T> find(const fs::path& p, const Stamp& stamp) {
        std::lock_guard lock(mu_);
        const auto it = kept_.find(p.native());
        if (it == kept_.end() || !(it->second.first == stamp)) return std::nullopt;
        return it->second.second;
    }
    void keep(const fs::path& p, const Stamp& stamp, T value) {
        if (!settled(stamp)) return;
        std::lock_guard lock(mu_);
        if (kept_.size() >= max_kept_files && !kept_.contains(p.native())) kept_.clear();
        kept_.insert_or_assign(p.native(), std::pair{stamp, std::move(value)});
    }

private:
    std::mutex mu_;
    std::map<std::string, std::pair<Stamp, T>, std::less<>> kept_;
};

Kept<std::vector<FolderEntry>>& kept_folders() {
    static auto* k = new Kept<std::vector<FolderEntry>>;
    return *k;
}
Kept<std::shared_ptr<const workspace::Request>>& kept_requests() {
    static auto* k = new Kept<std::shared_ptr<const workspace::Request>>;
    return *k;
}
Kept<std::shared_ptr<const workspace::FolderMeta>>& kept_folder_metas() {
    static auto* k = new Kept<std::shared_ptr<const workspace::FolderMeta>>;
    return *k;
}
Kept<std::shared_ptr<const workspace::Environment>>& kept_environments() {
    static auto* k = new Kept<std::shared_ptr<const workspace::Environment>>;
    return *k;
}

// The file read through `read`, or as kept while its look is unchanged. A look that finds no
// regular file leaves the answer to `read`, which knows what to say of it.
template <class T, class Read>
workspace::WsResult<std::shared_ptr<const T>> kept_file(Kept<std::shared_ptr<const T>>& kept, const fs::path& file,
                                                        Read read) {
    const auto stamp = look(file, false);
    if (stamp && S_ISREG(stamp->mode))
        if (auto found = kept.find(file, *stamp)) return *found;
    auto r = read(file);
    if (!r) return std::unexpected(std::move(r.error()));
    auto value = std::make_shared<const T>(std::move(*r));
    if (stamp && S_ISREG(stamp->mode)) kept.keep(file, *stamp, value);
    return value;
}

workspace::WsResult<std::shared_ptr<const workspace::Environment>> kept_environment(const fs::path& file) {
    return kept_file(kept_environments(), file, [](const fs::path& p) { return workspace::Environment::load_yaml(p); });
}

}  // namespace

std::expected<std::vector<FolderEntry>, int> listed_folder(const fs::path& folder, bool follow_link) {
    // The look comes before the listing: a name added or removed while it is listed changes the
    // folder's times, so what was listed is not given again.
    const auto stamp = look(folder, follow_link);
    if (!stamp || !S_ISDIR(stamp->mode)) return list_folder(folder, follow_link);
    if (auto found = kept_folders().find(folder, *stamp)) return std::move(*found);
    auto entries = list_folder(folder, follow_link);
    // A name whose type the listing could not give is looked at again by the next listing.
    if (entries && std::none_of(entries->begin(), entries->end(),
                                [](const FolderEntry& e) { return e.type == FolderEntry::Type::unknown; }))
        kept_folders().keep(folder, *stamp, *entries);
    return entries;
}

workspace::WsResult<std::shared_ptr<const workspace::Request>> saved_request_file(const fs::path& file) {
    return kept_file(kept_requests(), file, [](const fs::path& p) { return workspace::read_request_file(p); });
}

workspace::WsResult<std::shared_ptr<const workspace::FolderMeta>> saved_folder_meta(const fs::path& folder) {
    const auto file = folder / workspace::folder_settings_file;
    // No settings file: the folder's defaults, as the reader gives them; a link: the reader's error.
    const auto stamp = look(file, false);
    if (!stamp || !S_ISREG(stamp->mode)) {
        auto meta = workspace::read_folder_meta(folder);
        if (!meta) return std::unexpected(std::move(meta.error()));
        return std::make_shared<const workspace::FolderMeta>(std::move(*meta));
    }
    return kept_file(kept_folder_metas(), file,
                     [&folder](const fs::path&) { return workspace::read_folder_meta(folder); });
}

workspace::WsResult<workspace::Environment> saved_environment(const workspace::Workspace& ws, std::string_view id) {
    auto path = ws.environment_path(id);
    if (!path) return std::unexpected(std::move(path.error()));
    const auto stamp = look(*path, false);
    if (!stamp || !S_ISREG(stamp->mode)) return ws.read_environment(id);
    auto env = kept_environment(*path);
    if (!env) return std::unexpected(std::move(env.error()));
    return **env;
}

std::vector<workspace::ListedEnvironment> saved_environments(const workspace::Workspace& ws) {
    std::vector<workspace::ListedEnvironment> out;
    // A link in the folder's place is not followed: no environments.
    auto entries = listed_folder(ws.root / "environments", false);
    if (!entries) return out;
    for (const auto& e : *entries) {
        const auto name = workspace::display_path(fs::path(e.name));
        if (!name.ends_with(".yaml") || name.starts_with('.') || e.type != FolderEntry::Type::regular) continue;
        auto env = kept_environment(ws.root / "environments" / e.name);
        if (!env) continue;
        std::string id = name.substr(0, name.size() - 5);
        workspace::Environment copy = **env;
        if (text::is_blank(copy.name)) copy.name = id;
        out.push_back({std::move(id), std::move(copy)});
    }
    return out;
}

}  // namespace tavrel::api::agents
