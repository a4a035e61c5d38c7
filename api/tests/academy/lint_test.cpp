// The content lint: the shipped course passes it (every unit present, and the full totals once
// all are), each fixture course shows the refusals of one kind, and the shipped outline is the
// course's shape.
#include "api/academy/lint.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numeric>
#include <sstream>

#include "academy/catalogue.hpp"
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
          // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message, written on two lines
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
          "00-start/02-hello.md: question 3: \"explain\" is empty", "the course: 5 quiz questions, not 6"}},
    };
    MethodProbe probe;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.course);
        const auto got = lint_fixture(c.course, probe);
        EXPECT_EQ(joined(got), joined(c.problems));
    }
}

// The good course with one text of its lab changed: each loopback host, each kind of saved item
// and each first part of a server's own template passes; their neighbours are refused.
TEST(CourseLint, EachLoopbackHostSavedKindAndServerTemplateOfALab) {
    const std::string lesson = "00-start/02-hello.md";
    const std::string host = "      kind: http\n", saved = "saved: { request: { name: Hello, url: \"*/hello\" } }",
                      templ = "{{request.path}}";
    struct Case {
        std::string from, to, problem;
    };
    const Case cases[] = {
        {host, host + "      host: 127.0.0.1\n", ""},
        {host, host + "      host: \"::1\"\n", ""},
        {host, host + "      host: localhost\n", ""},
        {host, host + "      host: 127.0.0.2\n",
         lesson + ": server 'api': listens on 127.0.0.2; lab servers stay on loopback"},
        {host, host + "      host: \"::2\"\n", lesson + ": server 'api': listens on ::2; lab servers stay on loopback"},
        {host, host + "      host: localhost.\n",
         lesson + ": server 'api': listens on localhost.; lab servers stay on loopback"},
        {saved, "saved: { workspace: { name: Hello } }", ""},
        {saved, "saved: { server: { name: Hello } }", ""},
        {saved, "saved: { loadTest: { name: Hello } }", ""},
        {saved, "saved: { environment: { name: Hello } }", ""},
        {saved, "saved: { request: { name: Hello } }", ""},
        {saved, "saved: { folder: { name: Hello } }", ""},
        {saved, "saved: { loadtest: { name: Hello } }",
         lesson + ": step 2: \"saved\" names `loadtest`, which is no kind of saved item"},
        {templ, "{{message.path}}", ""},
        {templ, "{{event.path}}", ""},
        {templ, "{{args.path}}", ""},
        {templ, "{{params.path}}", ""},
        {templ, "{{params}}", ""},
        {templ, "{{events.path}}", lesson + ": `{{events.path}}` is no variable the lab gives"},
    };
    auto folder = read_course_folder(fixture_course("good"));
    ASSERT_TRUE(folder) << folder.error();
    const auto at = std::find(folder->paths.begin(), folder->paths.end(), lesson) - folder->paths.begin();
    ASSERT_LT(static_cast<std::size_t>(at), folder->paths.size());
    MethodProbe probe;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to);
        auto texts = folder->texts;
        const auto from = texts[at].find(c.from);
        ASSERT_NE(from, std::string::npos);
        texts[at].replace(from, c.from.size(), c.to);
        std::vector<tavrel::academy::CourseFile> files;
        for (std::size_t i = 0; i < texts.size(); ++i) files.push_back({folder->paths[i], texts[i]});
        const auto got =
            lint_course(files, kFixtureOutline, LintOptions{[&](std::string_view m) { return probe.served(m); }});
        EXPECT_EQ(joined(got), c.problem.empty() ? "" : c.problem + "\n");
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
        {"###### Six is a heading\n####### Seven is text\n", {"line 1: headings go down to level four"}},
        {"> plain quote\n", {"line 1: a call-out starts with [!note], [!tip] or [!warning]"}},
        {"> [!warning] Careful\n> more lines of the same call-out\n", {}},
        {"```\nno kind\n```\n", {"line 1: the fenced block names no kind"}},
        {"```yaml\na: [1\n```\n", {"line 1: the yaml block does not parse: "}},
        {"see [it](/relative)\n", {"line 1: link \"it\" goes to `/relative`, not an absolute https address"}},
        {"see [it](https://)\n", {"line 1: link \"it\" goes to `https://`, not an absolute https address"}},
        {"see [it](https://a)\n", {}},
        {"see <https://example.com>\n", {"line 1: `<https` is HTML, which the lesson text does not render"}},
        {"![x](https://example.com/x.png)\n", {"line 1: images are not part of the lesson text"}},
        {"a < b and b > a\n", {}},
        {"```flow\nClient -> Server\n```\r\n", {}},
        // Bold texts that name controls are the window's labels; other bold texts are terms.
        {"In the **Auth** tab pick **Bearer token**; a **bearer token** is a secret.\n", {}},
        {"In the Auth tab pick **Bearer Token**.\n", {"line 1: **Bearer Token** is no label the window shows"}},
        {"Then pick **OAuth\n2.0** in the Auth tab.\n", {}},
        {"Open **Import… → From URL**.\n", {"line 1: **From URL** is no label the window shows"}},
        {"Open the **Save** dialog; **Lab · Plain Shop** in the list is the lab's server.\n", {}},
        {"Pick **Bearer Token**.\n\n```bash\n**Not** pick **Here**\n```\n",
         {"line 1: **Bearer Token** is no label the window shows"}},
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
    std::string lesson;
    std::vector<std::string> options;
    std::size_t answer;
};

BalanceQuestion q(std::initializer_list<std::size_t> lengths, std::size_t answer, std::string lesson = "01-l.md") {
    BalanceQuestion out{std::move(lesson), {}, answer};
    char c = 'a';
    for (auto n : lengths) out.options.push_back(std::string(n, c++));
    return out;
}

std::vector<QuizQuestionRef> refs_of(const std::vector<BalanceQuestion>& qs) {
    std::vector<QuizQuestionRef> refs;
    for (std::size_t i = 0; i < qs.size(); ++i) refs.push_back({qs[i].lesson, i + 1, qs[i].options, qs[i].answer});
    return refs;
}

std::vector<std::string> balance_of(const std::vector<BalanceQuestion>& qs) {
    const auto refs = refs_of(qs);
    return lint_quiz_balance("00-start", refs);
}

const GuessFigure& figure(const std::vector<GuessFigure>& figures, std::string_view strategy) {
    for (const auto& f : figures)
        if (f.strategy == strategy) return f;
    ADD_FAILURE() << "no figure " << strategy;
    return figures.front();
}

// `n` two-option questions of one lesson, the right one the longer in `longer` of them; the right
// option sits at position 1 and 2 alike.
std::vector<BalanceQuestion> two_option_quiz(std::size_t n, std::size_t longer) {
    std::vector<BalanceQuestion> out;
    for (std::size_t i = 0; i < n; ++i) {
        const bool right_longer = i < longer;
        const std::size_t answer = i % 2;
        out.push_back(answer == 0 ? q({right_longer ? 5u : 3u, right_longer ? 3u : 5u}, 0)
                                  : q({right_longer ? 3u : 5u, right_longer ? 5u : 3u}, 1));
    }
    return out;
}

// `n` two-option questions with options of one length, the right one at position 1 in `first`.
std::vector<BalanceQuestion> position_quiz(std::size_t n, std::size_t first) {
    std::vector<BalanceQuestion> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(q({4, 4}, i < first ? 0 : 1));
    return out;
}

// Lessons of two three-option questions, equal lengths, positions spread evenly: `different` of
// the `lessons` have their two answers at different positions.
std::vector<BalanceQuestion> pair_lessons(std::size_t lessons, std::size_t different) {
    std::vector<BalanceQuestion> out;
    for (std::size_t l = 0; l < lessons; ++l) {
        const auto name = fmt::format("{:02}-l.md", l);
        const std::size_t a = l % 3;
        out.push_back(q({4, 4, 4}, a, name));
        out.push_back(q({4, 4, 4}, l < different ? (a + 1) % 3 : a, name));
    }
    return out;
}

// Lessons of three three-option questions, equal lengths: `permuted` of the `lessons` have the
// answers 1, 2, 3 in some order, the others all the answers at one position, taken in turn.
std::vector<BalanceQuestion> square_lessons(std::size_t lessons, std::size_t permuted) {
    std::vector<BalanceQuestion> out;
    for (std::size_t l = 0; l < lessons; ++l) {
        const auto name = fmt::format("{:02}-l.md", l);
        for (std::size_t i = 0; i < 3; ++i) out.push_back(q({4, 4, 4}, l < permuted ? (l + i) % 3 : l % 3, name));
    }
    return out;
}

// The margin is three standard deviations of chance: with 36 two-option questions, 18 right by
// chance and a margin of 9. 27 by a habit passes, 28 fails (and the opposite habit, 8, fails below).
TEST(CourseLint, QuizBalanceHoldsEveryGuessingHabitWithinChancesMargin) {
    {
        const auto quiz = two_option_quiz(36, 27);
        const auto refs = refs_of(quiz);
        const auto figures = quiz_guess_figures(refs);
        const auto& longest = figure(figures, "the longest option");
        EXPECT_DOUBLE_EQ(longest.chance, 18);
        EXPECT_DOUBLE_EQ(longest.margin, 9);
        EXPECT_DOUBLE_EQ(longest.score, 27);
        EXPECT_EQ(longest.of, 36u);
        EXPECT_DOUBLE_EQ(figure(figures, "the shortest option").score, 9);
        // A tie shares the pick: both options are as close to the mean length.
        EXPECT_DOUBLE_EQ(figure(figures, "the option closest to the mean length").score, 18);
        // Two options have no third-longest: the guesser picks at random.
        EXPECT_DOUBLE_EQ(figure(figures, "the third-longest option").score, 18);
        EXPECT_EQ(joined(balance_of(two_option_quiz(36, 27))), "");
    }
    EXPECT_EQ(joined(balance_of(two_option_quiz(36, 28))),
              joined({"00-start: a guesser who always picks the longest option gets 28.0 of 36 questions right "
                      "(78%), chance 18.0 (50%): 10.0 above it, past the margin of 9.0",
                      "00-start: a guesser who always picks the second-longest option gets 8.0 of 36 questions "
                      "right (22%), chance 18.0 (50%): 10.0 below it, past the margin of 9.0",
                      "00-start: a guesser who always picks the shortest option gets 8.0 of 36 questions right "
                      "(22%), chance 18.0 (50%): 10.0 below it, past the margin of 9.0"}));
    EXPECT_EQ(joined(balance_of(two_option_quiz(36, 9))), "");
    EXPECT_EQ(joined(balance_of(position_quiz(36, 27))), "");
    EXPECT_EQ(joined(balance_of(position_quiz(36, 28))),
              joined({"00-start: a guesser who always picks option 1 gets 28.0 of 36 questions right (78%), chance "
                      "18.0 (50%): 10.0 above it, past the margin of 9.0",
                      "00-start: a guesser who always picks option 2 gets 8.0 of 36 questions right (22%), chance "
                      "18.0 (50%): 10.0 below it, past the margin of 9.0"}));

    // Characters are counted, not bytes: "×××" is shorter than "abcd".
    const std::vector<BalanceQuestion> wide = {{"01-l.md", {"×××", "abcd", "abcd"}, 0}};
    const auto wide_refs = refs_of(wide);
    const auto wide_figures = quiz_guess_figures(wide_refs);
    EXPECT_DOUBLE_EQ(figure(wide_figures, "the shortest option").score, 1);
    EXPECT_DOUBLE_EQ(figure(wide_figures, "the longest option").score, 0);
    EXPECT_EQ(joined(balance_of({})), "");
}

// Lessons whose answers sit at different positions: two three-option questions differ by chance
// in 2 of 3 lessons. Of 32 lessons 21.3 by chance, margin 8: 29 pass, 30 fail; of 18, 12 by chance,
// margin 6: 6 pass, 5 fail. Lessons of three three-option questions are a permutation of the
// positions in 2 of 9 by chance: of 18 lessons 4, margin 5.3: 9 pass, 10 fail.
TEST(CourseLint, QuizBalanceHoldsTheLessonsAnswerPatternsToChance) {
    EXPECT_EQ(joined(balance_of(pair_lessons(32, 29))), "");
    EXPECT_EQ(joined(balance_of(pair_lessons(32, 30))),
              joined({"00-start: 30 of 32 lessons with every answer at a different position, chance 21.3: 8.7 above "
                      "it, past the margin of 8.0"}));
    EXPECT_EQ(joined(balance_of(pair_lessons(18, 6))), "");
    EXPECT_EQ(joined(balance_of(pair_lessons(18, 5))),
              joined({"00-start: 5 of 18 lessons with every answer at a different position, chance 12.0: 7.0 below "
                      "it, past the margin of 6.0"}));
    EXPECT_EQ(joined(balance_of(square_lessons(18, 9))), "");
    EXPECT_EQ(joined(balance_of(square_lessons(18, 10))),
              joined({"00-start: 10 of 18 lessons with every answer at a different position, chance 4.0: 6.0 above "
                      "it, past the margin of 5.3",
                      "00-start: 10 of 18 lessons whose answers are a permutation of the positions, chance 4.0: 6.0 "
                      "above it, past the margin of 5.3"}));
}

// `n` two-option questions of equal lengths, the right option worded `tell` in `told` of them and
// `plain` in the rest (the wrong one then worded `tell`); the right option sits at position 1 and
// 2 alike.
std::vector<BalanceQuestion> worded_quiz(std::size_t n, std::size_t told, std::string tell, std::string plain) {
    std::vector<BalanceQuestion> out;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& right = i < told ? tell : plain;
        const auto& wrong = i < told ? plain : tell;
        out.push_back(i % 2 == 0 ? BalanceQuestion{"01-l.md", {right, wrong}, 0}
                                 : BalanceQuestion{"01-l.md", {wrong, right}, 1});
    }
    return out;
}

// The wording habits, by the same margin as the others: of 36 two-option questions 27 right by a
// habit pass and 28 fail, for the habit and for the three rules together. Words count whole and in
// any case, outside code spans; a colon or comma explains only when a blank follows or it ends the
// option.
TEST(CourseLint, QuizBalanceHoldsTheWordingHabitsWithinChancesMargin) {
    const std::string rules = "the option the three wording rules rank first";
    struct Case {
        std::string tell, plain, strategy;
        std::size_t score_at_28;  // of the three rules together, when the tell is right in 28
    };
    const Case cases[] = {
        {"cats sleep, dogs bark", "cats sleep; dogs bark", "an option with an explanation after a colon or a comma",
         28},
        {"no: the cache is cold", "no; the cache is cold", "an option with an explanation after a colon or a comma",
         28},
        {"dogs growl at cats", "dogs NEVER at cats", "an option without an absolute word", 28},
        {"Every packet arrives", "Each packet arrives.", "an option without an absolute word", 8},
        {"cats usually sleep", "cats quietly sleep", "an option with a hedging word", 28},
        // Each other absolute and hedging word.
        {"dogs syawla at cats", "dogs always at cats", "an option without an absolute word", 28},
        {"dogs ylno at cats", "dogs only at cats", "an option without an absolute word", 28},
        {"dogs yreve at cats", "dogs every at cats", "an option without an absolute word", 28},
        {"dogs gnihtyreve at cats", "dogs everything at cats", "an option without an absolute word", 28},
        {"dogs lla at cats", "dogs all at cats", "an option without an absolute word", 28},
        {"dogs enon at cats", "dogs none at cats", "an option without an absolute word", 28},
        {"dogs gnihton at cats", "dogs nothing at cats", "an option without an absolute word", 28},
        {"dogs tonnac at cats", "dogs cannot at cats", "an option without an absolute word", 28},
        {"dogs tsum at cats", "dogs must at cats", "an option without an absolute word", 28},
        {"cats often sleep", "cats netfo sleep", "an option with a hedging word", 28},
        {"cats may sleep", "cats yam sleep", "an option with a hedging word", 28},
        {"cats might sleep", "cats thgim sleep", "an option with a hedging word", 28},
        {"cats can sleep", "cats nac sleep", "an option with a hedging word", 28},
        {"cats could sleep", "cats dluoc sleep", "an option with a hedging word", 28},
        {"cats sometimes sleep", "cats semitemos sleep", "an option with a hedging word", 28},
        {"cats mostly sleep", "cats yltsom sleep", "an option with a hedging word", 28},
        {"cats typically sleep", "cats yllacipyt sleep", "an option with a hedging word", 28},
        {"cats generally sleep", "cats yllareneg sleep", "an option with a hedging word", 28},
        {"cats likely sleep", "cats ylekil sleep", "an option with a hedging word", 28},
        {"cats some sleep", "cats emos sleep", "an option with a hedging word", 28},
        {"cats most sleep", "cats tsom sleep", "an option with a hedging word", 28},
        {"cats rarely sleep", "cats ylerar sleep", "an option with a hedging word", 28},
        {"cats mainly sleep", "cats ylniam sleep", "an option with a hedging word", 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tell);
        ASSERT_EQ(c.tell.size(), c.plain.size());
        const auto at = [&](std::size_t told) {
            const auto quiz = worded_quiz(36, told, c.tell, c.plain);
            const auto refs = refs_of(quiz);
            return quiz_guess_figures(refs);
        };
        // "Every" is the absolute word, so the habit of avoiding them picks the plain option.
        const bool avoided = c.tell.starts_with("Every");
        EXPECT_DOUBLE_EQ(figure(at(28), c.strategy).score, avoided ? 8 : 28);
        EXPECT_DOUBLE_EQ(figure(at(28), c.strategy).chance, 18);
        EXPECT_DOUBLE_EQ(figure(at(28), c.strategy).margin, 9);
        EXPECT_DOUBLE_EQ(figure(at(28), rules).score, static_cast<double>(c.score_at_28));
        EXPECT_EQ(joined(balance_of(worded_quiz(36, 27, c.tell, c.plain))), "");
        const auto problems = balance_of(worded_quiz(36, 28, c.tell, c.plain));
        ASSERT_EQ(problems.size(), 2u) << joined(problems);
        EXPECT_TRUE(problems[0].starts_with("00-start: a guesser who always picks " + c.strategy + " gets "))
            << problems[0];
        EXPECT_TRUE(problems[1].starts_with("00-start: a guesser who always picks " + rules + " gets ")) << problems[1];
    }
    // Colons, commas and words inside code spans, a comma inside a number and a word that only
    // begins with an absolute one tell nothing: every habit guesses at random.
    for (const auto& [tell, plain] :
         std::vector<std::pair<std::string, std::string>>{{"`Cache-Control: no-store`", "`Cache-Control; no-store`"},
                                                          {"waits 1,400 ms", "waits 1.400 ms"},
                                                          {"`always` is sent", "`allows` is sent"},
                                                          {"nevertheless it works", "eventually, it works"}}) {
        SCOPED_TRACE(tell);
        const auto quiz = worded_quiz(36, 36, tell, plain);
        const auto refs = refs_of(quiz);
        const auto figures = quiz_guess_figures(refs);
        EXPECT_DOUBLE_EQ(figure(figures, "an option without an absolute word").score, 18);
        EXPECT_DOUBLE_EQ(figure(figures, "an option with a hedging word").score, 18);
        if (!plain.contains(','))
            EXPECT_DOUBLE_EQ(figure(figures, "an option with an explanation after a colon or a comma").score, 18);
    }
}

// Every habit's hit rate against chance, in points.
TEST(CourseLint, QuizGuessReportGivesEveryHabitsRateAgainstChance) {
    const auto quiz = worded_quiz(36, 27, "cats usually sleep", "cats quietly sleep");
    const auto refs = refs_of(quiz);
    const auto report = quiz_guess_report(refs);
    ASSERT_EQ(report.size(), quiz_guess_figures(refs).size() - 2);
    EXPECT_EQ(report.front(), "the longest option: 50.0% right, chance 50.0% (+0.0 points, 18.0 of 36)");
    EXPECT_NE(std::find(report.begin(), report.end(),
                        "an option with a hedging word: 75.0% right, chance 50.0% (+25.0 points, 27.0 of 36)"),
              report.end())
        << joined(report);
}

// Over the whole shipped course no habit, by length, position or wording, gets more than 10
// points above chance (nor below it).
TEST(CourseLint, ShippedQuizzesGiveNoGuessingHabitTenPointsFromChance) {
    auto course = tavrel::academy::load_course();
    ASSERT_TRUE(course) << course.error();
    std::vector<QuizQuestionRef> refs;
    for (const auto& unit : course->units)
        for (const auto& lesson : unit.lessons)
            for (std::size_t i = 0; i < lesson.quiz.size(); ++i)
                refs.push_back(
                    {lesson.id, i + 1, lesson.quiz[i].options, static_cast<std::size_t>(lesson.quiz[i].answer)});
    ASSERT_EQ(refs.size(), 240u);
    const auto figures = quiz_guess_figures(refs);
    const auto report = quiz_guess_report(refs);
    for (std::size_t i = 0; i + 2 < figures.size(); ++i)
        EXPECT_LE(std::abs(figures[i].score - figures[i].chance), 0.10 * static_cast<double>(figures[i].of))
            << report[i];
    RecordProperty("guessing", joined(report));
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
        // Labels written bare: after a word of choosing, or before a control's noun.
        {"In the Auth tab, pick Bearer token and enter the token.", {}},
        {"In the Auth tab, pick Bearer Token and enter the token.", {"Bearer Token is no label the window shows"}},
        {"Use the Disconnect button.", {}},
        {"Use the Hang Up button.", {"Hang Up is no label the window shows"}},
        {"The Start button is in the server's header.", {}},
        {"It is in the part's own Content-Type line; HTTP sends it.", {}},
        {"Press Go.", {"Go is no label the window shows"}},
        {"Pick POST, paste the URL.", {}},
        // Each other word that makes a quoted or a bare text a control's label, and a word that does not.
        {"Switch off \"nope\" now.", {"\"nope\" is no label the window shows"}},
        {"Turn on \"nope\" now.", {"\"nope\" is no label the window shows"}},
        {"Turn off \"nope\" now.", {"\"nope\" is no label the window shows"}},
        {"Set to \"nope\" now.", {"\"nope\" is no label the window shows"}},
        {"Choose \"nope\" now.", {"\"nope\" is no label the window shows"}},
        {"Click \"nope\" now.", {"\"nope\" is no label the window shows"}},
        {"Press \"nope\" now.", {"\"nope\" is no label the window shows"}},
        {"Select \"nope\" now.", {"\"nope\" is no label the window shows"}},
        {"Tick \"nope\" now.", {"\"nope\" is no label the window shows"}},
        {"Open \"Nope\" first.", {"\"Nope\" is no label the window shows"}},
        {"Find \"Nope\" first.", {}},
        {"Find the \"Nope\" button.", {"\"Nope\" is no label the window shows"}},
        {"Find the \"Nope\" menu.", {"\"Nope\" is no label the window shows"}},
        {"Find the \"Nope\" tab.", {"\"Nope\" is no label the window shows"}},
        {"Find the \"Nope\" switch.", {"\"Nope\" is no label the window shows"}},
        {"Find the \"Nope\" option.", {"\"Nope\" is no label the window shows"}},
        {"Find the \"Nope\" section.", {"\"Nope\" is no label the window shows"}},
        {"Find the \"Nope\" checkbox.", {"\"Nope\" is no label the window shows"}},
        {"Find the \"Nope\" pane.", {"\"Nope\" is no label the window shows"}},
        {"Find the \"Nope\" setting.", {"\"Nope\" is no label the window shows"}},
        {"Find the \"Nope\" toggle.", {"\"Nope\" is no label the window shows"}},
        {"Find the \"Nope\" field.", {}},
        {"You choose Nope here.", {"Nope is no label the window shows"}},
        {"You click Nope here.", {"Nope is no label the window shows"}},
        {"You select Nope here.", {"Nope is no label the window shows"}},
        {"You tick Nope here.", {"Nope is no label the window shows"}},
        {"You use Nope here.", {"Nope is no label the window shows"}},
        {"You find Nope here.", {}},
        {"Find the Nope entry.", {"Nope is no label the window shows"}},
        {"Find the Nope menu.", {"Nope is no label the window shows"}},
        {"Find the Nope tab.", {"Nope is no label the window shows"}},
        {"Find the Nope switch.", {"Nope is no label the window shows"}},
        {"Find the Nope option.", {"Nope is no label the window shows"}},
        {"Find the Nope section.", {"Nope is no label the window shows"}},
        {"Find the Nope checkbox.", {"Nope is no label the window shows"}},
        {"Find the Nope pane.", {"Nope is no label the window shows"}},
        {"Find the Nope setting.", {"Nope is no label the window shows"}},
        {"Find the Nope toggle.", {"Nope is no label the window shows"}},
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
