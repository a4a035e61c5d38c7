#pragma once
// A fresh, empty folder under the system's temporary folder for one test, removed with
// everything in it when the object goes.
#include <filesystem>
#include <string_view>

namespace tavrel::testsupport {

struct TempDir {
    // The folder is named "<prefix>-XXXXXX" with a unique ending.
    explicit TempDir(std::string_view prefix = "tavrel-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path;
};

// The same folder without the removal, for a fixture that removes it itself.
std::filesystem::path make_temp_dir(std::string_view prefix);

}  // namespace tavrel::testsupport
