#include "academy/progress.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "academy/tests/peers.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::academy {
namespace {

using testing::quoted;
using testing::read_file;
using testing::run;
using testing::write_file;

constexpr std::string_view kDefaultText = R"({
  "xp": 0,
  "lessons": {},
  "units": {},
  "badges": {},
  "streak": {
    "days": 0,
    "best": 0,
    "lastDay": null
  },
  "lastLesson": null,
  "graduatedAt": null,
  "knownLessons": []
})";

std::vector<Progress> sample_records() {
    std::vector<Progress> out;
    out.emplace_back();

    Progress full;
    full.xp = 4294967295u;
    full.lessons["alpha"].completed_at = -1;
    full.lessons["alpha"].steps = {5, 0, 2};
    full.lessons["alpha"].quiz_best = 0;
    full.lessons["alpha"].quiz_tried = true;
    full.lessons["Zeta"].read = true;  // upper case sorts first
    full.lessons["caf\xC3\xA9"].lab_done = true;
    full.lessons["cafe"];
    full.units = {{"dns", 1700000000000}, {"welcome", -9223372036854775807 - 1}};
    full.badges = {{"on-fire", 0}, {"\xE2\x9C\x93", 9223372036854775807}};
    full.streak = {3, 7, "2024-02-29"};
    full.last_lesson = std::string(
        "a\x01"
        "b\tc\"\\/\x7f\x1f\b\f\n\r \xF0\x9F\x98\x80",
        19);
    full.graduated_at = -5;
    full.known_lessons = {"b", "B", "a", "\xC3\xA9", ""};
    out.push_back(full);

    Progress lessons_only;
    lessons_only.lessons["x"];
    lessons_only.streak.days = 1;
    out.push_back(lessons_only);
    return out;
}

TEST(AcademyProgressFile, TheDefaultRecordIsTheFourteenLines) {
    const auto text = Progress{}.pretty_text();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, kDefaultText);
    EXPECT_EQ(Progress::from_json(*text), Progress{});
}

TEST(AcademyProgressFile, TextIsPythonsPrettyJsonByteForByteAndReadsBack) {
    testsupport::TempDir dir("academy-progress");
    const auto script = dir.path / "dump.py";
    write_file(script,
               "import json, sys\n"
               "obj = json.load(open(sys.argv[1], encoding='utf-8'))\n"
               "sys.stdout.buffer.write(json.dumps(obj, indent=2, ensure_ascii=False).encode('utf-8'))\n");
    int n = 0;
    for (const auto& record : sample_records()) {
        SCOPED_TRACE(n);
        const auto compact = dir.path / fmt::format("compact{}.json", n);
        const auto file = dir.path / fmt::format("progress{}.json", n++);
        write_file(compact, rec::to_value(record).dump());
        ASSERT_TRUE(record.write_pretty(file));
        const std::string written = read_file(file);
        const auto python = run("/usr/bin/python3 " + quoted(script) + " " + quoted(compact));
        ASSERT_EQ(python.status, 0);
        EXPECT_EQ(written, python.text);
        // Other readers take the file as it is.
        EXPECT_EQ(run("jq -e . " + quoted(file) + " >/dev/null").status, 0);
        EXPECT_EQ(run("/usr/bin/python3 -c 'import json,sys; json.load(open(sys.argv[1], encoding=\"utf-8\"))' " +
                      quoted(file))
                      .status,
                  0);
        auto back = Progress::from_json(written);
        ASSERT_TRUE(back) << back.error().message;
        EXPECT_EQ(*back, record);
    }
}

TEST(AcademyProgressFile, ReadsStrictly) {
    struct Case {
        std::string text;
        std::string_view error;  // the start of the message; "" reads
    };
    std::string deep_ok = "{\"x\": ", deep_bad = "{\"x\": ";
    for (int i = 0; i < 126; ++i) deep_ok += "[";
    for (int i = 0; i < 126; ++i) deep_ok += "]";
    for (int i = 0; i < 127; ++i) deep_bad += "[";
    for (int i = 0; i < 127; ++i) deep_bad += "]";
    deep_ok += "}";
    deep_bad += "}";
    const Case cases[] = {
        {"{}", ""},
        {" \t\r\n{\"other\": {\"x\": [1, {\"y\": null}]}}\n ", ""},
        {deep_ok, ""},
        {deep_bad, "recursion limit exceeded"},
        {R"({"xp": null})", "invalid type: null, expected u32"},
        {R"({"xp": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"xp": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"xp": 1.0})", "invalid type: floating point `1.0`, expected u32"},
        {R"({"xp": 1, "xp": 2})", "duplicate field `xp`"},
        {R"({"streak": {"days": 1, "days": 2}})", "duplicate field `days`"},
        {R"({"graduatedAt": null, "lastLesson": null})", ""},
        {R"({"graduatedAt": -5})", ""},
        {R"({"lessons": []})", "invalid type: sequence, expected a map"},
        {R"({"knownLessons": {}})", "invalid type: map, expected a sequence"},
        {R"({"streak": 5})", "invalid type: integer `5`, expected struct Streak"},
        {R"({"lessons": {"a": 1}})", "invalid type: integer `1`, expected struct LessonProgress"},
        {R"({"lessons": {"a": {"labDone": null}}})", "invalid type: null, expected a boolean"},
        {R"({"streak": {"lastDay": "not a date"}})", ""},
        {"[]", ""},  // the positional form
        {"[1, {}, {}, {}, {}, null, null, [], 5]", "trailing characters"},
        {"5", "invalid type: integer `5`, expected struct Progress"},
        {"{} x", "trailing characters"},
        {"", "EOF while parsing a value"},
        {"   ", "EOF while parsing a value"},
        {"{\"xp\": 1", "EOF while parsing an object"},
        {"\xEF\xBB\xBF{}", "expected value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        auto r = Progress::from_json(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error().message;
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
        EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
    }
}

TEST(AcademyProgressFile, ReadsSetsAndMapsIntoTheirOrder) {
    auto r =
        Progress::from_json(R"({"lessons": {"b": {"steps": [2, 0, 2], "labSteps": [9]}, "a": {}, "b2": {"read": true},
        "b": {"steps": [2, 0, 2]}}, "graduatedAt": -5, "knownLessons": ["z", "a", "z"], "units": {"u": 1, "u": 2}})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->lessons.size(), 3u);
    EXPECT_EQ(r->lessons.at("a"), LessonProgress{});
    EXPECT_EQ(r->lessons.at("b").steps, (std::set<std::uint32_t>{0, 2}));
    EXPECT_EQ(r->graduated_at, -5);
    EXPECT_EQ(r->units.at("u"), 2);
    const auto text = r->pretty_text();
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"steps\": [\n        0,\n        2\n      ],"), std::string::npos) << *text;
    EXPECT_EQ(text->find("labSteps"), std::string::npos);
    EXPECT_NE(text->find("\"knownLessons\": [\n    \"a\",\n    \"z\"\n  ]\n}"), std::string::npos) << *text;
}

}  // namespace
}  // namespace tavrel::academy
