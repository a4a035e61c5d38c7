#pragma once
// Test support of the running lab: an `Api` over a fresh data folder and a course held in memory,
// called through the rpc entry on a runtime that keeps running between calls (lab servers, the
// lab ticker and the follow-up check passes live there), with the practice workspace open. A lab
// is started through the rpc entry, as the front end starts it.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdlib.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "academy/course_files.hpp"
#include "api/academy/check_pass.hpp"
#include "api/academy/lab_state.hpp"
#include "api/academy/state.hpp"
#include "api/api.hpp"
#include "api/tests/academy/academy_fixture.hpp"
#include "core/runtime/runtime.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"
#include "testsupport/wait.hpp"
#include "workspace/store/secret_key.hpp"
#include "api/tests/academy/rpc_calls.hpp"

namespace tavrel::api::academy_testing {

// A one-unit course: the unit file and the given lessons (front matter and body).
struct MemoryCourse {
    std::vector<std::pair<std::string, std::string>> texts;
    std::vector<::tavrel::academy::CourseFile> files() const {
        std::vector<::tavrel::academy::CourseFile> out;
        for (const auto& [p, t] : texts) out.push_back({p, t});
        return out;
    }
};

inline std::string quiz_yaml() {
    return "quiz:\n"
           "  - question: One?\n    options: [a, b, c]\n    answer: 0\n    explain: Because a.\n"
           "  - question: Two?\n    options: [a, b, c]\n    answer: 1\n    explain: Because b.\n"
           "  - question: Three?\n    options: [a, b, c]\n    answer: 2\n    explain: Because c.\n";
}

// `labs`: (lesson id, the YAML of its "lab" value indented by two spaces).
inline MemoryCourse course_with_labs(const std::vector<std::pair<std::string, std::string>>& labs) {
    MemoryCourse c;
    c.texts.push_back({"00-start/unit.yaml",
                       "id: start\ntitle: Start\nsummary: The start.\ncolor: \"#4A90C2\"\nimage: start\n"
                       "badge: {id: starter, name: Starter, description: Finish the first unit.}\n"});
    int n = 1;
    for (const auto& [id, lab] : labs) {
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "%02d", n++);
        c.texts.push_back({"00-start/" + std::string(prefix) + "-" + id + ".md",
                           "---\nid: " + id + "\ntitle: " + id + "\nsummary: A lab.\nminutes: 3\nlab:\n" + lab +
                               quiz_yaml() + "---\n## Do it\n\nDo the lab.\n"});
    }
    return c;
}

struct CheckFixture : rpc_testing::RpcCalls<CheckFixture> {
    // Over the course shipped with the program.
    CheckFixture() : CheckFixture(std::nullopt) {}
    // `data` names the application data folder inside the temporary folder.
    explicit CheckFixture(std::optional<MemoryCourse> course, const std::string& data = "data")
        : runtime(2, 2), memory(course.value_or(MemoryCourse{})) {
        files = memory.files();
        dir = testsupport::make_temp_dir("tavrel-labchecks");
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        events = std::make_shared<AcademyEvents>();
        ApiOptions options{workspace::file_key_source(dir / data / "secrets.key"), std::nullopt};
        if (course) options.course_files = std::span<const ::tavrel::academy::CourseFile>(files);
        api = Api::create(dir / data, events, options);
        root = ok("academy.workspace")["path"].get<std::string>();
        ok("workspace.open", Json{{"path", root.string()}});
    }
    ~CheckFixture() {
        call("academy.stopLab");
        api.reset();
        runtime.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Saves and starts a server in the practice workspace; its run record.
    Json start_server(Json def) {
        const std::string id = ok("server.create", Json{{"server", def}});
        auto started = ok("server.start", Json{{"id", id}, {"server", ok("server.read", Json{{"id", id}})}});
        started["serverId"] = id;
        return started;
    }

    // Starts the lesson's lab through the rpc entry; its view.
    Json start_lab(const std::string& lesson) { return ok("academy.startLab", Json{{"id", lesson}}); }
    // A secret value of the running lab.
    std::string secret(const std::string& name) {
        return api->academy().lab().with_slot([&](std::optional<academy::ActiveLab>& lab) -> std::string {
            if (!lab) return "<no lab>";
            auto it = lab->secrets.find(name);
            return it == lab->secrets.end() ? "<none>" : it->second;
        });
    }

    Json lab() { return ok("academy.lab"); }
    std::vector<bool> done() {
        std::vector<bool> out;
        const auto view = lab();
        if (!view.is_object()) return out;
        for (const auto& s : view["steps"]) out.push_back(s["done"].get<bool>());
        return out;
    }
    bool step_done(std::size_t i) {
        const auto d = done();
        return i < d.size() && d[i];
    }
    // Polls (up to 60 s) until `f` holds; whether it did.
    static bool eventually(const std::function<bool()>& f) {
        return testsupport::eventually(f, std::chrono::seconds(60), std::chrono::milliseconds(20));
    }
    std::size_t logged() { return api->academy().lab().call_log.size(); }

    core::Runtime runtime;
    MemoryCourse memory;
    std::vector<::tavrel::academy::CourseFile> files;
    std::filesystem::path dir;
    std::filesystem::path root;
    std::shared_ptr<AcademyEvents> events;
    std::shared_ptr<Api> api;
};

inline Json http_def(std::string name, Json routes) {
    return Json{{"name", std::move(name)},
                {"kind", "http"},
                {"host", "127.0.0.1"},
                {"port", 0},
                {"http", {{"routes", std::move(routes)}}}};
}

// What a client's command line printed, run through the shared shell runner (killed whole past a
// minute).
inline std::string shell(const std::string& command) {
    auto r = testsupport::run_shell(command, std::chrono::seconds(60));
    EXPECT_FALSE(r.timed_out) << "ran out of time: " << command;
    return std::move(r.out);
}

}  // namespace tavrel::api::academy_testing
