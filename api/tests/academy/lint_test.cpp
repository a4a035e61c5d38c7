// The content lint: the shipped course passes it (every unit present, and the full totals once
// all are), each fixture course shows the refusals of one kind, and the shipped outline is the
// course's shape.
#include "api/academy/lint.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>

#include "academy/course_files.hpp"
#include "api/tests/academy/academy_fixture.hpp"

namespace tavrel::api::academy {
namespace {

using academy_testing::fixture_course;
using academy_testing::MethodProbe;

constexpr OutlineLesson kStartLessons[] = {{"intro", "00-start/01-intro.md"}, {"hello", "00-start/02-hello.md"}};
constexpr OutlineUnit kStartUnits[] = {
    {"00-start", "start", "Getting started", "starter", "Starter", "#4A90C2", kStartLessons}};
constexpr std::string_view kStartWithoutLab[] = {"intro"};
const CourseOutline kFixtureOutline{kStartUnits, kStartWithoutLab, 3,
                                    OutlineTotals{.lessons = 2,
                                                  .questions = 6,
                                                  .labs = 1,
                                                  .labs_with_servers = 1,
                                                  .lab_servers = 1,
                                                  .http = 1,
                                                  .secret_words = 2}};

std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += s + "\n";
    return out;
}

std::vector<std::string> lint_fixture(std::string_view name, MethodProbe& probe) {
    auto folder = read_course_folder(fixture_course(name));
    EXPECT_TRUE(folder) << (folder ? "" : folder.error());
    if (!folder) return {"<unreadable>"};
    return lint_course(folder->files, kFixtureOutline,
                       LintOptions{[&](std::string_view m) { return probe.served(m); }});
}

TEST(CourseLint, ShippedCoursePasses) {
    MethodProbe probe;
    auto problems = lint_course(tavrel::academy::shipped_course_files(), shipped_outline(),
                                LintOptions{[&](std::string_view m) { return probe.served(m); }});
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(CourseLint, GoodFixtureCoursePasses) {
    MethodProbe probe;
    const auto problems = lint_fixture("good", probe);
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// A course folder on disk, named by TAVREL_COURSE_FOLDER (a course being written, before it is
// built in), linted against the shipped outline.
TEST(CourseLint, FolderNamedByTheEnvironment) {
    const char* folder = std::getenv("TAVREL_COURSE_FOLDER");
    if (!folder) GTEST_SKIP() << "TAVREL_COURSE_FOLDER is not set";
    auto files = read_course_folder(folder);
    ASSERT_TRUE(files) << files.error();
    MethodProbe probe;
    const auto problems =
        lint_course(files->files, shipped_outline(), LintOptions{[&](std::string_view m) { return probe.served(m); }});
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(CourseLint, ACourseThatDoesNotLoadGivesTheLoadersMessageAlone) {
    const std::vector<tavrel::academy::CourseFile> files = {
        {"00-start/unit.yaml",
         "id: start\ntitle: T\nsummary: S\ncolor: \"#000000\"\nimage: start\n"
         "badge: {id: b, name: B, description: D}\n"},
        {"00-start/01-intro.md", "no front matter\n"}};
    EXPECT_EQ(lint_course(files, kFixtureOutline, {}),
              (std::vector<std::string>{"00-start/01-intro.md: starts without a --- front matter block"}));
}

TEST(CourseLint, EmptyCoursePassesTrivially) { EXPECT_TRUE(lint_course({}, shipped_outline(), {}).empty()); }

struct Refusal {
    std::string_view course;
    std::vector<std::string> problems;  // in order, exactly
};

TEST(CourseLint, FixtureCoursesShowEachRefusal) {
    const Refusal cases[] = {
        {"outline",
         {"00-start/03-extra.md: not a file of the course", "notes.md: not a file of the course",
          "00-start/unit.yaml: badge name \"Beginner\", not \"Starter\"",
          "00-start/unit.yaml: colour \"#000000\", not \"#4A90C2\"",
          "00-start/03-extra.md: lesson `extra` is not in the course", "00-start/03-extra.md: the lesson has no lab",
          // counts of the whole course: one lesson too many
          "the course: 3 lessons, not 2", "the course: 9 quiz questions, not 6"}},
        {"keys",
         {"00-start/02-hello.md: key `minutes` written twice (line 5)",
          "00-start/02-hello.md: server 'api': unknown key `http.routes.0.pathh`",
          "00-start/02-hello.md: server 'api': listens on 0.0.0.0; lab servers stay on loopback"}},
        {"checks",
         {"00-start/02-hello.md: `{{apii}}` is no variable the lab gives",
          "00-start/02-hello.md: step 1: pattern `re:(word` does not compile: invalid regex: missing ): (word",
          "00-start/02-hello.md: step 2: \"saved\" names `scenario`, which is no kind of saved item"}},
        {"calls",
         {"00-start/02-hello.md: step 3: a solution calls `academy.check`; the course's own methods are not steps",
          "00-start/02-hello.md: step 3: a solution calls `server.fly`, which the dispatcher does not serve"}},
        {"bodies",
         {"00-start/01-intro.md: line 1: sections open with \"## \"",
          "00-start/01-intro.md: line 4: link \"HTTP semantics\" goes to `http://example.com`, not an absolute https "
          "address",
          "00-start/01-intro.md: line 6: a call-out starts with [!note], [!tip] or [!warning]",
          "00-start/01-intro.md: line 9: `python` is no kind of block the lesson text knows",
          "00-start/01-intro.md: line 15: the json block does not parse",
          "00-start/01-intro.md: line 19: the yaml block does not parse: did not find expected ',' or ']' at line 2 "
          "column 1, while parsing a flow sequence at line 1 column 11",
          "00-start/01-intro.md: line 23: images are not part of the lesson text",
          "00-start/01-intro.md: line 23: `<br` is HTML, which the lesson text does not render",
          "00-start/02-hello.md: step 1: a hint: line 1: link \"the docs\" goes to `http://example.com`, not an "
          "absolute https address",
          "00-start/02-hello.md: step 1: a hint: \"Repeat every...\" is no label the window shows",
          "00-start/02-hello.md: line 5: the fenced block is never closed"}},
        {"quiz",
         {"00-start/01-intro.md: 2 questions, not 3", "00-start/02-hello.md: question 1: option \"GET\" is given twice",
          "00-start/02-hello.md: question 3: \"explain\" is empty",
          "00-start/unit.yaml: option 1 is the answer in 4 of 5 questions, more than half: 01-intro.md question 1, "
          "02-hello.md question 1, 02-hello.md question 2, 02-hello.md question 3",
          "the course: 5 quiz questions, not 6"}},
    };
    MethodProbe probe;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.course);
        const auto got = lint_fixture(c.course, probe);
        EXPECT_EQ(joined(got), joined(c.problems));
    }
}

TEST(CourseLint, BodiesKeepToTheLessonDialect) {
    struct Case {
        std::string_view body;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"## Fine\n\nText with `code <b>` and a [link](https://example.com).\n", {}},
        {"#### Deep enough\n##### Too deep\n", {"line 2: headings go down to level four"}},
        {"> plain quote\n", {"line 1: a call-out starts with [!note], [!tip] or [!warning]"}},
        {"> [!warning] Careful\n> more lines of the same call-out\n", {}},
        {"```\nno kind\n```\n", {"line 1: the fenced block names no kind"}},
        {"```yaml\na: [1\n```\n", {"line 1: the yaml block does not parse: "}},
        {"see [it](/relative)\n", {"line 1: link \"it\" goes to `/relative`, not an absolute https address"}},
        {"see <https://example.com>\n", {"line 1: `<https` is HTML, which the lesson text does not render"}},
        {"![x](https://example.com/x.png)\n", {"line 1: images are not part of the lesson text"}},
        {"a < b and b > a\n", {}},
        {"```flow\nClient -> Server\n```\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto got = lint_lesson_body(c.body);
        ASSERT_EQ(got.size(), c.problems.size()) << joined(got);
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].starts_with(c.problems[i])) << got[i];
    }
}

// One question for the balance: the lengths of its options (as that many letters) and the answer.
struct BalanceQuestion {
    std::vector<std::string> options;
    std::size_t answer;
};

BalanceQuestion q(std::initializer_list<std::size_t> lengths, std::size_t answer) {
    BalanceQuestion out{{}, answer};
    char c = 'a';
    for (auto n : lengths) out.options.push_back(std::string(n, c++));
    return out;
}

std::vector<std::string> balance_of(const std::vector<BalanceQuestion>& qs) {
    std::vector<QuizQuestionRef> refs;
    for (std::size_t i = 0; i < qs.size(); ++i) refs.push_back({"01-l.md", i + 1, qs[i].options, qs[i].answer});
    return lint_quiz_balance("00-start/unit.yaml", refs);
}

TEST(CourseLint, QuizBalanceKeepsTheLongestOptionAndOnePositionFromGivingTheAnswerAway) {
    struct Case {
        std::string_view what;
        std::vector<BalanceQuestion> quiz;
        std::vector<std::string> problems;
    };
    const auto longest = q({3, 3, 9, 3}, 2);      // right and longest, at position 3
    const auto shorter = q({5, 3, 4, 5}, 1);      // right, not the longest, at position 2
    const auto tied = q({9, 3, 9, 3}, 0);         // right ties for the longest: gives nothing away
    const auto first = q({5, 4, 4, 4}, 0);        // right and longest, at position 1
    const auto first_short = q({3, 4, 4, 4}, 0);  // right at position 1, the shortest
    const auto second = q({4, 3, 4, 4}, 1);       // right at position 2, the shortest
    const auto fourth = q({4, 4, 4, 3}, 3);       // right at position 4, the shortest
    const Case cases[] = {
        {"exactly a third longest passes", {longest, shorter, q({4, 5, 4}, 0)}, {}},
        {"one more than a third fails",
         {longest, q({3, 9, 3}, 1), q({4, 5, 4}, 0)},
         {"00-start/unit.yaml: the right option is the longest in 2 of 3 questions, more than a third: 01-l.md "
          "question 1, 01-l.md question 2"}},
        {"two of six pass", {longest, longest, shorter, shorter, second, fourth}, {}},
        {"three of six fail",
         {shorter, longest, second, longest, fourth, longest},
         {"00-start/unit.yaml: the right option is the longest in 3 of 6 questions, more than a third: 01-l.md "
          "question 2, 01-l.md question 4, 01-l.md question 6"}},
        {"both at once",
         {longest, longest, longest, shorter},
         {"00-start/unit.yaml: the right option is the longest in 3 of 4 questions, more than a third: 01-l.md "
          "question 1, 01-l.md question 2, 01-l.md question 3",
          "00-start/unit.yaml: option 3 is the answer in 3 of 4 questions, more than half: 01-l.md question 1, "
          "01-l.md question 2, 01-l.md question 3"}},
        {"a tie for the longest is not counted", {tied, tied, tied, second, second, fourth}, {}},
        {"exactly half at one position passes", {first_short, first_short, second, fourth}, {}},
        {"one more than half at one position fails",
         {first_short, first_short, first, fourth},
         {"00-start/unit.yaml: option 1 is the answer in 3 of 4 questions, more than half: 01-l.md question 1, 01-l.md "
          "question 2, 01-l.md question 3"}},
        {"characters are counted, not bytes",
         {{{"×××", "abcd", "abcd"}, 0}, {{"→→→→→", "abcd", "abcd"}, 0}, second, fourth},
         {}},
        {"an empty quiz passes", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(joined(balance_of(c.quiz)), joined(c.problems));
    }
}

TEST(CourseLint, HintsNameTheWindowsControlsAsItLabelsThem) {
    struct Case {
        std::string_view hint;
        std::vector<std::string> problems;
    };
    const Case cases[] = {
        {"The send menu has \"Send every…\" for the message in the composer.", {}},
        {"The send menu has \"Repeat every...\" for the message.",
         {"\"Repeat every...\" is no label the window shows"}},
        {"The send menu has \"Send every...\" (three dots).", {"\"Send every...\" is no label the window shows"}},
        {"Leave \"Requests no route matches\" left at \"Answer 404\".", {}},
        {"With the fallback left at \"not found\", the mock answers 404.",
         {"\"not found\" is no label the window shows"}},
        {"Use the \"New folder\" entry of the sidebar's menu.", {}},
        {"Use the \"Add folder\" entry of the sidebar's menu.", {"\"Add folder\" is no label the window shows"}},
        {"Switch on \"Wait for ack\" when you emit.", {"\"Wait for ack\" is no label the window shows"}},
        {"Switch on \"Ack\" when you emit.", {}},
        {"Scripts live under \"Post-response\".", {}},
        {"The issuer is the \"Issued by\" line.", {"\"Issued by\" is no label the window shows"}},
        // Quoted words that name no control: a term, a field, a value, a request.
        {"UDP has no handshake. \"Connecting\" only picks the address.", {}},
        {"The rule matches on the \"type\" field; the last event carries \"release\".", {}},
        {"The TTL is the number between the name and \"IN\" in the answer line.", {}},
        {"Look for \"List pets\" in the new folder.", {}},
        {"The echo lists it under \"args\"; the paths are under \"paths\".", {}},
        {"Scripts live under \"Post response\".", {"\"Post response\" is no label the window shows"}},
        {"Pick \"answer 404\" for the rest.", {"\"answer 404\" is no label the window shows"}},
        {"`pm.test(\"created\", () => pm.response.to.have.status(201));` under a test", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hint);
        EXPECT_EQ(joined(lint_hint_labels(c.hint)), joined(c.problems));
    }
}

// The labels hints may name are the window's own: each stands as a string in a component.
TEST(CourseLint, EveryWindowLabelStandsInTheFrontEnd) {
    namespace fs = std::filesystem;
    const auto web =
        fs::path(ACADEMY_TEST_COURSES).parent_path().parent_path().parent_path().parent_path() / "web" / "src";
    ASSERT_TRUE(fs::is_directory(web)) << web;
    std::string sources;
    for (const auto& e : fs::recursive_directory_iterator(web))
        if (e.is_regular_file() && (e.path().extension() == ".tsx" || e.path().extension() == ".ts")) {
            std::ifstream in(e.path());
            std::stringstream ss;
            ss << in.rdbuf();
            sources += ss.str();
        }
    const auto stands = [&](std::string_view label) {
        for (std::string_view open : {"\"", "`", ">", " "})
            for (std::string_view close : {"\"", "`", "$", "<", "\n"})
                if (sources.find(std::string(open) + std::string(label) + std::string(close)) != std::string::npos)
                    return true;
        return false;
    };
    for (auto label : window_labels()) EXPECT_TRUE(stands(label)) << label;
    EXPECT_FALSE(stands("Repeat every...")) << "a label the window does not show";
}

TEST(CourseLint, ShippedOutlineHasTheCourseShape) {
    const auto& o = shipped_outline();
    ASSERT_EQ(o.units.size(), 17u);
    const std::size_t per_unit[] = {3, 4, 4, 5, 6, 7, 4, 4, 7, 5, 6, 4, 7, 4, 3, 5, 2};
    std::size_t total = 0;
    for (std::size_t i = 0; i < o.units.size(); ++i) {
        SCOPED_TRACE(o.units[i].folder);
        EXPECT_EQ(o.units[i].lessons.size(), per_unit[i]);
        for (const auto& l : o.units[i].lessons) EXPECT_TRUE(l.path.starts_with(std::string(o.units[i].folder) + "/"));
        total += o.units[i].lessons.size();
    }
    EXPECT_EQ(total, 80u);
    EXPECT_EQ(o.units.front().lessons.front().id, "how-it-works");
    EXPECT_EQ(o.units.back().lessons.back().id, "ship-it");
    EXPECT_EQ(o.lessons_without_lab.size(), 7u);
    EXPECT_EQ(o.totals->labs, 80u - 7u);
}

}  // namespace
}  // namespace tavrel::api::academy
