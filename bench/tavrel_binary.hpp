#pragma once
// The `tavrel` program a benchmark drives: $TAVREL_BINARY, else the one of this build tree.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrel::bench {

// Says on stderr, under the benchmark's own name, when there is none.
inline std::optional<std::string> tavrel_binary(const char* program) {
    namespace fs = std::filesystem;
    std::string tavrel;
    if (const char* env = std::getenv("TAVREL_BINARY")) tavrel = env;
    else tavrel = (fs::canonical("/proc/self/exe").parent_path().parent_path() / "cli" / "tavrel").string();
    if (!fs::exists(tavrel)) {
        std::fprintf(stderr, "%s: no tavrel program at %s\n", program, tavrel.c_str());
        return std::nullopt;
    }
    return tavrel;
}

}  // namespace tavrel::bench
