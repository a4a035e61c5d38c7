// A document read from a path for a mock or a spec update, on both sides of its 50 MB cap: a file
// of exactly 52,428,800 bytes is read whole, one byte more is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "api/imports/approved_file.hpp"
#include "api/imports/fetch.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/model/settings.hpp"

namespace tavrel::api::imports {
namespace {

TEST(FetchLimits, ADocumentFileOfFiftyMegabytesIsReadAndOneByteMoreIsNot) {
    const auto dir = testsupport::make_temp_dir("tavrel-fetch");
    const auto path = dir / "spec.json";
    std::ofstream(path).put('{');
    struct Case {
        std::uintmax_t bytes;
        bool read;
    };
    const Case cases[] = {{52'428'799, true}, {52'428'800, true}, {52'428'801, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::filesystem::resize_file(path, c.bytes);
        auto r = read_document_file(path.string());
        ASSERT_EQ(r.has_value(), c.read) << (r ? "" : r.error().message);
        if (r) EXPECT_EQ(r->size(), c.bytes);
        else EXPECT_EQ(r.error().message, "File is larger than 50 MB");
    }
    // A file the user approved is read under its own limit the same way.
    for (const auto& c : {Case{9, true}, Case{10, true}, Case{11, false}}) {
        SCOPED_TRACE(c.bytes);
        std::filesystem::resize_file(path, c.bytes);
        auto r = read_approved_file(path.string(), 10);
        ASSERT_EQ(r.has_value(), c.read) << (r ? "" : r.error().message);
        if (r) EXPECT_EQ(r->size(), c.bytes);
        else EXPECT_EQ(r.error().message, "File is larger than 50 MB");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// A download waits as long as the settings allow; only the mocks, description updates and the catalogue
// stop one that the settings leave unbounded after two minutes. The body is held to 50 MB.
TEST(FetchLimits, ADownloadWithoutATimeOutInTheSettingsStopsAfterTwoMinutesUnlessItIsAnImport) {
    using std::chrono::milliseconds;
    struct Case {
        std::uint64_t setting_ms;
        TimeoutRule rule;
        std::optional<milliseconds> timeout;
    };
    const Case cases[] = {
        {0, TimeoutRule::two_minutes, milliseconds(120'000)},
        {0, TimeoutRule::as_settings, std::nullopt},
        {1, TimeoutRule::two_minutes, milliseconds(1)},
        {1, TimeoutRule::as_settings, milliseconds(1)},
        {300'000, TimeoutRule::two_minutes, milliseconds(300'000)},
        {300'000, TimeoutRule::as_settings, milliseconds(300'000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} ms, rule {}", c.setting_ms, static_cast<int>(c.rule)));
        workspace::Settings settings;
        settings.request.timeout_ms = c.setting_ms;
        settings.request.max_response_mb = 1;
        auto options = download_options(settings, RedirectRule::as_settings, c.rule);
        ASSERT_TRUE(options) << options.error().message;
        EXPECT_EQ(options->timeout, c.timeout);
        EXPECT_EQ(options->max_response_bytes, 52'428'800u);
    }
}

}  // namespace
}  // namespace tavrel::api::imports
