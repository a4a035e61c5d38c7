// Values of request and load-test files read from files on disk as the store reads them: the
// optional values under tags, the HTTP version among them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "testsupport/temp_dir.hpp"
#include "workspace/files/item_file.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::workspace {
namespace {

namespace fs = std::filesystem;

fs::path write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The message of a failed read, after the "<path>: Invalid YAML: " the store puts in front.
template <class T>
std::string read_error(const fs::path& path) {
    auto r = files::read_yaml_file<T>(path);
    if (r) return "<read>";
    const std::string prefix = display_path(path) + ": Invalid YAML: ";
    EXPECT_TRUE(r.error().message.starts_with(prefix)) << r.error().message;
    return r.error().message.substr(std::min(prefix.size(), r.error().message.size()));
}

struct VersionCase {
    std::string_view value;
    std::optional<HttpVersionPref> version;  // read as this
    std::string_view error;                  // or this message, after the value's path
};

// The null words leave the version unset, under the null tag too; any other text under that tag
// is refused, where without the tag it would be read as a name.
// clang-format off
constexpr VersionCase kVersions[] = {
    {"", std::nullopt, ""},
    {"~", std::nullopt, ""},
    {"Null", std::nullopt, ""},
    {"!!null ~", std::nullopt, ""},
    {"!!null null", std::nullopt, ""},
    {"!!null NULL", std::nullopt, ""},
    {"!http2", HttpVersionPref::http2, ""},
    {"!!str http3", HttpVersionPref::http3, ""},
    {"http1", HttpVersionPref::http1, ""},
    // Under another tag a null form is a name, where an optional value of another kind is absent.
    {"!!str ~", std::nullopt, "unknown variant `~`, expected one of `auto`, `http1`, `http2`, `http3`"},
    {"!!null", std::nullopt, "invalid value: string \"\", expected null"},
    {"!!null http2", std::nullopt, "invalid value: string \"http2\", expected null"},
    {"!!null nil", std::nullopt, "invalid value: string \"nil\", expected null"},
    {"'null'", std::nullopt, "unknown variant `null`, expected one of `auto`, `http1`, `http2`, `http3`"},
    {"!!null 'null'", std::nullopt, "unknown variant `null`, expected one of `auto`, `http1`, `http2`, `http3`"},
};
// clang-format on

TEST(FileFormValues, AnHttpVersionUnderTheNullTagIsUnsetOnlyForANullWord) {
    const testsupport::TempDir tmp("tavrel-http-version");
    for (const auto& c : kVersions) {
        SCOPED_TRACE(c.value);
        const auto request =
            write_file(tmp.path / "request.yaml", "name: a\nsettings:\n  httpVersion: " + std::string(c.value) + "\n");
        const auto load = write_file(tmp.path / "load.yaml", "name: l\nhttpVersion: " + std::string(c.value) + "\n");
        if (c.error.empty()) {
            auto r = files::read_yaml_file<Request>(request);
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->settings.http_version, c.version);
            auto l = files::read_yaml_file<LoadTest>(load);
            ASSERT_TRUE(l) << l.error().message;
            EXPECT_EQ(l->http_version, c.version);
            continue;
        }
        EXPECT_EQ(read_error<Request>(request),
                  "settings.httpVersion: " + std::string(c.error) + " at line 3 column 16");
        EXPECT_EQ(read_error<LoadTest>(load), "httpVersion: " + std::string(c.error) + " at line 2 column 14");
    }
}

struct OptionalCase {
    std::string_view value;
    std::optional<std::string> data_file;  // a load test's "dataFile"
    std::optional<std::uint64_t> timeout;  // its "timeoutMs",
    std::string_view timeout_error;        // or this message
    bool openapi;                          // a request's "openapi" is present (and refused)
};

// An optional value is absent for an empty plain value and for the plain null words; under a tag
// only the null tag over a null word is absent. Anything else is present and read by the value's
// own reader, its tag aside.
// clang-format off
constexpr OptionalCase kOptionals[] = {
    {"",            std::nullopt, std::nullopt, "", false},
    {"~",           std::nullopt, std::nullopt, "", false},
    {"NULL",        std::nullopt, std::nullopt, "", false},
    {"!!null ~",    std::nullopt, std::nullopt, "", false},
    {"!!null Null", std::nullopt, std::nullopt, "", false},
    {"!!str",       "",           std::nullopt, "invalid type: unit value, expected u64", true},
    {"!!str ~",     "~",          std::nullopt, "invalid type: unit value, expected u64", true},
    {"!!str null",  "null",       std::nullopt, "invalid type: unit value, expected u64", true},
    {"!!null",      "",           std::nullopt, "invalid type: unit value, expected u64", true},
    {"!!int ~",     "~",          std::nullopt, "invalid type: unit value, expected u64", true},
    {"!!null 5",    "5",          5,            "", true},
    {"!!str 5",     "5",          5,            "", true},
    {"'~'",         "~",          std::nullopt, "invalid type: string \"~\", expected u64", true},
    {"\"\"",        "",           std::nullopt, "invalid type: string \"\", expected u64", true},
    {"!!null x",    "x",          std::nullopt, "invalid type: string \"x\", expected u64", true},
};
// clang-format on

TEST(FileFormValues, AnOptionalValueIsAbsentForAPlainNullWhateverItsTag) {
    const testsupport::TempDir tmp("tavrel-optional");
    for (const auto& c : kOptionals) {
        SCOPED_TRACE(c.value);
        const std::string v(c.value);
        auto data =
            files::read_yaml_file<LoadTest>(write_file(tmp.path / "data.yaml", "name: l\ndataFile: " + v + "\n"));
        ASSERT_TRUE(data) << data.error().message;
        EXPECT_EQ(data->data_file, c.data_file);

        const auto timeout = write_file(tmp.path / "timeout.yaml", "name: l\ntimeoutMs: " + v + "\n");
        if (c.timeout_error.empty()) {
            auto l = files::read_yaml_file<LoadTest>(timeout);
            ASSERT_TRUE(l) << l.error().message;
            EXPECT_EQ(l->timeout_ms, c.timeout);
        } else {
            EXPECT_EQ(read_error<LoadTest>(timeout),
                      "timeoutMs: " + std::string(c.timeout_error) + " at line 2 column 12");
        }

        // A present link is read as the record: an empty text as one without its required key,
        // any other scalar as no record at all.
        const auto openapi = write_file(tmp.path / "request.yaml", "name: a\nopenapi: " + v + "\n");
        if (c.openapi) {
            const auto e = read_error<Request>(openapi);
            EXPECT_TRUE(e.starts_with("openapi: invalid type: ") || e.starts_with("openapi: missing field `operation`"))
                << e;
        } else {
            auto r = files::read_yaml_file<Request>(openapi);
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(r->openapi, std::nullopt);
        }
    }
}

TEST(FileFormValues, AnHttpVersionWrittenReadsBackFromItsFile) {
    const testsupport::TempDir tmp("tavrel-http-version");
    Request req;
    req.name = "a";
    req.settings.http_version = HttpVersionPref::http2;
    ASSERT_TRUE(files::write_yaml_file(tmp.path / "r.yaml", req));
    std::ifstream in(tmp.path / "r.yaml");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("settings:\n  httpVersion: http2\n"), std::string::npos) << text;
    auto r = files::read_yaml_file<Request>(tmp.path / "r.yaml");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, req);
    LoadTest lt;
    lt.name = "l";
    lt.http_version = HttpVersionPref::auto_;
    ASSERT_TRUE(files::write_yaml_file(tmp.path / "l.yaml", lt));
    auto l = files::read_yaml_file<LoadTest>(tmp.path / "l.yaml");
    ASSERT_TRUE(l) << l.error().message;
    EXPECT_EQ(l->http_version, HttpVersionPref::auto_);
}

}  // namespace
}  // namespace tavrel::workspace
