#pragma once
// Entries of a folder that are neither files nor folders: a named pipe, a Unix socket left by a
// server, a device. Made for real in the test's folder; a device only where the test may make one.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrel::workspace::testing {

inline bool make_fifo(const std::filesystem::path& p) { return ::mkfifo(p.c_str(), 0600) == 0; }

// A socket file bound at `p` (the descriptor closed, the file left, as a server that ended leaves it).
inline bool make_socket_file(const std::filesystem::path& p) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (p.native().size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, p.c_str(), p.native().size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return bound;
}

// The null device's twin at `p`; false where the process may not make devices.
inline bool make_char_device(const std::filesystem::path& p) {
    return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

// Makes a pipe, a socket and (where allowed) a device named `<stem>.yaml` for each kind in
// `folder`; gives the names made.
inline std::vector<std::string> make_special_files(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::vector<std::string> made;
    if (make_fifo(folder / "pipe.yaml")) made.push_back("pipe.yaml");
    if (make_socket_file(folder / "sock.yaml")) made.push_back("sock.yaml");
    if (make_char_device(folder / "device.yaml")) made.push_back("device.yaml");
    return made;
}

}  // namespace tavrel::workspace::testing
