#include "workspace/store/watcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>

namespace tavrel::workspace {
namespace {

constexpr std::uint32_t dir_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// Folders nested deeper than this below the root are not watched (a loop of bind mounts, say).
constexpr int max_watch_depth = 64;

using Clock = std::chrono::steady_clock;

}  // namespace

struct Watcher::Impl {
    std::filesystem::path root;
    Callback on_change;
    WatchTiming timing;
    int inotify_fd = -1;
    int stop_fd = -1;
    std::unordered_map<int, std::filesystem::path> dirs;         // watch descriptor -> folder
    std::map<std::filesystem::path, Clock::time_point> pending;  // path -> time of its last event
    bool overflowed = false;
    std::thread thread;

    ~Impl() {
        if (inotify_fd >= 0) ::close(inotify_fd);
        if (stop_fd >= 0) ::close(stop_fd);
    }

    int depth_of(const std::filesystem::path& dir) const {
        const auto rel = dir.lexically_relative(root);
        return static_cast<int>(std::distance(rel.begin(), rel.end()));
    }

    // Watches `dir` and the folders below it; entries already there are noted as changed when
    // `note` (a folder that appeared after the watch began may have filled before it was seen).
    // Returns the error number when `dir` itself cannot be watched. The root may be reached
    // through a link (it is the folder the user chose); nothing below it is.
    int add_tree(const std::filesystem::path& dir, bool note, int depth) {
        const int wd = ::inotify_add_watch(inotify_fd, dir.c_str(), depth == 0 ? dir_mask & ~IN_DONT_FOLLOW : dir_mask);
        if (wd < 0) return errno;
        dirs[wd] = dir;
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (note) mark(it->path());
            std::error_code sec;
            if (depth < max_watch_depth && it->is_directory(sec) && !it->is_symlink(sec))
                add_tree(it->path(), note, depth + 1);
        }
        return 0;
    }

    // A folder moved away keeps its watches under its old path; they are dropped (the folder is
    // watched again under its new path if it arrives below the root).
    void forget_tree(const std::filesystem::path& dir) {
        const std::string prefix = dir.string() + "/";
        for (auto it = dirs.begin(); it != dirs.end();) {
            if (it->second == dir || it->second.string().starts_with(prefix)) {
                ::inotify_rm_watch(inotify_fd, it->first);
                it = dirs.erase(it);
            } else {
                ++it;
            }
        }
    }

    void mark(const std::filesystem::path& p) {
        if (pending.size() >= watch_pending_limit && !pending.contains(p)) {
            overflowed = true;
            return;
        }
        pending[p] = Clock::now();
    }

    void read_events() {
        alignas(inotify_event) char buf[16384];
        while (true) {
            const ssize_t n = ::read(inotify_fd, buf, sizeof buf);
            if (n <= 0) return;  // EAGAIN: drained
            for (ssize_t off = 0; off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                if (ev->mask & IN_Q_OVERFLOW) {
                    overflowed = true;
                    continue;
                }
                auto it = dirs.find(ev->wd);
                if (it == dirs.end()) continue;
                if (ev->mask & IN_IGNORED) {
                    dirs.erase(it);
                    continue;
                }
                const std::filesystem::path dir = it->second;
                if (ev->len == 0) {  // the watched folder itself
                    if (dir != root) mark(dir);
                    continue;
                }
                const std::filesystem::path p = dir / ev->name;
                mark(p);
                if ((ev->mask & IN_ISDIR) && (ev->mask & IN_MOVED_FROM)) forget_tree(p);
                if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
                    struct stat st {};
                    if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) add_tree(p, true, depth_of(p));
                }
            }
        }
    }

    void deliver_settled() {
        const auto now = Clock::now();
        std::vector<std::filesystem::path> out;
        if (overflowed) {
            // Changes were lost: the whole folder is to be read again.
            overflowed = false;
            pending.clear();
            out.push_back(root);
        } else {
            for (auto it = pending.begin(); it != pending.end();) {
                if (now - it->second >= timing.debounce) {
                    out.push_back(it->first);
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (!out.empty()) on_change(std::move(out));  // a std::map gives them sorted and unique
    }

    void run() {
        pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        auto next_check = Clock::now() + timing.tick;
        while (true) {
            // Rounded up: a wait cut down to 0 ms would spin through the last millisecond of each tick.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next_check - Clock::now());
            const int rc = ::poll(fds, 2, static_cast<int>(std::max<std::int64_t>(0, wait.count())));
            if (rc < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) return;
            if (fds[0].revents & POLLIN) read_events();
            if (Clock::now() >= next_check) {
                deliver_settled();
                next_check = Clock::now() + timing.tick;
            }
        }
    }
};

Watcher::Watcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<Watcher>, std::string> Watcher::start(std::filesystem::path root, Callback on_change,
                                                                    WatchTiming timing) {
    auto impl = std::make_unique<Impl>();
    impl->root = std::move(root);
    impl->on_change = std::move(on_change);
    impl->timing = timing;
    impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl->inotify_fd < 0) return std::unexpected(std::string("cannot start watching: ") + std::strerror(errno));
    impl->stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl->stop_fd < 0) return std::unexpected(std::string("cannot start watching: ") + std::strerror(errno));
    struct stat st {};
    if (::stat(impl->root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected("cannot watch " + impl->root.string() + ": not a folder");
    if (const int err = impl->add_tree(impl->root, false, 0); err != 0)
        return std::unexpected("cannot watch " + impl->root.string() + ": " + std::strerror(err));
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<Watcher>(new Watcher(std::move(impl)));
}

bool Watcher::on_its_thread() const { return impl_->thread.get_id() == std::this_thread::get_id(); }

Watcher::~Watcher() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(impl_->stop_fd, &one, sizeof one);
    if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace tavrel::workspace
