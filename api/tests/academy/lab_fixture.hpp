#pragma once
// Test support of the running lab: an `Api` over a fresh data folder and a course given as text,
// called through the rpc entry on a runtime that keeps running between calls (the lab's servers,
// the practice servers and the lab ticker live there), its "academy" events kept; and `run`,
// which starts a real client program (curl, dig) and gives its output.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "academy/course_files.hpp"
#include "api/api.hpp"
#include "api/tests/academy/academy_fixture.hpp"
#include "core/runtime/runtime.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/wait.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/secret_key.hpp"
#include "api/tests/academy/rpc_calls.hpp"

namespace tavrel::api::academy_testing {

struct Output {
    int status = -1;
    std::string text;
};

// Runs a client's command line through the shared shell runner: its own process group, killed
// whole past a minute.
inline Output run(const std::string& command) {
    auto r = testsupport::run_shell(command, std::chrono::seconds(60));
    EXPECT_FALSE(r.timed_out) << "ran out of time: " << command;
    return Output{r.status, std::move(r.out)};
}

// Waits up to 60 s for `f` to hold (a server gone, a file written: nothing announces them);
// whether it did.
inline bool eventually(const std::function<bool()>& f) {
    return testsupport::eventually(f, std::chrono::seconds(60), std::chrono::milliseconds(25));
}

// A course made of (path, text) pairs that the fixture keeps alive.
struct CourseTexts {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<::tavrel::academy::CourseFile> files() const {
        std::vector<::tavrel::academy::CourseFile> out;
        for (const auto& [p, t] : texts) out.push_back({p, t});
        return out;
    }
};

struct LabFixture : rpc_testing::RpcCalls<LabFixture> {
    // `data` given: a second core over the data folder of an earlier one.
    explicit LabFixture(CourseTexts course, std::optional<std::filesystem::path> data = std::nullopt)
        : runtime(2, 2), texts(std::move(course)), files(texts.files()) {
        if (data) {
            dir = data->parent_path();
            owns_dir = false;
        } else {
            dir = testsupport::make_temp_dir("tavrel-lab");
        }
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        events = std::make_shared<AcademyEvents>();
        api = Api::create(dir / "data", events,
                          ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key"),
                                     std::span<const ::tavrel::academy::CourseFile>(files)});
    }
    ~LabFixture() {
        api.reset();  // stops what still runs
        runtime.stop();
        if (!owns_dir) return;
        // A server's last writes may still land in the folder while it goes: removed once they end.
        testsupport::eventually(
            [&] {
                std::error_code ec;
                std::filesystem::remove_all(dir, ec);
                return !ec;
            },
            std::chrono::seconds(1), std::chrono::milliseconds(20));
    }
    std::filesystem::path data() const { return dir / "data"; }
    std::filesystem::path bootcamp() const { return dir / "data" / "bootcamp"; }
    std::filesystem::path lab_servers_file() const { return dir / "data" / "academy-lab-servers.json"; }
    // The practice workspace made and opened, as the front end does before a lab.
    void open_bootcamp() {
        const auto path = ok("academy.workspace")["path"].get<std::string>();
        ok("workspace.open", Json{{"path", path}});
    }
    std::string slurp(const std::filesystem::path& p) const { return workspace::read_text_file(p).value_or("<none>"); }
    // The value of the first lab variable of that name in a lab view.
    static std::string var(const Json& view, std::string_view key) {
        for (const auto& v : view["vars"])
            if (v["key"] == key) return v["value"];
        return "<none>";
    }
    // The saved servers of the open workspace.
    Json servers() { return ok("server.list"); }

    core::Runtime runtime;
    CourseTexts texts;
    std::vector<::tavrel::academy::CourseFile> files;
    std::filesystem::path dir;
    bool owns_dir = true;
    std::shared_ptr<AcademyEvents> events;
    std::shared_ptr<Api> api;
};

}  // namespace tavrel::api::academy_testing
