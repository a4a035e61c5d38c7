#include "app/bridge/file_dialogs.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavrel::app::bridge {
namespace {

TEST(FileDialogs, ExtensionsBecomePatternsOfAnyCase) {
    struct Case {
        const char* extension;
        std::optional<std::string> pattern;
    };
    const Case cases[] = {
        {"json", "*.[jJ][sS][oO][nN]"},
        {"PEM", "*.[pP][eE][mM]"},
        {"mp3", "*.[mM][pP]3"},
        {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
        {"*", "*"},
        {"a*", "*.[aA][*]"},  // a star inside an extension is the character, not a wildcard
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(extension_pattern(c.extension), c.pattern);
    }
}

TEST(FileDialogs, OpenTakesAFolderOrAFileWithItsFilters) {
    auto folder = open_dialog_request(
        Json::parse(R"({"options":{"title":"Choose a folder for the workspace","directory":true,"multiple":false}})"));
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(folder->action, ChooserAction::select_folder);
    EXPECT_EQ(folder->title, "Choose a folder for the workspace");
    EXPECT_TRUE(folder->filters.empty());

    auto file = open_dialog_request(Json::parse(R"({"options":{"title":"Add .proto file","multiple":false,
        "filters":[{"name":"Supported files","extensions":["proto"]},{"name":"All files","extensions":["*"]}]}})"));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->action, ChooserAction::open_file);
    EXPECT_EQ(file->accept_label, "_Open");
    EXPECT_EQ(file->filters,
              (std::vector<ChooserFilter>{{"Supported files", {"*.[pP][rR][oO][tT][oO]"}}, {"All files", {"*"}}}));

    // Nothing but the key itself is needed; a file chooser without a title still has one.
    auto bare = open_dialog_request(Json::parse(R"({"options":{}})"));
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->action, ChooserAction::open_file);
    EXPECT_EQ(bare->title, "Open file");
}

TEST(FileDialogs, SaveSuggestsTheDefaultNameInItsFolder) {
    // An existing folder, as the suggested path's folder or as the whole path.
    auto folder = std::filesystem::temp_directory_path().lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    const auto base = folder.string();
    struct Case {
        std::string default_path;
        std::string folder;
        std::string name;
    };
    const Case cases[] = {
        {"response", "", "response"},
        {base + "/report.html", base, "report.html"},
        {base, base, ""},  // an existing folder: open in it, suggest no name
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.default_path);
        Json args = Json::parse(R"({"options":{"title":"Export the message log",
            "filters":[{"name":"JSON Lines","extensions":["jsonl"]}]}})");
        args["options"]["defaultPath"] = c.default_path;
        auto request = save_dialog_request(args);
        ASSERT_TRUE(request) << request.error();
        EXPECT_EQ(request->action, ChooserAction::save);
        EXPECT_EQ(request->accept_label, "_Save");
        EXPECT_EQ(request->folder, c.folder);
        EXPECT_EQ(request->file_name, c.name);
        EXPECT_EQ(request->filters, (std::vector<ChooserFilter>{{"JSON Lines", {"*.[jJ][sS][oO][nN][lL]"}}}));
    }
}

TEST(FileDialogs, MalformedArgumentsAreRefusedWithTheirReason) {
    struct Case {
        bool save;
        const char* args;
        const char* error_start;
    };
    const Case cases[] = {
        {false, R"({})", "command open missing required key options"},
        {true, R"({"title":"Save"})", "command save missing required key options"},
        {false, R"({"options":"x"})", "invalid args `options` for command open: "},
        {false, R"({"options":{"title":7}})", "invalid args `options` for command open: "},
        {false, R"({"options":{"filters":[{"name":"No list"}]}})", "invalid args `options` for command open: "},
        {true, R"({"options":{"filters":[{"name":"Bad","extensions":[""]}]}})",
         "invalid args `options` for command save: the filter \"Bad\" has an empty extension"},
        {false, R"({"options":{"multiple":true}})", "invalid args `options` for command open: choosing several"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const auto args = Json::parse(c.args);
        const auto request = c.save ? save_dialog_request(args) : open_dialog_request(args);
        ASSERT_FALSE(request);
        EXPECT_TRUE(request.error().starts_with(c.error_start)) << request.error();
    }
}

TEST(FileDialogs, ACancelledChooserAnswersNull) {
    EXPECT_EQ(dialog_answer(std::nullopt), Json::parse(R"({"ok":true,"value":null})"));
    EXPECT_EQ(dialog_answer(std::string("/tmp/a b.json")), Json::parse(R"({"ok":true,"value":"/tmp/a b.json"})"));
}

}  // namespace
}  // namespace tavrel::app::bridge
