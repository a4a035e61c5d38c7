#pragma once
// Test support of the course's tests: the lint's fixture courses on disk, and whether the
// dispatcher serves a method (asked of a scratch core with no workspace open, with null
// parameters, so no method gets far enough to do anything).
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
#include "api/api.hpp"
#include "api/tests/method_fixture.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secret_key.hpp"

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
        auto fut = boost::asio::co_spawn(io, dispatch(fixture_.api, name, nullptr), boost::asio::use_future);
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
