#pragma once
// Small builders shared by the rendering tests: a variable scope, a temporary workspace folder.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "testsupport/temp_dir.hpp"
#include "workspace/render/rendered_request.hpp"
#include "workspace/vars/render.hpp"

namespace tavrel::workspace::render::testing {

inline ResolveContext vars(std::initializer_list<std::pair<const std::string, std::string>> values) {
    ResolveContext ctx;
    ctx.layers.push_back(VariableLayer{{values}, false});
    return ctx;
}

inline KeyValue row(std::string key, std::string value, bool enabled = true) {
    return KeyValue{std::move(key), std::move(value), enabled, {}};
}

// A workspace folder in /tmp with a sibling folder outside it, both removed at the end.
class TempWorkspace {
public:
    TempWorkspace() {
        base_ = testsupport::make_temp_dir("tavrel-render");
        std::filesystem::create_directories(base_ / "ws");
        std::filesystem::create_directories(base_ / "outside");
    }
    ~TempWorkspace() { std::filesystem::remove_all(base_); }
    TempWorkspace(const TempWorkspace&) = delete;
    TempWorkspace& operator=(const TempWorkspace&) = delete;

    std::filesystem::path root() const { return base_ / "ws"; }
    std::filesystem::path outside() const { return base_ / "outside"; }

    static void write(const std::filesystem::path& p, std::string_view bytes) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream out(p, std::ios::binary);
        out << bytes;
    }

    RenderInputs inputs(bool allow_outside = false) const {
        RenderInputs in;
        in.root = root();
        in.allow_outside_files = allow_outside;
        return in;
    }

private:
    std::filesystem::path base_;
};

}  // namespace tavrel::workspace::render::testing
