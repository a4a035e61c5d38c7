#pragma once
// What the tests of the HTTP client and its neighbours share around their peers: real servers
// started as child processes (nginx, nghttpd, tinyproxy, openssl s_server) on free loopback
// ports, certificates made with `openssl req`, and a helper that runs a task to its end. The
// scripted in-process HTTP peer is testsupport's recording one (testsupport/recording_http.hpp).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/task.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/recording_http.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::engine::http::testing {

namespace fs = std::filesystem;
namespace asio = boost::asio;

template <class T>
T run_task(core::Runtime& rt, core::Task<T> task) {
    auto fut = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), std::move(task), asio::use_future);
    return fut.get();
}

using testsupport::Child;
using testsupport::free_port;
using testsupport::wait_for_port;

// Readable by all, as peers that drop to another user must read their files.
inline fs::path temp_dir(const std::string& name) {
    auto p = testsupport::make_temp_dir("tavrel-" + name);
    fs::permissions(p, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
    return p;
}

// A program the machine must have; a missing one fails the test loudly.
inline std::string need_program(const std::string& name) {
    if (auto p = testsupport::find_program(name); !p.empty()) return p;
    ADD_FAILURE() << "the test peer '" << name << "' is not installed (see scripts/bootstrap)";
    return {};
}

// Runs `cmd` through the shared shell runner (its own process group, a time-out), output dropped;
// its exit status, -1 when it ran out of time or a signal ended it.
inline int shell(const std::string& cmd) { return testsupport::run_shell(cmd + " >/dev/null 2>&1").status; }

// A certificate and key for `cn` with the given subjectAltName, valid for `days` (negative:
// already expired, made with -not_after in the past).
struct CertFiles {
    fs::path cert, key;
};
inline CertFiles make_cert(const fs::path& dir, const std::string& name, const std::string& cn, const std::string& san,
                           const std::string& validity = "-days 2") {
    CertFiles f{dir / (name + ".pem"), dir / (name + ".key")};
    const auto cmd = fmt::format(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {} -out {} -subj /CN={} "
        "-addext subjectAltName={} {}",
        f.key.string(), f.cert.string(), cn, san, validity);
    EXPECT_EQ(shell(cmd), 0) << cmd;
    return f;
}

}  // namespace tavrel::engine::http::testing
