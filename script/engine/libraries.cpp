#include "script/engine/libraries.hpp"

#include <zlib.h>

#include <cstring>

// The built-in library texts, deflated: script/libraries/libraries.bin, made by bundle.mjs.
asm(".section .rodata\n"
    ".balign 16\n"
    ".global tavrel_script_libraries_begin\n"
    "tavrel_script_libraries_begin:\n"
    ".incbin \"" TAVREL_SCRIPT_LIBRARIES_BIN
    "\"\n"
    ".global tavrel_script_libraries_end\n"
    "tavrel_script_libraries_end:\n"
    ".previous\n");

extern "C" const unsigned char tavrel_script_libraries_begin[];
extern "C" const unsigned char tavrel_script_libraries_end[];

namespace tavrel::script::engine {

namespace {

std::uint64_t read_le(const unsigned char* p, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::expected<std::vector<LibraryText>, std::string> library_texts() {
    const auto* begin = tavrel_script_libraries_begin;
    const auto size = static_cast<std::size_t>(tavrel_script_libraries_end - begin);
    if (size < 8) return std::unexpected("the library texts are missing");
    const auto raw_size = read_le(begin, 8);
    std::string raw(raw_size, '\0');
    uLongf got = raw_size;
    if (::uncompress(reinterpret_cast<Bytef*>(raw.data()), &got, begin + 8, size - 8) != Z_OK || got != raw_size)
        return std::unexpected("the library texts are damaged");
    std::vector<LibraryText> out;
    const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
    const auto* end = p + raw.size();
    auto take = [&](std::string& s) {
        if (end - p < 4) return false;
        const auto n = read_le(p, 4);
        p += 4;
        if (static_cast<std::uint64_t>(end - p) < n) return false;
        s.assign(reinterpret_cast<const char*>(p), n);
        p += n;
        return true;
    };
    if (end - p < 4) return std::unexpected("the library texts are damaged");
    const auto count = read_le(p, 4);
    p += 4;
    for (std::uint64_t i = 0; i < count; ++i) {
        LibraryText lib;
        if (!take(lib.name) || !take(lib.text)) return std::unexpected("the library texts are damaged");
        out.push_back(std::move(lib));
    }
    return out;
}

}  // namespace tavrel::script::engine
