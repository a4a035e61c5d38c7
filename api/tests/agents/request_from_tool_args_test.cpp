// The request a request tool works on, from its "path", "request" and "folder" arguments, against
// a real workspace in a temporary folder.
#include <gtest/gtest.h>

#include "api/agents/tools/request_from_args.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/request_ops.hpp"

namespace tavrel::api::agents::tools {
namespace request_from_tool_args_tests {

TEST(RequestFromToolArgs, AnInlineRequestLiesInTheFolderTrimmedOfSlashes) {
    const testsupport::TempDir dir("tavrel-request-args");
    auto ws = workspace::Workspace::create(dir.path / "ws", "Shop");
    ASSERT_TRUE(ws) << ws.error().message;
    struct Case {
        Json args;
        std::string name;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {Json{{"request", Json::object()}, {"folder", "/Orders/Admin/"}}, "Untitled", "Orders/Admin/Untitled"},
        {Json{{"request", {{"name", "  "}}}, {"folder", "//Orders//"}}, "Untitled", "Orders/Untitled"},
        {Json{{"request", {{"name", " Create "}}}, {"folder", "Orders/Admin"}}, " Create ", "Orders/Admin/ Create "},
        {Json{{"request", Json::object()}, {"folder", "Orders//Admin"}}, "Untitled", "Orders//Admin/Untitled"},
        {Json{{"request", Json::object()}, {"folder", "/"}}, "Untitled", std::nullopt},
        {Json{{"request", Json::object()}, {"folder", "///"}}, "Untitled", std::nullopt},
        {Json{{"request", Json::object()}, {"folder", ""}}, "Untitled", std::nullopt},
        {Json{{"request", Json::object()}, {"folder", 5}}, "Untitled", std::nullopt},
        {Json{{"request", Json::object()}}, "Untitled", std::nullopt},
        {Json{{"request", {{"name", "Ping"}}}, {"path", "   "}, {"folder", "/a/"}}, "Ping", "a/Ping"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto got = request_from_tool_args(*ws, c.args);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->request.name, c.name);
        EXPECT_EQ(got->path, c.path);
        EXPECT_FALSE(got->stored);
    }
}

TEST(RequestFromToolArgs, ASavedRequestByItsTrimmedPath) {
    const testsupport::TempDir dir("tavrel-request-args");
    auto ws = workspace::Workspace::create(dir.path / "ws", "Shop");
    ASSERT_TRUE(ws) << ws.error().message;
    workspace::Request saved;
    saved.name = "Get user";
    saved.url = "https://shop.test/u";
    auto path = ws->create_request("", saved);
    ASSERT_TRUE(path) << path.error().message;

    // The path trimmed of white space; a null request leaves the saved one as it is, and the
    // folder is not read.
    for (const auto& args : {Json{{"path", "  " + *path + "\t"}}, Json{{"path", " " + *path}, {"request", nullptr}},
                             Json{{"path", *path + " "}, {"folder", "/Elsewhere/"}}}) {
        SCOPED_TRACE(args.dump());
        auto got = request_from_tool_args(*ws, args);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->path, *path);
        EXPECT_EQ(got->request.name, "Get user");
        EXPECT_EQ(got->request.url, "https://shop.test/u");
        ASSERT_TRUE(got->stored);
    }
    // With a request without a name: the saved name stays, no "Untitled". A name given replaces
    // it as every other member does, a blank one too.
    auto merged = request_from_tool_args(*ws, Json{{"path", *path}, {"request", {{"url", "https://shop.test/v"}}}});
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(merged->request.name, "Get user");
    EXPECT_EQ(merged->request.url, "https://shop.test/v");
    auto blank = request_from_tool_args(*ws, Json{{"path", *path}, {"request", {{"name", "  "}}}});
    ASSERT_TRUE(blank) << blank.error().message;
    EXPECT_EQ(blank->request.name, "  ");
    EXPECT_EQ(blank->request.url, "https://shop.test/u");

    for (const auto& args : {Json{{"path", "   "}}, Json{{"path", 5}}, Json::object(), Json{{"request", nullptr}},
                             Json(nullptr), Json::array({*path})}) {
        SCOPED_TRACE(args.dump());
        auto got = request_from_tool_args(*ws, args);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, ToolErrorKind::Invalid);
        EXPECT_EQ(got.error().message, "Give path (a saved request) and/or request");
    }
}

// Over a saved request every top-level member given replaces the saved one whole: a nested
// object is not merged into the saved object.
TEST(RequestFromToolArgs, MembersOverASavedRequestReplaceItsObjectsWhole) {
    workspace::Request saved;
    saved.name = "Create order";
    saved.url = "https://shop.test/orders";
    saved.body.type = workspace::BodyType::json;
    saved.body.text = R"({"id":1})";
    saved.settings.timeout_ms = 1500;
    saved.settings.verify_tls = false;
    struct Case {
        Json object;
        std::string body_text;
        std::optional<std::uint64_t> timeout_ms;
        std::optional<bool> verify_tls;
    };
    const Case cases[] = {
        {Json::object(), R"({"id":1})", 1500, false},
        {Json{{"body", {{"type", "json"}}}}, "", 1500, false},
        {Json{{"settings", {{"timeoutMs", 900}}}}, R"({"id":1})", 900, std::nullopt},
        {Json{{"settings", Json::object()}, {"url", "https://shop.test/o"}}, R"({"id":1})", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object.dump());
        auto got = merge_request_tool_args(saved, c.object);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->name, "Create order");
        EXPECT_EQ(got->body.type, workspace::BodyType::json);
        EXPECT_EQ(got->body.text, c.body_text);
        EXPECT_EQ(got->settings.timeout_ms, c.timeout_ms);
        EXPECT_EQ(got->settings.verify_tls, c.verify_tls);
    }
}

// "query" and "pathParams" are lists of rows, as the request schema gives them: an object of
// name: value is the reader's error, inline or over a saved request.
TEST(RequestFromToolArgs, QueryAndPathParamsAreRowsOnly) {
    const testsupport::TempDir dir("tavrel-request-args");
    auto ws = workspace::Workspace::create(dir.path / "ws", "Shop");
    ASSERT_TRUE(ws) << ws.error().message;
    workspace::Request saved;
    saved.name = "Get user";
    saved.url = "https://shop.test/u/:id";
    auto path = ws->create_request("", saved);
    ASSERT_TRUE(path) << path.error().message;
    const Json rows = Json::array({Json{{"key", "id"}, {"value", "7"}}});
    for (const auto& base : {Json::object(), Json{{"path", *path}}}) {
        for (const char* key : {"query", "pathParams"}) {
            SCOPED_TRACE(base.dump() + " " + key);
            auto args = base;
            args["request"] = Json{{"url", "https://shop.test/u/:id"}, {key, Json{{"id", "7"}}}};
            auto refused = request_from_tool_args(*ws, args);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind, ToolErrorKind::Invalid);
            EXPECT_TRUE(refused.error().message.starts_with(std::string_view(key) == "query" ? "request: query: "
                                                                                             : "request: "))
                << refused.error().message;
            args["request"][key] = rows;
            auto read = request_from_tool_args(*ws, args);
            ASSERT_TRUE(read) << read.error().message;
        }
    }
}

}  // namespace request_from_tool_args_tests
}  // namespace tavrel::api::agents::tools
