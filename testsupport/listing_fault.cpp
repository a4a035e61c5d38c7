#include "testsupport/listing_fault.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace {

std::atomic<ino_t> armed_inode{0};
std::atomic<int> entries_left{0};

using Readdir = dirent* (*)(DIR*);

Readdir real_readdir() {
    static const auto real = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    return real;
}

}  // namespace

extern "C" dirent* readdir(DIR* dir) {
    if (const auto ino = armed_inode.load(); ino != 0) {
        struct stat st {};
        if (::fstat(::dirfd(dir), &st) == 0 && st.st_ino == ino && entries_left-- <= 0) {
            errno = EIO;
            return nullptr;
        }
    }
    return real_readdir()(dir);
}

namespace tavrel::testsupport {

ArmedListing::ArmedListing(const std::filesystem::path& folder, int entries) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) throw std::runtime_error("no folder to arm: " + folder.string());
    entries_left = entries;
    armed_inode = st.st_ino;
}

ArmedListing::~ArmedListing() { armed_inode = 0; }

}  // namespace tavrel::testsupport
