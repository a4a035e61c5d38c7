#pragma once
// A workspace in a fresh temporary folder, a secrets store beside it, and a private trash: the
// process's data home points into a temporary folder before anything asks for it, so deleting
// in a test never touches the user's own trash.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "testsupport/temp_dir.hpp"
#include "workspace/store/secrets.hpp"
#include "workspace/store/trash.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::workspace::testing {

struct PrivateDataHome {
    PrivateDataHome() {
        path = testsupport::make_temp_dir("tavrel-data-home");
        ::setenv("XDG_DATA_HOME", path.c_str(), 1);
    }
    ~PrivateDataHome() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};
inline const PrivateDataHome private_data_home;

struct StoreFixture {
    StoreFixture() {
        dir = testsupport::make_temp_dir("tavrel-store");
        ws = Workspace::create(dir / "w", "Shop").value();
        secrets = Secrets::load(dir / "data" / "secrets.json", file_key_source(dir / "data" / "key"));
    }
    ~StoreFixture() { std::filesystem::remove_all(dir); }

    void write(const std::filesystem::path& rel, std::string_view text) const {
        const auto p = ws.root / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }
    std::string read(const std::filesystem::path& rel) const {
        std::ifstream in(ws.root / rel);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::filesystem::path& rel) const { return std::filesystem::exists(ws.root / rel); }
    // Whether an item named `name` lies in the trash (the trash may number a repeated name).
    static bool in_trash(const std::string& name) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(home_trash_dir() / "files", ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string f = it->path().filename().string();
            if (f == name || f.starts_with(std::filesystem::path(name).stem().string() + ".")) return true;
        }
        return false;
    }

    std::filesystem::path dir;
    Workspace ws;
    std::unique_ptr<Secrets> secrets;
};

}  // namespace tavrel::workspace::testing
