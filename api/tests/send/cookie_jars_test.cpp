// Workspace cookie jars across a restart: a jar saved to its file and loaded by a fresh
// `CookieJars` on the same data folder keeps each cookie's reach.
#include "api/send/cookie_jars.hpp"

#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "testsupport/temp_dir.hpp"

namespace tavrel::api::send {
namespace {

namespace http = engine::http;

using testsupport::TempDir;

TEST(CookieJars, DomainAndHostOnlyCookiesKeepTheirReachAfterARestart) {
    TempDir dir("tavrel-cookies");
    {
        CookieJars jars(dir.path);
        auto jar = jars.jar("ws");
        jar->store_response_cookies({"https", "example.com", "/"},
                                    {"wide=1; Domain=example.com; Max-Age=3600", "narrow=2; Max-Age=3600"});
        // A Domain attribute naming a public suffix equal to the host stores a host-only cookie.
        jar->store_response_cookies({"https", "github.io", "/"}, {"gh=3; Domain=github.io; Max-Age=3600"});
        jars.save("ws", *jar);
    }
    const auto file = Json::parse(std::ifstream(dir.path / "cookies" / "ws.json"));
    ASSERT_EQ(file.size(), 3u);
    EXPECT_EQ(file[0]["domain"], (Json{{"Suffix", "example.com"}}));
    EXPECT_EQ(file[1]["domain"], (Json{{"HostOnly", "example.com"}}));
    EXPECT_EQ(file[2]["domain"], (Json{{"HostOnly", "github.io"}}));

    CookieJars restarted(dir.path);
    auto jar = restarted.jar("ws");
    struct Case {
        std::string_view host;
        std::optional<std::string> sent;
    };
    const Case cases[] = {
        {"example.com", "wide=1; narrow=2"}, {"api.example.com", "wide=1"},  // the host-only cookie stays with its host
        {"badexample.com", std::nullopt},    {"github.io", "gh=3"},         {"a.github.io", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(jar->cookie_header({"https", c.host, "/"}), c.sent);
    }
    // Loading and saving again gives the same file.
    EXPECT_EQ(Json::parse(cookie_file_text(*jar)), file);
}

TEST(CookieJars, FileEntriesDecideDomainPathAndExpiryOverTheirText) {
    const auto now = std::chrono::system_clock::now();
    const auto year = [](std::chrono::system_clock::time_point t) {
        return static_cast<int>(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(t)).year());
    };
    const auto future = std::to_string(year(now) + 2) + "-01-02T03:04:05Z";
    const auto past = std::to_string(year(now) - 2) + "-01-02T03:04:05Z";
    Json file = Json::array();
    auto entry = [&](std::string raw, Json domain, std::string path, Json expires) {
        Json e = Json::object();
        e["raw_cookie"] = std::move(raw);
        e["path"] = Json::array({std::move(path), true});
        e["domain"] = std::move(domain);
        e["expires"] = std::move(expires);
        file.push_back(std::move(e));
    };
    // Written before Domain cookies were kept: the text has no Domain and the entry is host-only.
    entry("old=1; Path=/; Expires=02 Jan 2099 03:04:05 GMT", Json{{"HostOnly", "example.com"}}, "/",
          Json{{"AtUtc", future}});
    // A text whose Domain disagrees with the entry: the entry wins.
    entry("host=2; Domain=example.com; Max-Age=60", Json{{"HostOnly", "www.example.com"}}, "/",
          Json{{"AtUtc", future}});
    entry("sub=3", Json{{"Suffix", "example.com"}}, "/api", Json{{"AtUtc", future}});
    entry("gone=4", Json{{"Suffix", "example.com"}}, "/", Json{{"AtUtc", past}});
    entry("session=5", Json{{"HostOnly", "example.com"}}, "/", "SessionEnd");
    entry("nowhere=6", "NotPresent", "/", Json{{"AtUtc", future}});
    entry("bad\x01=7", Json{{"HostOnly", "example.com"}}, "/", Json{{"AtUtc", future}});
    // Stamps at the ends of the months and of the form; a stamp that is not one leaves a session cookie.
    const auto december = std::to_string(year(now) + 2) + "-12-31T23:59:59Z";
    entry("dec=8", Json{{"HostOnly", "example.com"}}, "/dec", Json{{"AtUtc", december}});
    entry("month13=9", Json{{"HostOnly", "example.com"}}, "/m13",
          Json{{"AtUtc", std::to_string(year(now) + 2) + "-13-01T00:00:00Z"}});
    entry("month0=10", Json{{"HostOnly", "example.com"}}, "/m0",
          Json{{"AtUtc", std::to_string(year(now) + 2) + "-00-01T00:00:00Z"}});
    entry("nozone=11", Json{{"HostOnly", "example.com"}}, "/nz", Json{{"AtUtc", december.substr(0, 19)}});

    http::CookieJar jar;
    load_cookie_file(jar, file.dump());
    EXPECT_EQ(jar.cookie_header({"https", "example.com", "/"}), "old=1; session=5");
    EXPECT_EQ(jar.cookie_header({"https", "www.example.com", "/api/x"}), "sub=3; host=2");
    EXPECT_EQ(jar.cookie_header({"https", "x.www.example.com", "/"}), std::nullopt);
    std::map<std::string, std::optional<std::string>> expiry;
    for (const auto& c : jar.saved_cookies()) expiry[c.info.name] = c.info.expires;
    const std::map<std::string, std::optional<std::string>> want = {
        {"old", future},           {"host", future},          {"sub", future},          {"dec", december},
        {"session", std::nullopt}, {"month13", std::nullopt}, {"month0", std::nullopt}, {"nozone", std::nullopt}};
    EXPECT_EQ(expiry, want);  // session cookies are not written back
    EXPECT_EQ(Json::parse(cookie_file_text(jar)).size(), 4u);
}

// A save leaves the file alone only when this program wrote it with the jar's text and nothing
// touched it since: a file found on disk is written at the first save (so it gets the mode a
// write gives it), and the user's delete and clear always rewrite it.
TEST(CookieJars, AFileFoundOnDiskIsWrittenAtTheFirstSaveAndTheUsersChangesAlways) {
    TempDir dir("tavrel-cookies");
    const auto file = dir.path / "cookies" / "ws.json";
    const auto stat_of = [&] {
        struct stat s {};
        EXPECT_EQ(::stat(file.c_str(), &s), 0);
        return s;
    };
    {
        CookieJars jars(dir.path);
        auto jar = jars.jar("ws");
        jar->store_response_cookies({"https", "example.com", "/"}, {"a=1; Max-Age=3600"});
        jars.save("ws", *jar);
    }
    // Copied back with a mode a write never gives it.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    CookieJars jars(dir.path);
    auto jar = jars.jar("ws");
    const auto found = stat_of();
    jars.save("ws", *jar);
    const auto first = stat_of();
    EXPECT_NE(first.st_ino, found.st_ino);
    EXPECT_EQ(first.st_mode & 0777, 0600);
    // Written by this program and unchanged: left alone.
    jars.save("ws", *jar);
    EXPECT_EQ(stat_of().st_ino, first.st_ino);
    // Forced, as a delete of a cookie the jar does not hold and a clear of an empty jar are.
    jars.save("ws", *jar, true);
    const auto forced = stat_of();
    EXPECT_NE(forced.st_ino, first.st_ino);
    EXPECT_EQ(Json::parse(std::ifstream(file)).size(), 1u);
}

// A save after a kept cookie expired writes the file without it, though nothing stored or removed
// a cookie in between; a cookie that never reaches the file (a session one) leaves it alone.
TEST(CookieJars, ACookieThatExpiredIsLeftOutAtTheNextSave) {
    TempDir dir("tavrel-cookies");
    const auto file = dir.path / "cookies" / "ws.json";
    const auto inode = [&] {
        struct stat s {};
        EXPECT_EQ(::stat(file.c_str(), &s), 0);
        return s.st_ino;
    };
    auto now = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'704'164'645);
    http::CookieJar jar([&] { return now; });
    CookieJars jars(dir.path);
    jar.store_response_cookies({"https", "example.com", "/"}, {"short=1; Max-Age=60", "long=2; Max-Age=3600"});
    jars.save("ws", jar);
    const auto written = inode();
    EXPECT_EQ(Json::parse(std::ifstream(file)).size(), 2u);

    now += std::chrono::seconds(59);
    jars.save("ws", jar);
    EXPECT_EQ(inode(), written);
    EXPECT_TRUE(jars.holds("ws", jar));

    jar.store_response_cookies({"https", "example.com", "/"}, {"session=3"});
    EXPECT_TRUE(jars.holds("ws", jar));
    jars.save("ws", jar);
    EXPECT_EQ(inode(), written);

    now += std::chrono::seconds(1);
    EXPECT_FALSE(jars.holds("ws", jar));
    jars.save("ws", jar);
    EXPECT_NE(inode(), written);
    const auto left = Json::parse(std::ifstream(file));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0]["raw_cookie"].get<std::string>().starts_with("long=2;")) << left;
    EXPECT_TRUE(jars.holds("ws", jar));
}

// Saves whose writes are queued may run in any order: an older text that comes to be written after
// a newer one leaves the file as the newer one made it.
TEST(CookieJars, AnOlderTextWrittenLastDoesNotUndoANewerOne) {
    TempDir dir("tavrel-cookies");
    CookieJars jars(dir.path);
    auto jar = jars.jar("ws");
    jar->store_response_cookies({"https", "example.com", "/"}, {"a=1; Max-Age=3600"});
    const auto older = jars.text_to_save("ws", *jar, false);
    ASSERT_TRUE(older);
    jar->clear();
    const auto newer = jars.text_to_save("ws", *jar, true);
    ASSERT_TRUE(newer);
    jars.write("ws", *newer);
    jars.write("ws", *older);
    EXPECT_EQ(Json::parse(std::ifstream(dir.path / "cookies" / "ws.json")), Json::array());
    // And the jar as it is now is known as written.
    EXPECT_TRUE(jars.holds("ws", *jar));
}

}  // namespace
}  // namespace tavrel::api::send
