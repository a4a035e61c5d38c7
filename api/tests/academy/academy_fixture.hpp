#pragma once
// Test support of the course's tests: the lint's fixture courses on disk, and whether the
// dispatcher serves a method (asked of a scratch core with no workspace open, with null
// parameters, so no method gets far enough to do anything).
#include <stdlib.h>  // setenv

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>
#include <memory>
#include <string>

#include "api/academy/lint.hpp"
#include "api/events/event.hpp"
#include "api/api.hpp"
#include "api/tests/method_fixture.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secret_key.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::academy_testing {

inline std::filesystem::path fixture_course(std::string_view name) {
    return std::filesystem::path(ACADEMY_TEST_COURSES) / name;
}

class MethodProbe {
public:
    bool served(std::string_view method) {
        const std::string name(method);
        if (auto it = seen_.find(name); it != seen_.end()) return it->second;
        boost::asio::io_context io;
        auto fut = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                                         dispatch(fixture_.api, name, nullptr), boost::asio::use_future);
        io.run();
        auto r = fut.get();
        const bool unknown = !r && r.error().message == ApiError::unknown_method(name).message;
        return seen_[name] = !unknown;
    }

private:
    methods_testing::Fixture fixture_;
    std::map<std::string, bool> seen_;
};

}  // namespace tavrel::api::academy_testing

namespace tavrel::api::academy_testing {

using academy::CourseFolder;
using academy::read_course_folder;

// Keeps every "academy" event.
class AcademyEvents final : public EventSink {
public:
    void emit(events::ApiEvent typed) override {
        // Read back from the text the front end receives.
        Json event = Json::parse(events::serialize(typed));
        if (event.value("type", "") != "academy") return;
        std::lock_guard lock(mu_);
        events_.push_back(std::move(event["update"]));
    }
    std::optional<std::string> open_url(const std::string&) override { return "no browser"; }
    std::vector<Json> take() {
        std::lock_guard lock(mu_);
        return std::exchange(events_, {});
    }

private:
    std::mutex mu_;
    std::vector<Json> events_;
};

// An `Api` over a fresh data folder and a course read from a fixture folder, called through the
// rpc entry as the front end calls it.
struct CourseFixture {
    explicit CourseFixture(std::string_view course) {
        auto folder = read_course_folder(fixture_course(course));
        EXPECT_TRUE(folder) << (folder ? "" : folder.error());
        if (folder) files = std::move(*folder);
        start();
    }
    explicit CourseFixture(std::vector<::tavrel::academy::CourseFile> in_memory) {
        files.files = std::move(in_memory);
        start();
    }
    void start() {
        dir = testsupport::make_temp_dir("tavrel-academy");
        // A private data home: a deleted request goes to this folder's trash, never the user's own.
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        events = std::make_shared<AcademyEvents>();
        api = Api::create(dir / "data", events,
                          ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key"), files.files});
    }
    ~CourseFixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ApiResult call(std::string method, Json params = nullptr) {
        boost::asio::io_context io;
        auto fut = boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(io),
                                         rpc(api, std::move(method), std::move(params)), boost::asio::use_future);
        io.run();
        return fut.get();
    }
    Json ok(std::string method, Json params = nullptr) {
        auto r = call(method, std::move(params));
        EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().message);
        return r ? *r : Json();
    }
    std::string error(std::string method, Json params = nullptr) {
        auto r = call(method, std::move(params));
        if (r) return "<ok>";
        return std::string(r.error().code_name()) + ": " + r.error().message;
    }
    std::filesystem::path progress_file() const { return dir / "data" / "academy-progress.json"; }

    CourseFolder files;
    std::filesystem::path dir;
    std::shared_ptr<AcademyEvents> events;
    std::shared_ptr<Api> api;
};

}  // namespace tavrel::api::academy_testing
