#pragma once
// Test support of the running lab: an `Api` over a fresh data folder and a course held in memory,
// called through the rpc entry on a runtime that keeps running between calls (lab servers, the
// lab ticker and the follow-up check passes live there), with the practice workspace open. A lab
// is put in place as the lab start leaves it: its servers saved as "Lab · " servers and running,
// its variables and secrets set, the call log empty, the flag set.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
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
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secret_key.hpp"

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

struct LabFixture {
    explicit LabFixture(MemoryCourse course) : runtime(2, 2), memory(std::move(course)) {
        files = memory.files();
        dir = testsupport::make_temp_dir("tavrel-labchecks");
        events = std::make_shared<AcademyEvents>();
        api = Api::create(dir / "data", events, ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key"), files});
        root = ok("academy.workspace")["path"].get<std::string>();
        ok("workspace.open", Json{{"path", root.string()}});
    }
    ~LabFixture() {
        call("academy.stopLab");
        api.reset();
        runtime.stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ApiResult call(std::string method, Json params = nullptr) {
        auto fut = boost::asio::co_spawn(runtime.io(), rpc(api, std::move(method), std::move(params)), boost::asio::use_future);
        return fut.get();
    }
    Json ok(std::string method, Json params = nullptr) {
        auto r = call(method, std::move(params));
        EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().code + " " + r.error().message);
        return r ? *r : Json();
    }
    std::string error(std::string method, Json params = nullptr) {
        auto r = call(method, std::move(params));
        if (r) return "<ok " + r->dump() + ">";
        return r.error().code + ": " + r.error().message;
    }

    // Saves and starts a server in the practice workspace; its run record.
    Json start_server(Json def) {
        const std::string id = ok("server.create", Json{{"server", def}});
        auto started = ok("server.start", Json{{"id", id}, {"server", ok("server.read", Json{{"id", id}})}});
        started["serverId"] = id;
        return started;
    }

    // The lab of `lesson` as a start leaves it; `servers`: lab server key -> definition.
    void put_lab(const std::string& lesson, const std::vector<std::pair<std::string, Json>>& servers = {},
                 academy::LabSecrets secrets = {}, academy::LabVars extra_vars = {}) {
        using namespace academy;
        ActiveLab lab;
        lab.lesson_id = lesson;
        lab.secrets = std::move(secrets);
        for (const auto& [key, def] : servers) {
            auto d = def;
            d["name"] = "Lab \xC2\xB7 " + def.value("name", key);
            auto run = start_server(d);
            LabServer s{key, run["serverId"], run["runId"], d["name"], run["url"]};
            lab.vars.push_back({key, s.url});
            lab.vars.push_back({key + "_port", std::to_string(run["port"].get<int>())});
            lab.vars.push_back({key + "_host", "127.0.0.1:" + std::to_string(run["port"].get<int>())});
            lab.servers.push_back(std::move(s));
        }
        for (auto& v : extra_vars) lab.vars.push_back(std::move(v));
        auto l = api->academy().find_lesson(lesson);
        ASSERT_TRUE(l && (*l)->lab);
        lab.steps.resize((*l)->lab->steps.size());
        auto& state = api->academy().lab();
        lab.generation = ++state.generation;
        const auto cancel = lab.cancel;
        lab.started_at = academy::now_unix_ms();
        state.with_slot([&](std::optional<ActiveLab>& slot) { slot = std::move(lab); });
        state.call_log.clear();
        state.running.store(true);
        boost::asio::co_spawn(runtime.io(), academy::spawn_lab_ticker(api, cancel), boost::asio::use_future).get();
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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (f()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return f();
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
    return Json{{"name", std::move(name)}, {"kind", "http"}, {"host", "127.0.0.1"}, {"port", 0},
                {"http", {{"routes", std::move(routes)}}}};
}

inline std::string shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace tavrel::api::academy_testing
