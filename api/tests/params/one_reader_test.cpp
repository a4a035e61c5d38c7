// The method files and the parameter records share one reader: the method table's header brings
// `read_params` from the parameter folder, so a record with a reader of its own is read the same
// way whichever header a file includes.
#include <gtest/gtest.h>

#include "api/domain/route.hpp"
#include "api/params/read_params.hpp"
#include "api/params/tools.hpp"
#include "api/params/workspace.hpp"

namespace tavrel::api {
namespace {

TEST(OneReader, MethodFilesReadThroughTheParameterReader) {
    // A record with its own codec (only the one reader knows `params_codec`).
    auto diff = read_params<params::JsonDiffParams>(Json::parse(R"({"right":"2","left":"1","ignoreArrayOrder":true})"));
    ASSERT_TRUE(diff) << diff.error().message;
    EXPECT_TRUE(diff->ignore_array_order);

    auto move = read_params<params::ItemMoveParams>(Json::parse(R"(["a","b",null])"));
    ASSERT_TRUE(move) << move.error().message;
    EXPECT_FALSE(move->index);
    auto bad = read_params<params::ItemMoveParams>(Json::parse(R"({"path":"a"})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, ErrorCode::invalid_input);
    EXPECT_EQ(bad.error().message, "Invalid parameters: missing field `parent`");
}

}  // namespace
}  // namespace tavrel::api
