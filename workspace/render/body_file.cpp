#include "workspace/render/body_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/text/trim.hpp"
#include "workspace/render/limits.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace::render {
namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string quoted(const fs::path& p) { return "'" + display_path(p) + "'"; }

WorkspaceError too_large(const fs::path& p) {
    return WorkspaceError::invalid_input("Body file " + quoted(p) + " is larger than 100 MB");
}

WorkspaceError outside_error(const fs::path& p) {
    return WorkspaceError::invalid_input(
        "Body file " + quoted(p) +
        " is outside the workspace folder. Move it into the workspace, or allow files outside the workspace in "
        "Settings \u2192 Data & privacy.");
}

// Component-wise: /ws/a is inside /ws, /ws2/a is not.
bool lies_inside(const fs::path& file, const fs::path& folder) {
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f) {
        if (d->empty() && std::next(d) == folder.end()) break;  // a trailing separator
        if (f == file.end() || *f != *d) return false;
    }
    return true;
}

bool inside_workspace(const fs::path& file, const fs::path& root) {
    std::error_code ec;
    const auto canonical_root = fs::canonical(root, ec);
    if (ec) return false;
    const auto canonical_file = fs::canonical(file, ec);
    if (ec) return false;
    return lies_inside(canonical_file, canonical_root);
}

// The first name of `file` below `root` (of the whole path when it lies elsewhere) that starts
// with ".", or none.
std::optional<std::string> hidden_name_below(const fs::path& file, const fs::path& root) {
    auto f = file.begin();
    if (lies_inside(file, root))
        for (auto d = root.begin(); d != root.end() && f != file.end(); ++d, ++f)
            if (d->empty() && std::next(d) == root.end()) break;
    for (; f != file.end(); ++f) {
        const auto name = f->string();
        if (name.starts_with('.') && name != "." && name != "..") return name;
    }
    return std::nullopt;
}

WorkspaceError hidden_error(const fs::path& p, std::string_view name) {
    return WorkspaceError::invalid_input("Body file " + quoted(p) + ": \"" + std::string(name) +
                                         "\" starts with \".\": agents can't read hidden files or folders");
}

// Where the open file really is, as the kernel resolved it; none where /proc is not mounted.
std::optional<fs::path> opened_path(int fd) {
    std::error_code ec;
    auto p = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd), ec);
    if (ec) return std::nullopt;
    return p;
}

}  // namespace

WsResult<BodyFile> read_body_file(std::string_view path_text, const RenderInputs& inputs) {
    const auto trimmed = text::trim(path_text);
    if (trimmed.empty()) return ws_error(WorkspaceError::invalid_input("No file selected for the request body"));
    const fs::path path = trimmed.starts_with('/') ? fs::path(trimmed) : inputs.root / fs::path(trimmed);

    // The path's own metadata, symbolic links followed: a link names the file it points to.
    struct stat checked {};
    if (::stat(path.c_str(), &checked) != 0)
        return ws_error(WorkspaceError::from_io("Body file " + quoted(path), errno));
    if (!inputs.allow_outside_files && !inside_workspace(path, inputs.root)) return ws_error(outside_error(path));
    if (!inputs.hidden_files) {
        // The path as given, then where its links lead.
        if (auto name = hidden_name_below(path.lexically_normal(), inputs.root.lexically_normal()))
            return ws_error(hidden_error(path, *name));
        std::error_code ec;
        const auto canonical_root = fs::canonical(inputs.root, ec);
        const auto canonical_file = fs::canonical(path, ec);
        if (ec) return ws_error(WorkspaceError::from_io("Body file " + quoted(path), ec.value()));
        if (auto name = hidden_name_below(canonical_file, canonical_root)) return ws_error(hidden_error(path, *name));
    }
    if (!S_ISREG(checked.st_mode))
        return ws_error(WorkspaceError::invalid_input("Body file " + quoted(path) + " is not a regular file"));
    if (static_cast<std::uint64_t>(checked.st_size) > body_file_limit) return ws_error(too_large(path));

    // O_NONBLOCK: should a FIFO take the file's place after the checks, opening it does not hang.
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (f.fd < 0) return ws_error(WorkspaceError::from_io("Could not read " + quoted(path), errno));
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) return ws_error(WorkspaceError::from_io("Could not read " + quoted(path), errno));
    // The file opened must be the file checked above.
    if (!S_ISREG(st.st_mode) || st.st_dev != checked.st_dev || st.st_ino != checked.st_ino)
        return ws_error(
            WorkspaceError::invalid_input("Body file " + quoted(path) + " changed while it was being read"));
    // A link or a folder on the way may have been swapped since the check above; what counts is
    // the file actually opened.
    if (!inputs.allow_outside_files) {
        std::error_code ec;
        const auto canonical_root = fs::canonical(inputs.root, ec);
        if (const auto real = opened_path(f.fd); real && (ec || !lies_inside(*real, canonical_root)))
            return ws_error(outside_error(path));
    }
    if (!inputs.hidden_files) {
        std::error_code ec;
        const auto canonical_root = fs::canonical(inputs.root, ec);
        if (const auto real = opened_path(f.fd); real && !ec)
            if (auto name = hidden_name_below(*real, canonical_root)) return ws_error(hidden_error(path, *name));
    }

    BodyFile out;
    out.bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), body_file_limit) + 1);
    std::size_t got = 0;
    while (true) {
        if (got == out.bytes.size()) {
            if (got > body_file_limit) return ws_error(too_large(path));
            out.bytes.resize(std::min(out.bytes.size() * 2 + 4096, body_file_limit + 1));
        }
        const auto n = ::read(f.fd, out.bytes.data() + got, out.bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ws_error(WorkspaceError::from_io("Could not read " + quoted(path), errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > body_file_limit) return ws_error(too_large(path));
    out.bytes.resize(got);
    const auto name = path.filename();
    out.name = name.empty() ? "file" : display_path(name);
    return out;
}

}  // namespace tavrel::workspace::render
