#pragma once
// The source tree a benchmark's peers live in, from its own file name: the compiler may name the
// file relative to the build folder (ccache's base_dir, Ninja's relative paths), and the build
// folder holds the benchmark programs in its bench/ folder.
#include <filesystem>

namespace tavrel::bench {

inline std::filesystem::path source_tree(const char* this_file) {
    namespace fs = std::filesystem;
    fs::path file(this_file);
    if (file.is_relative()) file = fs::canonical("/proc/self/exe").parent_path().parent_path() / file;
    return file.lexically_normal().parent_path().parent_path();
}

}  // namespace tavrel::bench
