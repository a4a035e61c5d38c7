// A folder whose listing fails part way through (an I/O error of the disk, a folder of a process
// that ended): the copy reports it as its error naming the folder and ends there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "testsupport/listing_fault.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace {
namespace {

TEST(ListingFault, ACopyWhoseListingFailsPartWayIsAnErrorNamingTheFolder) {
    const testsupport::TempDir temp("tavrel-copy");
    const auto from = temp.path / "from";
    std::filesystem::create_directories(from / "inner");
    for (const auto* name : {"a.yaml", "b.yaml", "inner/c.yaml"}) std::ofstream(from / name) << name;

    struct Case {
        std::filesystem::path failing;
        int entries;  // given before the failure, "." and ".." included
    };
    const Case cases[] = {
        {from, 3},            // after the first entry
        {from / "inner", 2},  // a folder inside: its error ends the whole copy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing.string());
        const auto to = temp.path / ("to-" + c.failing.filename().string());
        std::optional<WsResult<void>> copied;
        {
            const testsupport::ArmedListing armed(c.failing, c.entries);
            EXPECT_NO_THROW(copied = copy_dir_recursive(from, to));
        }
        ASSERT_TRUE(copied);
        ASSERT_FALSE(*copied);
        EXPECT_EQ((*copied).error().kind, WorkspaceErrorKind::io);
        const auto& message = (*copied).error().message;
        EXPECT_TRUE(message.starts_with("Could not read " + display_path(c.failing) + ": ")) << message;
        EXPECT_TRUE(message.ends_with(" (os error 5)")) << message;
    }
    // Unarmed, the same tree copies whole.
    ASSERT_TRUE(copy_dir_recursive(from, temp.path / "whole"));
    EXPECT_TRUE(std::filesystem::is_regular_file(temp.path / "whole" / "inner" / "c.yaml"));
}

}  // namespace
}  // namespace tavrel::workspace
