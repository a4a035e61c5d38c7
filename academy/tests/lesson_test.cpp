#include "academy/lesson.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "academy/tests/yaml_value.hpp"

namespace tavrel::academy {
namespace {

using testing::yaml;

enum class Reader { unit, lesson, lab, steps, check, solution, quiz, answer, playground };

// The error text of reading `text` with `reader`, or "" when it reads.
std::string read_error(Reader reader, std::string_view text) {
    Json v = yaml(text);
    auto err = [](const auto& r) { return r ? std::string() : r.error().message; };
    switch (reader) {
        case Reader::unit: return err(UnitMeta::from_value(std::move(v)));
        case Reader::lesson: return err(LessonMeta::from_value(std::move(v)));
        case Reader::lab: return err(Lab::from_value(std::move(v)));
        case Reader::steps: return err(LessonStep::list_from_value(std::move(v)));
        case Reader::check: return err(LabCheck::from_value(std::move(v)));
        case Reader::solution: return err(SolutionAction::list_from_value(std::move(v)));
        case Reader::quiz: return err(Question::list_from_value(std::move(v)));
        case Reader::answer: return err(Answer::from_value(std::move(v)));
        case Reader::playground: return err(Parts::from_value(std::move(v)));
    }
    return "?";
}

constexpr std::string_view kUnit =
    "{id: u, title: T, summary: S, color: '#4A90C2', image: u, badge: {id: b, name: B, description: D}";
constexpr std::string_view kLesson = "{id: l, title: T, summary: S, minutes: 3";
constexpr std::string_view kLab = "{title: T, goal: G, minutes: 4, steps: []";
constexpr std::string_view kLessonStep = "[{text: t, check: {send: {}}, solution: [{wait: 1}]";
constexpr std::string_view kQuestion = "[{question: q, options: [a, b], answer: 1";

struct Case {
    Reader reader;
    std::string text;
    std::string_view error;  // "" reads
};

TEST(AcademyLessonRecords, RefuseWhatTheFormatDoesNotTakeWithTheReadersTexts) {
    using R = Reader;
    const std::string u(kUnit), l(kLesson), lab(kLab), step(kLessonStep), q(kQuestion);
    const Case cases[] = {
        {R::unit, u + "}", ""},
        {R::unit, u + ", lessons: []}",
         "unknown field `lessons`, expected one of `id`, `title`, `summary`, `color`, `image`, `badge`, `capstone`"},
        {R::unit, "{id: u, title: T, summary: S, image: u, badge: {id: b, name: B, description: D}}",
         "missing field `color`"},
        {R::unit, u + ", capstone: null}", "invalid type: null, expected a boolean"},
        {R::unit, u + ", capstone: 'true'}", "invalid type: string \"true\", expected a boolean"},
        {R::unit, "{id: u, title: T, summary: S, color: c, image: u, badge: first}",
         "invalid type: string \"first\", expected struct BadgeDef"},
        {R::unit, "{id: u, title: T, summary: S, color: c, image: u, badge: {id: b, name: B}}",
         "missing field `description`"},
        {R::unit, "[u, T, S, c, i, [b, B, D], true]", ""},
        {R::unit, "[u, T, S, c]", "invalid length 4, expected struct UnitMeta with 7 elements"},
        {R::unit, "[u, T, S, c, i, [b, B, D], true, 1]", "invalid length 8, expected fewer elements in array"},
        {R::unit, "'unit'", "invalid type: string \"unit\", expected struct UnitMeta"},
        {R::lesson, l + "}", ""},
        {R::lesson, l + ", added: null, lab: null}", ""},
        {R::lesson, "{id: l, title: T, summary: S, minutes: 4.5}", "invalid type: floating point `4.5`, expected u32"},
        {R::lesson, "{id: l, title: T, summary: S, minutes: -1}", "invalid value: integer `-1`, expected u32"},
        {R::lesson, "{id: l, title: T, summary: S, minutes: 4294967296}",
         "invalid value: integer `4294967296`, expected u32"},
        {R::lesson, "{id: l, title: T, summary: S, minutes: '5'}", "invalid type: string \"5\", expected u32"},
        {R::lesson, l + ", quiz: null}", "invalid type: null, expected a sequence"},
        {R::lesson, l + ", quiz: {a: 1}}", "invalid type: map, expected a sequence"},
        {R::lesson, l + ", author: me}",
         "unknown field `author`, expected one of `id`, `title`, `summary`, `minutes`, `added`, `lab`, `quiz`"},
        {R::lesson, "[l, T]", "invalid length 2, expected struct LessonMeta with 7 elements"},
        {R::lesson, "{id: 5, title: T, summary: S, minutes: 1}", "invalid type: integer `5`, expected a string"},
        {R::lab, "null", ""},
        {R::lab, lab + "}", ""},
        {R::lab, "{title: T, goal: G, steps: []}", "missing field `minutes`"},
        {R::lab, "{title: T, goal: G, minutes: 1}", "missing field `steps`"},
        {R::lab, lab + ", secrets: {}}",
         "unknown field `secrets`, expected one of `title`, `goal`, `minutes`, `servers`, `playground`, `vars`, "
         "`files`, `steps`"},
        {R::lab, lab + ", vars: {n: 5}}", "invalid type: integer `5`, expected a string"},
        {R::lab, lab + ", servers: [a]}", "invalid type: sequence, expected a map"},
        {R::lab, lab + ", playground: yes}", "data did not match any variant of untagged enum Form"},
        {R::lab, "[T, G, 1, {}, true, {}, {}, []]", ""},
        {R::lab, "[T, G, 1, {}, true, {}, {}, [], x]", "invalid length 9, expected fewer elements in array"},
        {R::lab, lab + ", ports: [mock]}",
         "unknown field `ports`, expected one of `title`, `goal`, `minutes`, `servers`, `playground`, `vars`, "
         "`files`, `steps`"},
        {R::lab, "[T, G, 1]", "invalid length 3, expected struct Lab with 8 elements"},
        {R::playground, "true", ""},
        {R::playground, "{tls: true}", ""},
        {R::playground, "[true, false, true]", ""},
        {R::playground, "'http'", "data did not match any variant of untagged enum Form"},
        {R::playground, "{https: true}", "data did not match any variant of untagged enum Form"},
        {R::playground, "{tls: 1}", "data did not match any variant of untagged enum Form"},
        {R::playground, "[true, true, true, true]", "data did not match any variant of untagged enum Form"},
        {R::steps, step + "}]", ""},
        {R::steps, "[{text: t, check: {send: {}}}]", "missing field `solution`"},
        {R::steps, step + ", hint: x}]", "unknown field `hint`, expected one of `text`, `hints`, `check`, `solution`"},
        {R::steps, "{text: t}", "invalid type: map, expected a sequence"},
        {R::steps, "[[t, [], {send: 1}]]", "invalid length 3, expected struct Step with 4 elements"},
        {R::steps, "[[t]]", "invalid length 1, expected struct Step with 4 elements"},
        {R::check, "answer", "invalid type: unit variant, expected newtype variant"},
        {R::check, "response",
         "unknown variant `response`, expected one of `request`, `message`, `send`, `call`, "
         "`saved`, `run`, `load`, `probe`, `answer`, `all`, `any`"},
        {R::check, "{request: {server: a}, answer: x}", "invalid value: map, expected map with a single key"},
        {R::check, "{}", "invalid value: map, expected map with a single key"},
        {R::check, "{response: {}}",
         "unknown variant `response`, expected one of `request`, `message`, `send`, "
         "`call`, `saved`, `run`, `load`, `probe`, `answer`, `all`, `any`"},
        {R::check, "[request]", "invalid type: sequence, expected string or map"},
        {R::check, "{request: {method: GET}}", "missing field `server`"},
        {R::check, "{request: {server: 5}}", "invalid type: integer `5`, expected a string"},
        {R::check, "{message: [a]}", "invalid type: sequence, expected struct TrafficCheck"},
        {R::check, "{all: {send: {}}}", "invalid type: map, expected a sequence"},
        {R::check, "{all: []}", ""},
        {R::check, "{any: [{all: [{answer: 5}]}]}", "data did not match any variant of untagged enum Answer"},
        {R::check, "{probe: {kind: http}}", "missing field `expect`"},
        {R::check, "{probe: {kind: https, expect: 1}}",
         "unknown variant `https`, expected one of `http`, `tcp`, `udp`, `mcp`"},
        {R::check, "{probe: {kind: {mcp: 1}, expect: 1}}", "invalid type: integer `1`, expected unit"},
        {R::check, "{probe: {kind: {mcp: null}, name: null, expect: 1}}", ""},
        {R::check, "{probe: [http]}", "invalid length 1, expected struct Probe with 7 elements"},
        {R::solution, "[{wait: 1.5}]", "invalid type: floating point `1.5`, expected u64"},
        {R::solution, "[{wait: -1}]", "invalid value: integer `-1`, expected u64"},
        {R::solution, "[{wait: 18446744073709551615}]", ""},
        {R::solution, "[{answer: 5}]", "invalid type: integer `5`, expected a string"},
        {R::solution, "[{call: {method: m}}]", ""},
        {R::solution, "[{call: {method: m, args: []}}]", "unknown field `args`, expected `method` or `params`"},
        {R::solution, "[{call: []}]", "invalid length 0, expected struct CallAction with 2 elements"},
        {R::solution, "[send]", "invalid type: unit variant, expected newtype variant"},
        {R::solution, "{send: {}}", "invalid type: map, expected a sequence"},
        {R::quiz, q + ", explain: e}]", ""},
        {R::quiz, q + "}]", "missing field `explain`"},
        {R::quiz, q + ", explain: e, hint: h}]",
         "unknown field `hint`, expected one of `question`, `options`, `answer`, `explain`"},
        {R::quiz, "[{question: q, options: [a], answer: 1.0, explain: e}]",
         "invalid type: floating point `1.0`, expected usize"},
        {R::quiz, "[{question: q, options: [a], answer: -1, explain: e}]",
         "invalid value: integer `-1`, expected usize"},
        {R::quiz, "[{question: q, options: [a, 2], answer: 0, explain: e}]",
         "invalid type: integer `2`, expected a string"},
        {R::quiz, "[question]", "invalid type: string \"question\", expected struct Question"},
        {R::quiz, "{question: q}", "invalid type: map, expected a sequence"},
        {R::answer, "'42'", ""},
        {R::answer, "['42', 42 ms]", ""},
        {R::answer, "[]", ""},
        {R::answer, "42", "data did not match any variant of untagged enum Answer"},
        {R::answer, "['42', 42]", "data did not match any variant of untagged enum Answer"},
        {R::answer, "{a: b}", "data did not match any variant of untagged enum Answer"},
        {R::answer, "null", "data did not match any variant of untagged enum Answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_error(c.reader, c.text), c.error);
    }
}

TEST(AcademyLessonRecords, KeepWhatWasWrittenAndTakeTheirDefaults) {
    auto unit = UnitMeta::from_value(yaml(std::string(kUnit) + "}"));
    ASSERT_TRUE(unit);
    EXPECT_FALSE(unit->capstone);
    EXPECT_EQ(unit->badge, (BadgeDef{"b", "B", "D"}));

    auto lesson = LessonMeta::from_value(yaml("{id: first, title: T, summary: '', minutes: 3, id: second}"));
    ASSERT_TRUE(lesson);
    EXPECT_EQ(lesson->id, "second");  // a key written twice takes its last value
    EXPECT_EQ(lesson->summary, "");
    EXPECT_FALSE(lesson->added);
    EXPECT_FALSE(lesson->lab);
    EXPECT_TRUE(lesson->quiz.empty());

    auto lab = Lab::from_value(yaml(std::string(kLab) + "}"));
    ASSERT_TRUE(lab && *lab);
    EXPECT_TRUE((*lab)->servers.empty() && (*lab)->vars.empty() && (*lab)->files.empty());
    EXPECT_EQ((*lab)->playground, Parts{});

    auto check = LabCheck::from_value(yaml("{request: {method: GET, server: api, status: 2xx, path: /a}}"));
    ASSERT_TRUE(check);
    EXPECT_EQ(check->kind, LabCheck::Kind::request);
    EXPECT_EQ(check->traffic.server, "api");
    EXPECT_EQ(check->traffic.expect.dump(), R"({"method":"GET","status":"2xx","path":"/a"})");

    auto call = SolutionAction::list_from_value(yaml("[{call: {method: mock.addRoute}}, {answer: '7'}]"));
    ASSERT_TRUE(call);
    EXPECT_TRUE(call->at(0).call.params.is_null());
    EXPECT_EQ(call->at(1).answer, "7");

    EXPECT_EQ(*Parts::from_value(yaml("true")), (Parts{true, false, false}));
    EXPECT_EQ(*Parts::from_value(yaml("{tls: true}")), (Parts{false, true, false}));
    EXPECT_EQ(*Parts::from_value(yaml("{grpc: true}")), (Parts{false, false, true}));

    auto answer = Answer::from_value(yaml("['42', 42 ms]"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->texts, (std::vector<std::string>{"42", "42 ms"}));

    // Block scalars keep their line breaks; nothing is trimmed.
    auto q = Question::list_from_value(
        yaml("- question: \"  q \"\n  options: [a, b]\n  answer: 1\n  explain: |\n    one\n    two\n"));
    ASSERT_TRUE(q);
    EXPECT_EQ(q->at(0).question, "  q ");
    EXPECT_EQ(q->at(0).explain, "one\ntwo\n");
}

TEST(AcademyLessonRecords, ProgressBadgeIdsAreTheEightBuiltInOnes) {
    const auto ids = progress_badge_ids();
    EXPECT_EQ(ids.size(), 8u);
    EXPECT_TRUE(ids.contains("halfway"));
    EXPECT_FALSE(ids.contains("graduate"));
    std::vector<std::string_view> in_order;
    for (const auto& b : EXTRA_BADGES) {
        in_order.push_back(b.id);
        EXPECT_TRUE(ids.contains(std::string(b.id))) << b.id;
    }
    EXPECT_EQ(in_order, (std::vector<std::string_view>{"no-hints", "perfect-score", "speed-runner", "night-owl",
                                                       "early-bird", "on-fire", "unstoppable", "halfway"}));
}

// The name and the line the course shows for each badge of the progress rules.
TEST(AcademyLessonRecords, EachBuiltInBadgeHasTheNameAndLineTheCourseShows) {
    std::vector<std::array<std::string_view, 3>> shown;
    for (const auto& b : EXTRA_BADGES) shown.push_back({b.id, b.name, b.description});
    const std::vector<std::array<std::string_view, 3>> expected = {
        {"no-hints", "No Hints Needed", "Finish a lab without a hint."},
        {"perfect-score", "Perfect Score", "Answer every question of a quiz right the first time."},
        {"speed-runner", "Speed Runner", "Finish a lab of three steps or more in under two minutes."},
        {"night-owl", "Night Owl", "Finish a lesson between midnight and 5 am."},
        {"early-bird", "Early Bird", "Finish a lesson between 5 and 8 am."},
        {"on-fire", "On Fire", "Learn three days in a row."},
        {"unstoppable", "Unstoppable", "Learn seven days in a row."},
        {"halfway", "Halfway There", "Finish half of the lessons."},
    };
    EXPECT_EQ(shown, expected);
}

// The reader of a "request" or "message" check, called as the check reader calls it.
TEST(AcademyLessonRecords, ReadsATrafficCheckByItsServerAndItsOtherKeys) {
    struct Case {
        Json value;
        std::string_view error;  // "" reads
    };
    Json twice = Json::object();
    auto& entries = twice.get_ref<Json::object_t&>();
    entries.Container::emplace_back("server", "api");
    entries.Container::emplace_back("server", "ws");
    const Case cases[] = {
        {Json{{"server", "api"}, {"status", 200}}, ""},
        {Json{{"status", 200}}, "missing field `server`"},
        {Json{{"server", 5}}, "invalid type: integer `5`, expected a string"},
        {Json::array({"api"}), "invalid type: sequence, expected struct TrafficCheck"},
        {twice, "duplicate field `server`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        rec::ReadCtx ctx;
        auto got = read_traffic_check(c.value, ctx);
        EXPECT_EQ(got ? std::string() : got.error().message, c.error);
        if (got) {
            EXPECT_EQ(got->server, "api");
            EXPECT_EQ(got->expect, (Json{{"status", 200}}));
        }
    }
}

// A typed answer is written back as it was written: one text as a text, a list (of one, of none,
// of several) as a list.
TEST(AcademyLessonRecords, AnAnswerIsWrittenInTheFormItWasReadIn) {
    for (const std::string_view text : {"'42'", "['42']", "[]", "['42', 42 ms]"}) {
        SCOPED_TRACE(text);
        auto check = LabCheck::from_value(yaml(std::string("{answer: ") + std::string(text) + "}"));
        ASSERT_TRUE(check) << check.error().message;
        EXPECT_EQ(LabCheckCodec::write(*check), (Json{{"answer", yaml(text)}}));
    }
}
}  // namespace
}  // namespace tavrel::academy
