#include "api/runner/data_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "testsupport/temp_dir.hpp"

namespace tavrel::api::runner {
namespace {

namespace fs = std::filesystem;

struct Parse {
    const char* what;
    std::string_view ext;
    std::string text;
    std::string error;  // empty: must parse
    std::vector<std::string> columns;
    std::vector<DataRow> rows;
};

TEST(DataFile, ParsesCsvAndJsonOrNamesTheProblem) {
    const Parse cases[] = {
        {"csv with trimmed header names, values kept",
         "csv",
         " a , b \n 1 ,2\n",
         "",
         {"a", "b"},
         {{{"a", Json(" 1 ")}, {"b", Json("2")}}}},
        {"short row filled, blank lines skipped",
         "csv",
         "a,b\n\n1\r\n\r\n",
         "",
         {"a", "b"},
         {{{"a", Json("1")}, {"b", Json("")}}}},
        {"trailing empty values dropped",
         "csv",
         "a,b\n1,2,,\n",
         "",
         {"a", "b"},
         {{{"a", Json("1")}, {"b", Json("2")}}}},
        {"quoted value with a comma, a quote and a line end",
         "csv",
         "a\n\"x,\"\"y\"\"\r\nz\"\n",
         "",
         {"a"},
         {{{"a", Json("x,\"y\"\nz")}}}},
        {"json keeps types and orders columns by first appearance",
         "json",
         R"([{"b":1,"a":"x"},{"c":null}])",
         "",
         {"b", "a", "c"},
         {{{"a", Json("x")}, {"b", Json(1)}}, {{"c", Json(nullptr)}}}},
        {"byte order mark and sniffed json", "txt", "\xEF\xBB\xBF  [{\"a\":true}]", "", {"a"}, {{{"a", Json(true)}}}},
        {"extension wins over content", "CSV", "[1]", "The data file has no rows", {}, {}},
        {"too many values",
         "csv",
         "a,b\n1,2,3\n",
         "Line 2 of the CSV data has 3 values, but the header has 2 columns",
         {},
         {}},
        {"line of a record after a quoted line end",
         "csv",
         "a\n\"1\n2\"\n3,4\n",
         "Line 4 of the CSV data has 2 values, but the header has 1 columns",
         {},
         {}},
        {"unclosed quote", "csv", "a\n1\n\"open", "The CSV data has a quote on line 3 that is never closed", {}, {}},
        {"empty header name", "csv", "a,,c\n1,2,3\n", "Column 2 of the CSV header has no name", {}, {}},
        {"duplicate header", "csv", "a, a\n1,2\n", "The CSV header has the column 'a' twice", {}, {}},
        {"header only", "csv", "a,b\n\n\n", "The data file has no rows", {}, {}},
        {"not utf-8 on line 3",
         "csv",
         "a\nb\n\xE9t\xE9\n",
         "The data file is not UTF-8 text (line 3). Save it as UTF-8, e.g. \"CSV UTF-8\" in Excel.",
         {},
         {}},
        {"json not an array", "json", "{}", "JSON data must be an array of objects, one per iteration", {}, {}},
        {"json item not an object", "json", "[{}, 3]", "Item 2 of the JSON data is not an object", {}, {}},
        {"empty json array", "json", "[]", "The data file has no rows", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = parse_data_file(c.ext, c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
            continue;
        }
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->columns, c.columns);
        EXPECT_EQ(r->rows, c.rows);
    }
    auto bad = parse_data_file("json", "[1,");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("The data file is not valid JSON: ")) << bad.error();
}

TEST(DataFile, RowLimitIsTheIterationLimit) {
    std::string csv = "n\n";
    for (std::uint32_t i = 0; i < max_iterations; ++i) csv += "1\n";
    auto ok = parse_data_file("csv", csv);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->rows.size(), max_iterations);
    auto over = parse_data_file("csv", csv + "1\n");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "The data file has more than 100000 rows (the most iterations a run can have)");

    std::string json = "[";
    for (std::uint32_t i = 0; i < max_iterations; ++i) json += i ? ",{}" : "{}";
    auto most = parse_data_file("json", json + "]");
    ASSERT_TRUE(most) << most.error();
    EXPECT_EQ(most->rows.size(), max_iterations);
    auto big = parse_data_file("json", json + ",{}]");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), over.error());
}

using testsupport::TempDir;

void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

TEST(DataFile, LoadChecksPlaceKindAndSize) {
    TempDir t;
    const auto ws = t.path / "ws";
    fs::create_directories(ws / "data");
    write(ws / "data" / "rows.csv", "a\n1\n2\n");
    write(t.path / "outside.csv", "a\n1\n");
    fs::create_symlink(t.path / "outside.csv", ws / "data" / "link.csv");
    fs::resize_file(t.path / "outside.csv", 0);
    write(ws / "big.csv", "");
    fs::resize_file(ws / "big.csv", max_data_file_bytes + 1);
    {
        // Exactly the largest size read: its rows are counted.
        std::string edge = "a\n";
        edge.resize(max_data_file_bytes, '\n');
        write(ws / "edge.csv", edge);
    }

    auto ok = load_data_file("data/rows.csv", ws, false);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->format, "csv");
    EXPECT_EQ(ok->rows.size(), 2u);

    const std::string outside =
        "is outside the workspace folder. Move it into the workspace, or allow files outside "
        "the workspace in Settings \u2192 Data & privacy.";
    const struct {
        std::string path;
        bool allow_outside;
        std::string says;
    } refusals[] = {
        {"missing.csv", false, "Data file '" + (ws / "missing.csv").string() + "': "},
        {"data/link.csv", false, outside},
        {(t.path / "outside.csv").string(), false, outside},
        {"data", false, "Data file '" + (ws / "data").string() + "' is not a regular file"},
        {"big.csv", false, "Data file '" + (ws / "big.csv").string() + "' is larger than 50 MB"},
        {"edge.csv", false, "The data file has "},
        {"data/link.csv", true, "The data file has no rows"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.path);
        auto got = load_data_file(r.path, ws, r.allow_outside);
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().find(r.says), std::string::npos) << got.error();
    }
}

}  // namespace
}  // namespace tavrel::api::runner
