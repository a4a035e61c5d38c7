// The updater's download and verification of a 150 MB package from a local nginx (one check in
// automatic mode: the manifest, its signature's checks, the download through the engine's HTTP
// client, the package verified before it is kept) against curl downloading the same file plus
// `minisign -V` on it. Alternating, best of three each; prints both times and the ratio
// updater / (curl + minisign) (goal: at most 1.2x). Needs nginx, curl and minisign.
#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "app/update/updater.hpp"
#include "bench/ratio_reporter.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/base64.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace fs = std::filesystem;
using namespace tavrel;

namespace {

constexpr std::size_t package_bytes = 150'000'000;
constexpr int rounds = 3;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

int sh(const std::string& command) { return std::system(command.c_str()); }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One check that finds the release, downloads and verifies it; the time, or none when the package
// did not end up ready.
std::optional<double> updater_round(core::Runtime& rt, const std::string& manifest, const fs::path& pub,
                                    const fs::path& appimage) {
    app::update::UpdaterConfig c;
    c.current_version = "0.5.1";
    c.pubkey = core::text::base64_encode(slurp(pub));
    c.override_url = manifest;
    c.appimage = appimage;
    c.download_page = "https://example.invalid/releases";
    app::update::UpdaterHooks h;
    h.mode = [] { return app::update::UpdateMode::automatic; };
    app::update::Updater u(std::move(c), std::move(h));
    const auto start = std::chrono::steady_clock::now();
    boost::asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt.io()), u.check(false), boost::asio::use_future)
        .get();
    const double took = seconds_since(start);
    const auto status = u.status_snapshot();
    if (status["state"] != "ready") {
        std::printf("update download: the package is not ready: %s\n", status.dump().c_str());
        return std::nullopt;
    }
    return took;
}

std::optional<double> reference_round(const std::string& url, const fs::path& pub, const fs::path& sig,
                                      const fs::path& out) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = sh(fmt::format("curl -sf -o {0} {1} && minisign -V -q -p {2} -m {0} -x {3}", out.string(), url,
                                  pub.string(), sig.string()));
    const double took = seconds_since(start);
    fs::remove(out);
    if (rc != 0) {
        std::printf("update download: curl + minisign failed (%d)\n", rc);
        return std::nullopt;
    }
    return took;
}

}  // namespace

int main() {
    for (const char* tool : {"minisign", "curl", "/usr/sbin/nginx"}) {
        if (sh(fmt::format("command -v {} >/dev/null 2>&1", tool)) != 0) {
            std::printf("update download: %s is missing (scripts/bootstrap installs it); skipped\n", tool);
            return 0;
        }
    }
    const fs::path dir = testsupport::make_temp_dir("tavrel-update-bench");
    fs::permissions(dir, fs::perms::all, fs::perm_options::add);
    const fs::path www = dir / "www";
    fs::create_directories(www);
    const fs::path package = www / "tavrel-0.6.0.AppImage";
    {
        std::mt19937_64 rng(42);
        std::string bytes(package_bytes, '\0');
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const auto v = rng();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        std::ofstream(package, std::ios::binary) << bytes;
    }
    const fs::path pub = dir / "release.pub", sec = dir / "release.key", sig = dir / "package.minisig";
    if (sh(fmt::format("minisign -G -W -f -p {} -s {} >/dev/null 2>&1", pub.string(), sec.string())) != 0 ||
        sh(fmt::format("minisign -S -s {} -m {} -x {} -t 'file:tavrel-0.6.0.AppImage version:0.6.0' >/dev/null 2>&1",
                       sec.string(), package.string(), sig.string())) != 0) {
        std::printf("update download: minisign could not make the key or the signature\n");
        fs::remove_all(dir);
        return 1;
    }
    const auto port = testsupport::free_port();
    const std::string base = fmt::format("http://127.0.0.1:{}", port);
    const std::string package_url = base + "/tavrel-0.6.0.AppImage";
    {
        Json m = {{"version", "0.6.0"},
                  {"platforms",
                   {{"linux-x86_64", {{"url", package_url}, {"signature", core::text::base64_encode(slurp(sig))}}}}}};
        std::ofstream(www / "latest.json") << m.dump();
    }
    const fs::path appimage = dir / "app" / "Tavrel.AppImage";
    fs::create_directories(appimage.parent_path());
    std::ofstream(appimage) << "the running version";
    fs::permissions(appimage, fs::perms(0755));

    testsupport::write_nginx_conf(dir, fmt::format(R"(
  sendfile on;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{1};
    root {0};
  }})",
                                                   www.string(), port));
    auto nginx = testsupport::start_nginx(dir);
    int status = 0;
    if (!testsupport::wait_for_port(port)) {
        std::printf("update download: nginx did not start\n");
        status = 1;
    } else {
        core::Runtime rt(2, 1);
        double best_updater = 1e9, best_reference = 1e9;
        bool measured = true;
        for (int i = 0; i < rounds && measured; ++i) {
            const auto a = updater_round(rt, base + "/latest.json", pub, appimage);
            const auto b = reference_round(package_url, pub, sig, dir / "curl.out");
            measured = a && b;
            if (a) best_updater = std::min(best_updater, *a);
            if (b) best_reference = std::min(best_reference, *b);
        }
        if (measured) {
            std::printf(
                "150 MB package: updater check, download and verification %.0f ms; curl + minisign -V %.0f ms\n",
                best_updater * 1e3, best_reference * 1e3);
            bench::print_figure("150 MB download and verify, updater / (curl + minisign)",
                                best_updater / best_reference, bench::Goal::at_most, 1.2);
        } else {
            status = 1;
        }
    }
    nginx.stop();
    fs::remove_all(dir);
    return status;
}
