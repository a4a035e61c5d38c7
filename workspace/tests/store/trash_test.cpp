#include "workspace/store/trash.hpp"

#include <gtest/gtest.h>

#include "workspace/store/servers_store.hpp"
#include "workspace/tests/store/store_fixture.hpp"

namespace tavrel::workspace {
namespace {

using testing::StoreFixture;

TEST(Trash, MovesItemsAndReportsATrashThatCannotBeUsed) {
    StoreFixture f;
    f.write("servers/Echo.yaml", "name: Echo\n");
    f.write("servers/Kept.yaml", "name: Kept\n");
    ASSERT_TRUE(move_to_trash(f.ws.root / "servers" / "Echo.yaml").has_value());
    EXPECT_TRUE(StoreFixture::in_trash("Echo.yaml"));
    EXPECT_FALSE(move_to_trash(f.ws.root / "servers" / "Echo.yaml").has_value());

    // No trash to be had (here: a file where the trash folder should be): the item stays and
    // the error says why.
    const auto trash = home_trash_dir();
    std::filesystem::rename(trash, f.dir / "saved-trash");
    std::ofstream(trash) << "not a folder";
    auto r = f.ws.trash_server("Kept");
    std::filesystem::remove(trash);
    std::filesystem::rename(f.dir / "saved-trash", trash);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, WorkspaceErrorKind::io);
    EXPECT_TRUE(r.error().message.starts_with("Could not move the server to the trash: ")) << r.error().message;
    EXPECT_TRUE(f.exists("servers/Kept.yaml"));
}

}  // namespace
}  // namespace tavrel::workspace
