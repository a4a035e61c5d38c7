#pragma once
// A fresh data folder and an `Api` over it, called through the rpc entry only, as the front end
// calls it.
#include <gtest/gtest.h>
#include <stdlib.h>  // setenv

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "api/api.hpp"
#include "testsupport/temp_dir.hpp"

#include <chrono>
#include <thread>
#include "workspace/store/fsutil.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::methods_testing {

struct Fixture {
    Fixture() {
        dir = testsupport::make_temp_dir("tavrel-methods");
        ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
        api = make();
    }
    // A worker of a test's last call may still finish a write (a history row, a kept value) while
    // the folder goes: the removal is tried again rather than ending the test program.
    ~Fixture() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
            if (!ec) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::shared_ptr<Api> make() {
        return Api::create(dir / "data", std::make_shared<HeadlessSink>(),
                           ApiOptions{workspace::file_key_source(dir / "data" / "secrets.key")});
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
    std::string slurp(const std::filesystem::path& p) { return workspace::read_text_file(p).value_or("<none>"); }
    std::filesystem::path dir;
    std::shared_ptr<Api> api;
};

inline Json req(std::string name) { return Json{{"name", name}, {"url", "https://api.test/" + name}}; }

}  // namespace tavrel::api::methods_testing
