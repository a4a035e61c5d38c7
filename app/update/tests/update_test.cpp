#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "app/update/minisign.hpp"
#include "app/update/release.hpp"
#include "app/update/updater.hpp"
#include "core/json/text_reader.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/base64.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "core/url/url.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::app::update {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

int sh(const std::string& command) { return std::system(command.c_str()); }

// The log lines written while it lives ("target: message").
class LogLines {
public:
    LogLines() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
        auto logger = std::make_shared<spdlog::logger>("capture", sink_);
        logger->set_level(spdlog::level::trace);
        spdlog::set_default_logger(std::move(logger));
    }
    ~LogLines() { spdlog::set_default_logger(previous_); }
    std::vector<std::string> starting_with(const std::string& prefix) {
        std::lock_guard lock(sink_->mutex);
        std::vector<std::string> out;
        for (const auto& l : sink_->lines)
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }

private:
    struct Sink final : spdlog::sinks::base_sink<std::mutex> {
        std::vector<std::string> lines;
        std::mutex mutex;
        void sink_it_(const spdlog::details::log_msg& msg) override {
            std::lock_guard lock(mutex);
            lines.emplace_back(msg.payload.data(), msg.payload.size());
        }
        void flush_() override {}
    };
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

struct KeyPair {
    fs::path pub, sec;
};

KeyPair make_key(const fs::path& dir, const std::string& name) {
    KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
    EXPECT_EQ(sh("minisign -G -W -f -p " + k.pub.string() + " -s " + k.sec.string() + " >/dev/null 2>&1"), 0);
    return k;
}

// The package's signature file, signed with `key` and the given trusted comment; `legacy` signs
// the file itself ("Ed") instead of its digest ("ED").
std::string sign(const KeyPair& key, const fs::path& file, const std::string& comment, bool legacy = false) {
    const auto sig = file.string() + ".minisig";
    EXPECT_EQ(sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + key.sec.string() + " -m " + file.string() +
                 " -x " + sig + " -t '" + comment + "' >/dev/null 2>&1"),
              0);
    return slurp(sig);
}

// Bytes that no two runs of the same length share a pattern with at any offset that matters.
std::string package_bytes(std::size_t n) {
    std::string out(n, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (auto& c : out) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    return out;
}

TEST(Minisign, VerifiesWhatMinisignSignedAndNothingElse) {
    testsupport::TempDir dir;
    const auto key = make_key(dir.path, "k");
    const auto other = make_key(dir.path, "o");
    put(dir.path / "f", "payload bytes");
    const std::string sig_text = sign(key, dir.path / "f", "file:f version:1.0.0");
    auto pk = parse_minisign_key(core::text::base64_encode(slurp(key.pub)));  // as the build carries it
    auto pk_file = parse_minisign_key(slurp(key.pub));
    auto pk_other = parse_minisign_key(slurp(other.pub));
    auto sig = parse_minisign_signature(core::text::base64_encode(sig_text));
    ASSERT_TRUE(pk && pk_file && pk_other && sig);
    EXPECT_EQ(sig->trusted_comment, "file:f version:1.0.0");
    EXPECT_TRUE(verify_minisign(*pk, *sig, "payload bytes"));
    EXPECT_TRUE(verify_minisign(*pk_file, *sig, "payload bytes"));
    EXPECT_FALSE(verify_minisign(*pk, *sig, "payload byteS"));
    EXPECT_FALSE(verify_minisign(*pk_other, *sig, "payload bytes"));
    auto edited = *sig;
    edited.trusted_comment = "file:f version:9.0.0";
    EXPECT_FALSE(verify_trusted_comment(*pk, edited));
    EXPECT_EQ(sh("minisign -V -p " + key.pub.string() + " -m " + (dir.path / "f").string() + " -q"), 0)
        << "the oracle agrees on the good file";
}

// A key needs its key line after the comment and a signature its four lines; fewer are refused
// before any line past them is read.
TEST(Minisign, RefusesAKeyOrSignatureCutShort) {
    EXPECT_EQ(parse_minisign_key("untrusted comment: minisign public key").error(), "the public key has no key line");
    for (std::string_view text : {"untrusted comment: c\nnot base64\ntrusted comment: t", "untrusted comment: c"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_minisign_signature(text).error(), "the signature is not a minisign signature");
    }
    EXPECT_EQ(parse_minisign_signature("untrusted comment: c\nnot base64\ntrusted comment: t\nx").error(),
              "the signature line is malformed");
}

// A digest taken piece by piece while the file grows verifies as the whole file does, wherever
// the pieces end; a changed byte is refused, bytes appended after the last piece are hashed too, a
// shorter file than the one taken is judged on its own bytes, and a legacy signature ("Ed") is
// checked over the file itself.
TEST(Minisign, ADigestTakenWhileTheFileGrowsVerifiesAsTheWholeFile) {
    testsupport::TempDir dir;
    const auto key = make_key(dir.path, "k");
    const std::string payload = package_bytes(300'000);
    put(dir.path / "f", payload);
    auto pk = parse_minisign_key(slurp(key.pub));
    auto sig = parse_minisign_signature(sign(key, dir.path / "f", "file:f version:1.0.0"));
    auto legacy = parse_minisign_signature(sign(key, dir.path / "f", "file:f version:1.0.0", true));
    ASSERT_TRUE(pk && sig && legacy);
    ASSERT_TRUE(sig->prehashed);
    ASSERT_FALSE(legacy->prehashed);
    std::string flipped = payload;
    flipped.back() = static_cast<char>(flipped.back() ^ 1);
    const struct {
        const char* name;
        std::vector<std::size_t> pieces;  // the file's length at each `take`
    } cuts[] = {{"nothing taken before the end", {}},
                {"one byte, then the rest", {1, 300'000}},
                {"across 64 KiB", {65'535, 65'536, 65'537, 131'072, 300'000}},
                {"all but the last byte", {299'999}},
                {"the same length twice", {10, 10, 300'000, 300'000}}};
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.name);
        FileDigest good, bad, old_style;
        for (const auto n : c.pieces) {
            good.take(std::string_view(payload).substr(0, n));
            bad.take(std::string_view(flipped).substr(0, n));
            old_style.take(std::string_view(payload).substr(0, n));
        }
        EXPECT_TRUE(verify_minisign(*pk, *sig, payload, good));
        auto refused = verify_minisign(*pk, *sig, flipped, bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "the package's signature does not verify");
        EXPECT_TRUE(verify_minisign(*pk, *legacy, payload, old_style));
    }
    FileDigest longer;
    longer.take(payload);
    auto shorter = verify_minisign(*pk, *sig, std::string_view(payload).substr(0, 299'999), longer);
    ASSERT_FALSE(shorter);
    EXPECT_EQ(shorter.error(), "the package's signature does not verify");
    FileDigest unused;
    EXPECT_FALSE(verify_minisign(*pk, *legacy, flipped, unused)) << "a legacy signature is checked over the file";
    auto edited = *sig;
    edited.trusted_comment = "file:f version:9.0.0";
    FileDigest whole;
    whole.take(payload);
    EXPECT_EQ(verify_minisign(*pk, edited, payload, whole).error(), "the trusted comment's signature does not verify");
}

TEST(Versions, OrderDottedNumbersAndPreReleases) {
    struct Case {
        const char *a, *b;
        int want;
    };
    const Case cases[] = {{"0.6.0", "0.5.1", 1}, {"0.5.1", "0.5.1", 0},       {"0.5.10", "0.5.9", 1},
                          {"1.0", "1.0.0", 0},   {"1.0.0-rc.1", "1.0.0", -1}, {"0.4.0", "0.5.1", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare_versions(c.a, c.b), c.want);
    }
}

// A publication date that does not read fails the whole list; a missing or null one is no date;
// one that reads is kept in the form the status shows.
TEST(Manifest, ReadsThePublicationDateOrRefusesTheList) {
    struct Case {
        const char* date;  // the JSON of "pub_date", or null for none
        const char* want;  // the date kept, or the start of the error
    };
    const Case cases[] = {
        {R"("2026-12-01T10:00:00Z")", "2026-12-01T10:00:00Z"},
        {R"("2024-02-29T23:59:60.123+05:30")", "2024-02-29T23:59:60.123+05:30"},
        {R"("2026-12-01t10:00:00.500-00:00")", "2026-12-01T10:00:00.5Z"},
        {R"("2026-12-01 10:00:00.000+00:00")", "2026-12-01T10:00:00Z"},
        {R"("2026-12-01T10:00:00.1234567891-03:00")", "2026-12-01T10:00:00.123456789-03:00"},
        {"null", ""},
        {nullptr, ""},
        {R"("2026-12-01")", "invalid value for `pub_date`: "},
        {R"("2025-02-29T10:00:00Z")", "invalid value for `pub_date`: "},
        {R"("2026-12-01T24:00:00Z")", "invalid value for `pub_date`: "},
        {R"("2026-12-01T10:00:00")", "invalid value for `pub_date`: "},
        {R"("2026-12-01T10:00:00Z!")", "invalid value for `pub_date`: "},
        {R"("yesterday")", "invalid value for `pub_date`: "},
        {"20261201", "invalid value for `pub_date`: "},
        // The last day of each month, and the day after it.
        {R"("2025-01-31T10:00:00Z")", "2025-01-31T10:00:00Z"},
        {R"("2025-01-32T10:00:00Z")", "invalid value for `pub_date`: "},
        {R"("2025-03-31T10:00:00Z")", "2025-03-31T10:00:00Z"},
        {R"("2025-03-32T10:00:00Z")", "invalid value for `pub_date`: "},
        {R"("2025-04-30T10:00:00Z")", "2025-04-30T10:00:00Z"},
        {R"("2025-04-31T10:00:00Z")", "invalid value for `pub_date`: "},
        {R"("2025-05-31T10:00:00Z")", "2025-05-31T10:00:00Z"},
        {R"("2025-05-32T10:00:00Z")", "invalid value for `pub_date`: "},
        {R"("2025-06-30T10:00:00Z")", "2025-06-30T10:00:00Z"},
        {R"("2025-06-31T10:00:00Z")", "invalid value for `pub_date`: "},
        {R"("2025-07-31T10:00:00Z")", "2025-07-31T10:00:00Z"},
        {R"("2025-07-32T10:00:00Z")", "invalid value for `pub_date`: "},
        {R"("2025-08-31T10:00:00Z")", "2025-08-31T10:00:00Z"},
        {R"("2025-08-32T10:00:00Z")", "invalid value for `pub_date`: "},
        {R"("2025-09-30T10:00:00Z")", "2025-09-30T10:00:00Z"},
        {R"("2025-09-31T10:00:00Z")", "invalid value for `pub_date`: "},
        {R"("2025-10-31T10:00:00Z")", "2025-10-31T10:00:00Z"},
        {R"("2025-10-32T10:00:00Z")", "invalid value for `pub_date`: "},
        {R"("2025-11-30T10:00:00Z")", "2025-11-30T10:00:00Z"},
        {R"("2025-11-31T10:00:00Z")", "invalid value for `pub_date`: "},
        {R"("2025-12-31T10:00:00Z")", "2025-12-31T10:00:00Z"},
        {R"("2025-12-32T10:00:00Z")", "invalid value for `pub_date`: "},
        {R"("2025-02-28T10:00:00Z")", "2025-02-28T10:00:00Z"},
        {R"("2025-02-29T10:00:00Z")", "invalid value for `pub_date`: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date ? c.date : "(none)");
        std::string body = R"({"version":"9.0.0","url":"http://127.0.0.1/p.AppImage","signature":"s")";
        if (c.date) body += std::string(R"(,"pub_date":)") + c.date;
        body += "}";
        auto r = read_manifest(body);
        const std::string want = c.want;
        if (want.starts_with("invalid")) {
            ASSERT_FALSE(r.has_value());
            EXPECT_TRUE(r.error().starts_with(want)) << r.error();
        } else {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_EQ(r->date.value_or(""), want);
        }
    }
}

// A release folder served over HTTP and HTTPS (a certificate for 127.0.0.1 made here, which the
// updater's client is told to trust), a running "AppImage" and an updater pointed at them.
class UpdateFixture {
public:
    UpdateFixture() {
        key = make_key(dir.path, "release");
        other_key = make_key(dir.path, "other");
        fs::create_directories(www / "tavrel");
        appimage = dir.path / "app" / "Tavrel.AppImage";
        fs::create_directories(appimage.parent_path());
        put(appimage, "the running version 0.5.1");
        fs::permissions(appimage, fs::perms(0755));
        EXPECT_EQ(sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                     (dir.path / "tls.key").string() + " -out " + cert.string() +
                     " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 2 >/dev/null 2>&1"),
                  0);
        server =
            testsupport::Child({"/usr/bin/python3", UPDATE_SERVER_SCRIPT, www.string(), (dir.path / "port").string(),
                                cert.string(), (dir.path / "tls.key").string(), (dir.path / "tls-port").string()},
                               dir.path / "server.log");
        for (int i = 0; i < 6000 && !(fs::exists(dir.path / "port") && fs::exists(dir.path / "tls-port")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        base = "http://127.0.0.1:" + slurp(dir.path / "port");
        secure = "https://127.0.0.1:" + slurp(dir.path / "tls-port");
    }

    // Writes the package, its signature (by `signer`, with `comment`) and a manifest naming `version`.
    // `bytes` replaces the package's short default text; `legacy` signs it the legacy way.
    void release(const std::string& version, const std::string& package_url, const std::string& comment,
                 const KeyPair* signer = nullptr, const std::string& manifest = "latest.json",
                 const std::optional<std::string>& bytes = std::nullopt, bool legacy = false) {
        put(package, bytes ? *bytes : "tavrel " + version + " package bytes");
        const std::string sig = sign(signer ? *signer : key, package, comment, legacy);
        Json m = {
            {"version", version},
            {"notes", "Fixes"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{"linux-x86_64", {{"url", package_url}, {"signature", core::text::base64_encode(sig)}}}}}};
        put(www / manifest, m.dump());
    }

    Updater make(std::optional<std::string> override_url, std::vector<UpdateSource> sources = {}) {
        UpdaterConfig c;
        c.current_version = "0.5.1";
        c.pubkey = core::text::base64_encode(slurp(key.pub));
        c.override_url = std::move(override_url);
        c.sources = std::move(sources);
        c.appimage = appimage;
        c.download_page = "https://example.invalid/releases";
        c.read_timeout = std::chrono::milliseconds(1500);
        UpdaterHooks h;
        h.mode = [] { return UpdateMode::automatic; };
        h.client_options = [ca = cert.string()]() -> std::expected<engine::http::ClientOptions, std::string> {
            engine::http::ClientOptions o;
            o.tls_files.ca_cert_path = ca;
            return o;
        };
        h.before_restart = before_restart;
        return Updater(std::move(c), std::move(h));
    }

    template <class T>
    T run(core::Task<T> t) {
        return boost::asio::co_spawn(rt.io(), std::move(t), boost::asio::use_future).get();
    }
    std::string requests() { return slurp(www / "requests.log"); }

    testsupport::TempDir dir;
    fs::path www = dir.path / "www";
    fs::path cert = dir.path / "tls.pem";
    fs::path package = www / "tavrel" / "tavrel-0.6.0.AppImage";
    fs::path appimage;
    KeyPair key, other_key;
    testsupport::Child server;
    std::string base;                      // http://: packages
    std::string secure;                    // https://: update lists
    std::function<void()> before_restart;  // the updaters made from now on are given it
    core::Runtime rt{2, 1};
};

TEST(Updater, RefusesEveryBadUpdateAndInstallsAGoodOne) {
    const std::string good_comment = "file:tavrel-0.6.0.AppImage version:0.6.0";
    struct Case {
        const char* name;
        std::function<std::optional<std::string>(UpdateFixture&)> setup;   // the override address
        std::function<std::vector<UpdateSource>(UpdateFixture&)> sources;  // when no override
        const char* state_after_check;                                     // "ready", "failed", "upToDate", "available"
        bool package_requested;
        bool installs;
    };
    auto pkg_url = [](UpdateFixture& f) { return f.base + "/tavrel/tavrel-0.6.0.AppImage"; };
    const Case cases[] = {
        {"good package",
         [&](UpdateFixture& f) {
             f.release("0.6.0", pkg_url(f), good_comment);
             return f.secure + "/latest.json";
         },
         nullptr, "ready", true, true},
        {"one byte flipped",
         [&](UpdateFixture& f) {
             f.release("0.6.0", pkg_url(f), good_comment);
             put(f.package, "tavrel 0.6.0 package byteS");
             return f.secure + "/latest.json";
         },
         nullptr, "available", true, false},
        {"another key",
         [&](UpdateFixture& f) {
             f.release("0.6.0", pkg_url(f), good_comment, &f.other_key);
             return f.secure + "/latest.json";
         },
         nullptr, "failed", false, false},
        {"edited trusted comment",
         [&](UpdateFixture& f) {
             f.release("0.6.0", pkg_url(f), good_comment);
             auto m = *json::parse_json(slurp(f.www / "latest.json"));
             auto& entry = m["platforms"]["linux-x86_64"];
             std::string sig = *core::text::base64_decode(entry["signature"].get<std::string>());
             sig.replace(sig.find("version:0.6.0"), 13, "version:0.7.0");
             entry["signature"] = core::text::base64_encode(sig);
             m["version"] = "0.7.0";
             put(f.www / "latest.json", m.dump());
             return f.secure + "/latest.json";
         },
         nullptr, "failed", false, false},
        {"version not newer",
         [&](UpdateFixture& f) {
             f.release("0.5.1", pkg_url(f), "file:tavrel-0.6.0.AppImage version:0.5.1");
             return f.secure + "/latest.json";
         },
         nullptr, "upToDate", false, false},
        {"older package announced as newer",
         [&](UpdateFixture& f) {
             f.release("0.6.0", pkg_url(f), "file:tavrel-0.6.0.AppImage version:0.4.0");
             return f.secure + "/latest.json";
         },
         nullptr, "failed", false, false},
        {"truncated body",
         [&](UpdateFixture& f) {
             f.release("0.6.0", f.base + "/short/tavrel/tavrel-0.6.0.AppImage", good_comment);
             return f.secure + "/latest.json";
         },
         nullptr, "available", true, false},
        // The last status of the successful range downloads the package; the first past it does not.
        {"package answered with 299",
         [&](UpdateFixture& f) {
             f.release("0.6.0", f.base + "/status/299/tavrel/tavrel-0.6.0.AppImage", good_comment);
             return f.secure + "/latest.json";
         },
         nullptr, "ready", true, true},
        {"package answered with 300",
         [&](UpdateFixture& f) {
             f.release("0.6.0", f.base + "/status/300/tavrel/tavrel-0.6.0.AppImage", good_comment);
             return f.secure + "/latest.json";
         },
         nullptr, "available", true, false},
        // Without its read time-out the download would wait for the stalled server for an hour.
        {"a body that stops arriving",
         [&](UpdateFixture& f) {
             f.release("0.6.0", f.base + "/stall/tavrel/tavrel-0.6.0.AppImage", good_comment);
             return f.secure + "/latest.json";
         },
         nullptr, "available", true, false},
        {"204", [&](UpdateFixture& f) { return f.secure + "/204"; }, nullptr, "upToDate", false, false},
        {"an update list over plain http",
         [&](UpdateFixture& f) {
             f.release("0.6.0", pkg_url(f), good_comment);
             return f.base + "/latest.json";
         },
         nullptr, "failed", false, false},
        {"a signature that names no version",
         [&](UpdateFixture& f) {
             f.release("0.6.0", pkg_url(f), "file:tavrel-0.6.0.AppImage");
             return f.secure + "/latest.json";
         },
         nullptr, "failed", false, false},
        {"a failing source, then the next",
         [&](UpdateFixture& f) {
             // Announced under the first source's release path, which is missing: the package
             // comes from the second source's base.
             f.release("0.6.0", f.base + "/gh/releases/download/v0.6.0/tavrel-0.6.0.AppImage", good_comment);
             return std::optional<std::string>{};
         },
         [](UpdateFixture& f) {
             return std::vector<UpdateSource>{{f.secure + "/500", f.base + "/gh/releases/download/"},
                                              {f.secure + "/latest.json", f.base + "/tavrel/"}};
         },
         "ready", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        const std::string before = slurp(f.appimage);
        auto override_url = c.setup(f);
        Updater u = f.make(override_url, c.sources ? c.sources(f) : std::vector<UpdateSource>{});
        f.run(u.check(true));
        const Json status = u.status_snapshot();
        EXPECT_EQ(status["state"], c.state_after_check) << status.dump();
        EXPECT_EQ(f.requests().find("tavrel-0.6.0.AppImage") != std::string::npos, c.package_requested) << f.requests();
        auto installed = u.install_now();
        if (c.installs) {
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_TRUE(*installed);
            EXPECT_EQ(slurp(f.appimage), "tavrel 0.6.0 package bytes");
            EXPECT_EQ(fs::status(f.appimage).permissions(), fs::perms(0755));
        } else {
            ASSERT_FALSE(installed);
            EXPECT_EQ(installed.error(), "No update is ready");
            EXPECT_EQ(slurp(f.appimage), before) << "the running version is untouched";
        }
        int files = 0;
        for (const auto& e : fs::directory_iterator(f.appimage.parent_path())) {
            (void)e;
            ++files;
        }
        EXPECT_EQ(files, 1) << "no temporary file stays beside the AppImage";
    }
}

// A package of megabytes arrives in many reads, each taken into the digest as it comes: what is
// kept and installed is every byte of it, a byte changed at its very end is refused, and a legacy
// signature, which signs the file itself, holds too.
TEST(Updater, ALargePackageIsVerifiedOverEveryByteItArrivedIn) {
    const std::string comment = "file:tavrel-0.6.0.AppImage version:0.6.0";
    const std::string bytes = package_bytes(6'000'001);
    const struct {
        const char* name;
        bool legacy;
        bool flip_last;
        const char* state;
    } cases[] = {{"signed digest", false, false, "ready"},
                 {"signed digest, last byte changed", false, true, "available"},
                 {"legacy signature", true, false, "ready"},
                 {"legacy signature, last byte changed", true, true, "available"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFixture f;
        f.release("0.6.0", f.base + "/tavrel/tavrel-0.6.0.AppImage", comment, nullptr, "latest.json", bytes, c.legacy);
        if (c.flip_last) {
            std::string changed = bytes;
            changed.back() = static_cast<char>(changed.back() ^ 1);
            put(f.package, changed);
        }
        Updater u = f.make(f.secure + "/latest.json");
        f.run(u.check(true));
        EXPECT_EQ(u.status_snapshot()["state"], c.state) << u.status_snapshot().dump();
        auto installed = u.install_now();
        if (std::string_view(c.state) == "ready") {
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_TRUE(*installed);
            EXPECT_TRUE(slurp(f.appimage) == bytes) << "the installed package is every byte that was signed";
        } else {
            ASSERT_FALSE(installed);
            EXPECT_EQ(slurp(f.appimage), "the running version 0.5.1");
        }
    }
}

// A failed check by hand shows the user's text for the kind of failure; the texts name GitHub
// also when the address that failed is the override.
TEST(Updater, AFailedCheckByHandNamesGitHubWhateverAddressFailed) {
    UpdateFixture f;
    put(f.www / "garbage.json", "{\"nothing\": true}");
    f.release("0.6.0", f.base + "/tavrel/tavrel-0.6.0.AppImage", "file:tavrel-0.6.0.AppImage", nullptr,
              "unversioned.json");
    const auto closed = testsupport::free_port();
    struct Case {
        std::string override_url;
        std::string message;
    };
    const Case cases[] = {
        {fmt::format("https://127.0.0.1:{}/latest.json", closed),
         "Could not reach GitHub. Check your connection or proxy."},
        {f.secure + "/garbage.json", "No release was found on GitHub."},
        {f.secure + "/500", "update endpoint did not respond with a successful status code"},
        // The last status of the successful range is read as a list; the first past it is not.
        {f.secure + "/status/299/garbage.json", "No release was found on GitHub."},
        {f.secure + "/status/300/garbage.json", "update endpoint did not respond with a successful status code"},
        {"no address", core::url::parse("no address").error().detail},
        {f.base + "/garbage.json", "The configured updater endpoint must use a secure protocol like `https`."},
        {f.secure + "/unversioned.json", std::string(unsigned_version_text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.override_url);
        Updater u = f.make(c.override_url);
        f.run(u.check(true));
        const Json status = u.status_snapshot();
        EXPECT_EQ(status["state"], "failed") << status.dump();
        EXPECT_EQ(status["message"], c.message) << status.dump();
    }
    EXPECT_EQ(f.requests().find("/garbage.json\n/garbage.json"), std::string::npos)
        << "the plain http address was not asked: " << f.requests();
    // Every source failing: the first source's error stands.
    Updater u =
        f.make(std::nullopt, {{f.secure + "/garbage.json", f.base + "/gh/"}, {f.secure + "/500", f.base + "/m/"}});
    f.run(u.check(true));
    EXPECT_EQ(u.status_snapshot()["message"], "No release was found on GitHub.");
}

// An update list that stops coming fails the check once no data has come for the read time-out
// (here 1.5 s), long before the 60 s of a source; its message is the time-out's.
TEST(Updater, ACheckThatGetsNoDataFailsAtTheReadTimeOut) {
    LogLines log;
    UpdateFixture f;
    f.release("0.6.0", f.base + "/tavrel/tavrel-0.6.0.AppImage", "file:tavrel-0.6.0.AppImage version:0.6.0");
    Updater u = f.make(f.secure + "/stall/latest.json");
    f.run(u.check(true));
    const Json status = u.status_snapshot();
    EXPECT_EQ(status["state"], "failed") << status.dump();
    EXPECT_EQ(status["message"],
              "GitHub didn't answer in time. Try again in a moment, or check your connection or proxy.");
    EXPECT_EQ(log.starting_with("updater: update check failed"),
              std::vector<std::string>{"updater: update check failed: no data arrived for 2 seconds"});
}

// A server that takes the request but sends no head fails the check, or the download, once the
// read time-out (here 1.5 s) has passed after the connection was made: the head is not allowed the
// connect time-out on top.
TEST(Updater, AHeadThatNeverComesFailsAtTheReadTimeOutAfterConnecting) {
    const std::string comment = "file:tavrel-0.6.0.AppImage version:0.6.0";
    struct Case {
        const char* name;
        bool silent_list;  // else the package's server is silent
        const char* state;
        const char* logged;
    };
    const Case cases[] = {
        {"the update list", true, "failed", "updater: update check failed: no data arrived for 2 seconds"},
        {"the package", false, "available", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogLines log;
        UpdateFixture f;
        f.release("0.6.0", f.base + (c.silent_list ? "/tavrel/" : "/silent/tavrel/") + "tavrel-0.6.0.AppImage",
                  comment);
        Updater u = f.make(f.secure + (c.silent_list ? "/silent/latest.json" : "/latest.json"));
        const auto started = std::chrono::steady_clock::now();
        f.run(u.check(true));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(u.status_snapshot()["state"], c.state) << u.status_snapshot().dump();
        if (c.logged) EXPECT_EQ(log.starting_with("updater: update check failed"), std::vector<std::string>{c.logged});
        EXPECT_LT(took, update_connect_timeout);
    }
}

TEST(Updater, AFailedInstallLeavesTheRunningVersionAndMarksTheUpdateByHand) {
    UpdateFixture f;
    f.release("0.6.0", f.base + "/tavrel/tavrel-0.6.0.AppImage", "file:tavrel-0.6.0.AppImage version:0.6.0");
    // The "AppImage" is a folder: the package is written and synced beside it, then the rename fails.
    fs::remove(f.appimage);
    fs::create_directories(f.appimage);
    put(f.appimage / "inside", "kept");
    Updater u = f.make(f.secure + "/latest.json");
    f.run(u.check(true));
    ASSERT_EQ(u.status_snapshot()["state"], "ready");
    auto installed = u.install_now();
    ASSERT_TRUE(installed);
    EXPECT_FALSE(*installed);
    EXPECT_EQ(u.status_snapshot()["state"], "available");
    EXPECT_EQ(u.status_snapshot()["byHand"], true);
    EXPECT_EQ(slurp(f.appimage / "inside"), "kept");
    int files = 0;
    for (const auto& e : fs::directory_iterator(f.appimage.parent_path())) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1) << "the temporary package was removed";
    EXPECT_EQ(u.install_now().error(), "No update is ready");
}

// The restart into an installed update first stops what runs (the servers, the agent listener);
// a restart that fails puts the status back as a failed installation does: the version is one to
// get by hand.
TEST(Updater, TheRestartStopsWhatRunsFirstAndAFailedOneLeavesTheUpdateByHand) {
    UpdateFixture f;
    f.release("0.6.0", f.base + "/tavrel/tavrel-0.6.0.AppImage", "file:tavrel-0.6.0.AppImage version:0.6.0");
    std::vector<std::string> steps;
    f.before_restart = [&steps] { steps.emplace_back("stop"); };
    Updater u = f.make(f.secure + "/latest.json");
    f.run(u.check(true));
    ASSERT_EQ(u.status_snapshot()["state"], "ready");
    auto installed = u.install_now();
    ASSERT_TRUE(installed) << installed.error();
    ASSERT_TRUE(*installed);
    EXPECT_EQ(u.status_snapshot()["state"], "installing");
    u.restart_into_update([&steps] {
        steps.emplace_back("restart");
        return std::string("Permission denied");
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"stop", "restart"}));
    EXPECT_EQ(u.status_snapshot()["state"], "available");
    EXPECT_EQ(u.status_snapshot()["version"], "0.6.0");
    EXPECT_EQ(u.status_snapshot()["byHand"], true);
    EXPECT_EQ(u.install_now().error(), "No update is ready");
}

TEST(Updater, InfoTellsWhyTheProgramCannotUpdateItself) {
    struct Case {
        const char* name;
        bool key;
        bool appimage;
        Json why;
    };
    const Case cases[] = {{"no key", false, true, "a build without update signing"},
                          {"not an AppImage", true, false, "installed with a package manager"},
                          {"can install", true, true, nullptr}};
    testsupport::TempDir dir;
    const auto key = make_key(dir.path, "k");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterConfig cfg;
        cfg.current_version = "0.5.1";
        if (c.key) cfg.pubkey = core::text::base64_encode(slurp(key.pub));
        if (c.appimage) cfg.appimage = dir.path / "x";
        cfg.download_page = "https://example.invalid/releases";
        Updater u(std::move(cfg), {});
        const Json info = u.info();
        EXPECT_EQ(info["status"], Json({{"state", "idle"}}));
        EXPECT_EQ(info["whyNot"], c.why);
        EXPECT_EQ(info["canInstall"], c.why.is_null());
        EXPECT_EQ(u.install_now().error(), "No update is ready");
    }
}

// The place of the running program is looked up anew for every record: one updater follows it as
// it changes, in the order of the rules.
TEST(Updater, WhyNotFollowsThePlaceOfTheProgram) {
    testsupport::TempDir dir;
    const auto key = make_key(dir.path, "k");
    InstallPlace place;
    UpdaterConfig cfg;
    cfg.current_version = "0.5.1";
    cfg.pubkey = core::text::base64_encode(slurp(key.pub));
    cfg.appimage = dir.path / "configured";
    UpdaterHooks hooks;
    hooks.place = [&place] { return place; };
    Updater u(std::move(cfg), std::move(hooks));
    struct Case {
        const char* name;
        std::optional<fs::path> appimage;
        bool knows_own_path;
        Json why;
    };
    const Case cases[] = {
        {"an AppImage", dir.path / "x", true, nullptr},
        {"not an AppImage", std::nullopt, true, "installed with a package manager"},
        {"APPIMAGE set to nothing", fs::path(), true, nullptr},
        {"own path unknown", dir.path / "x", false, "unknown location"},
        {"own path unknown, not an AppImage", std::nullopt, false, "unknown location"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        place = {c.appimage, c.knows_own_path};
        const Json info = u.info();
        EXPECT_EQ(info["whyNot"], c.why);
        EXPECT_EQ(info["canInstall"], c.why.is_null());
    }
}

// A package under the first source's release path is also looked for under the next two sources'
// bases (a fourth is never asked); any other address is tried as it stands, or not at all when a
// later source announced it.
TEST(Updater, DownloadCandidatesFollowTheNextTwoSources) {
    const std::string b0 = "https://127.0.0.1:1/gh/releases/download/", b1 = "https://127.0.0.1:2/one/",
                      b2 = "https://127.0.0.1:3/two/", b3 = "https://127.0.0.1:4/three/";
    UpdaterConfig cfg;
    cfg.current_version = "0.5.1";
    cfg.sources = {{"", b0}, {"", b1}, {"", b2}, {"", b3}};
    Updater u(std::move(cfg), {});
    struct Case {
        std::string package;
        std::optional<std::size_t> source;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {b0 + "v0.6.0/t.AppImage", 0, {b0 + "v0.6.0/t.AppImage", b1 + "t.AppImage", b2 + "t.AppImage"}},
        {b0 + "v0.6.0/t.AppImage", 2, {b0 + "v0.6.0/t.AppImage", b1 + "t.AppImage", b2 + "t.AppImage"}},
        {b0 + "v0.6.0/t.AppImage", std::nullopt, {b0 + "v0.6.0/t.AppImage"}},
        {b0 + "v0.6.0/t?x", 0, {b0 + "v0.6.0/t?x"}},
        {b0 + "v0.6.0/", 0, {b0 + "v0.6.0/"}},
        {b0 + "v0.6.0/", 1, {}},
        {"https://127.0.0.1:5/t.AppImage", 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.package);
        EXPECT_EQ(u.download_candidates(c.package, UpdateOrigin{c.source}), c.want);
    }
}

TEST(Updater, ItsClientWaitsTenSecondsForAConnectionWhateverTheUserSet) {
    for (const auto user :
         {std::chrono::milliseconds(1000), std::chrono::milliseconds(15000), std::chrono::milliseconds(120000)}) {
        engine::http::ClientOptions mine;
        mine.connect_timeout = user;
        mine.proxy.bypass = {"127.0.0.1"};
        mine.max_redirects = 3;
        const auto used = configure_update_client(mine);
        EXPECT_EQ(used.connect_timeout, std::chrono::milliseconds(10000));
        EXPECT_EQ(used.proxy.bypass, mine.proxy.bypass);
        EXPECT_EQ(used.max_redirects, 3u);
    }
}

}  // namespace
}  // namespace tavrel::app::update
