// A document read from a path for a mock or a spec update, on both sides of its 50 MB cap: a file
// of exactly 52,428,800 bytes is read whole, one byte more is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/imports/approved_file.hpp"
#include "api/imports/fetch.hpp"
#include "testsupport/temp_dir.hpp"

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

}  // namespace
}  // namespace tavrel::api::imports
