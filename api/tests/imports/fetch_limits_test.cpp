// A document read from a path for a mock or a spec update, on both sides of its 50 MB cap: a file
// of exactly 52,428,800 bytes is read whole, one byte more is refused.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "api/imports/approved_file.hpp"
#include "api/imports/fetch.hpp"
#include "testsupport/child.hpp"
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

// A file longer than its size said when it was opened (here a process's command line, which the
// system lists as empty) is read one byte past the limit, so that it is refused rather than cut.
TEST(FetchLimits, AnApprovedFileLongerThanItsStatedSizeIsRefusedNotCut) {
    constexpr std::uint64_t limit = 65'536;
    const std::string head = std::string("/bin/sh") + '\0' + "-c" + '\0' + "sleep 600; :" + '\0';
    for (const auto& [bytes, read] : {std::pair{limit, true}, std::pair{limit + 1, false}}) {
        SCOPED_TRACE(bytes);
        // The command line is its arguments, each with its closing zero byte.
        const std::string pad(bytes - head.size() - 1, 'p');
        testsupport::Child child({"/bin/sh", "-c", "sleep 600; :", pad});
        const auto path = fmt::format("/proc/{}/cmdline", child.pid());
        std::string seen;
        // The child shows its own command line once it has started the shell.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream in(path, std::ios::binary);
            seen.assign(std::istreambuf_iterator<char>(in), {});
            if (seen.size() == bytes) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(seen.size(), bytes) << "the child's command line never showed";
        ASSERT_EQ(std::filesystem::file_size(path), 0u);
        auto r = read_approved_file(path, limit);
        ASSERT_EQ(r.has_value(), read) << (r ? std::to_string(r->size()) : r.error().message);
        if (r) EXPECT_EQ(*r, seen);
        else EXPECT_EQ(r.error().message, "File is larger than 50 MB");
    }
}

}  // namespace
}  // namespace tavrel::api::imports
