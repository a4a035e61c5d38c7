#include "testsupport/temp_dir.hpp"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace tavrel::testsupport {

std::filesystem::path make_temp_dir(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::filesystem::filesystem_error("mkdtemp", pattern, std::error_code(errno, std::generic_category()));
    return pattern;
}

TempDir::TempDir(std::string_view prefix) : path(make_temp_dir(prefix)) {}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

}  // namespace tavrel::testsupport
