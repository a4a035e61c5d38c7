// The "academy" methods that need no lab, through the rpc entry over a small fixture course: the
// course and lesson views, the progress view and its time offset, quizzes, test-outs, reading a
// lesson, the certificate, and the "academy" event each change sends.
#include <gtest/gtest.h>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <fstream>

#include "academy/tests/peers.hpp"
#include "api/academy/progress_view.hpp"
#include "api/academy/state.hpp"
#include "api/tests/academy/academy_fixture.hpp"
#include "core/text/base64.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::api::academy {
namespace {

using academy_testing::CourseFixture;

Json file_json(const std::filesystem::path& p) {
    auto text = workspace::read_text_file(p);
    return text ? Json::parse(*text, nullptr, false) : Json();
}

TEST(AcademyMethods, CourseViewListsUnitsLessonsAndTheBuiltInBadges) {
    CourseFixture f("methods");
    const auto v = f.ok("academy.course");
    ASSERT_EQ(v["units"].size(), 2u);
    const auto& start = v["units"][0];
    EXPECT_EQ(start["id"], "start");
    EXPECT_EQ(start["capstone"], false);
    EXPECT_EQ(start["badge"],
              (Json{{"id", "starter"}, {"name", "Starter"}, {"description", "Finish the first unit."}}));
    EXPECT_EQ(start["lessons"][0], (Json{{"id", "intro"},
                                         {"title", "How it works"},
                                         {"summary", "What a request is."},
                                         {"minutes", 3},
                                         {"labMinutes", nullptr},
                                         {"labSteps", 0},
                                         {"questions", 3}}));
    EXPECT_EQ(start["lessons"][1]["labMinutes"], 4);
    EXPECT_EQ(start["lessons"][1]["labSteps"], 3);
    EXPECT_EQ(v["units"][1]["capstone"], true);
    ASSERT_EQ(v["extraBadges"].size(), 8u);
    EXPECT_EQ(v["extraBadges"][0]["id"], "no-hints");
    EXPECT_EQ(v["extraBadges"][7]["id"], "halfway");
}

TEST(AcademyMethods, LessonViewHidesAnswersAndLinksAcrossUnits) {
    CourseFixture f("methods");
    const auto hello = f.ok("academy.lesson", {{"id", "hello"}});
    EXPECT_EQ(hello["prev"], "intro");
    EXPECT_EQ(hello["next"], "outro");  // the first lesson of the next unit
    EXPECT_EQ(hello["unit"], "start");
    EXPECT_EQ(hello["lab"]["steps"][0], "Send GET {{api}}/hello.");
    ASSERT_EQ(hello["quiz"].size(), 3u);
    EXPECT_EQ(hello["quiz"][0], (Json{{"question", "Which method reads?"}, {"options", {"GET", "POST", "DELETE"}}}));
    EXPECT_TRUE(hello["body"].get<std::string>().starts_with("## Send it"));

    EXPECT_EQ(f.ok("academy.lesson", {{"id", "intro"}})["prev"], nullptr);
    const auto outro = f.ok("academy.lesson", {{"id", "outro"}});
    EXPECT_EQ(outro["next"], nullptr);
    EXPECT_EQ(outro["lab"], nullptr);
    // Opening a lesson makes it the last one; no event is sent for it.
    EXPECT_EQ(file_json(f.progress_file())["lastLesson"], "outro");
    EXPECT_TRUE(f.events->take().empty());

    for (std::string id : {"Hello", " hello", "nope"})
        EXPECT_EQ(f.error("academy.lesson", {{"id", id}}), "notFound: No lesson '" + id + "'");
    EXPECT_EQ(f.error("academy.lesson", Json::object()), "invalidInput: Invalid parameters: missing field `id`");
}

TEST(AcademyMethods, UnknownNamesOfTheDomainAreUnknownMethods) {
    CourseFixture f("methods");
    for (std::string m : {"academy.Course", "academy.course ", "academy.", "academy.nothing"})
        EXPECT_EQ(f.error(m), "notFound: Unknown method '" + m + "'");
    // "academy.lab" reads nothing of its parameters; no lab runs.
    EXPECT_EQ(f.ok("academy.lab", Json::array({1, "x"})), nullptr);
}

TEST(AcademyMethods, FreshProgressAndTheTimeOffset) {
    CourseFixture f("methods");
    const auto v = f.ok("academy.progress");
    EXPECT_EQ(v, (Json{{"xp", 0},
                       {"level", 1},
                       {"rank", "Newbie Node"},
                       {"levelXp", 0},
                       {"nextLevelXp", 40},
                       {"streak", 0},
                       {"bestStreak", 0},
                       {"activeToday", false},
                       {"badges", Json::array()},
                       {"lessons", Json::array()},
                       {"units", Json::array()},
                       {"lastLesson", nullptr},
                       {"graduatedAt", nullptr},
                       {"completedLessons", 0},
                       {"totalLessons", 3},
                       {"newLessons", 0}}));
    // The known lessons were recorded in the file.
    EXPECT_EQ(file_json(f.progress_file())["knownLessons"], (Json{"hello", "intro", "outro"}));

    struct Case {
        Json params;
        std::optional<std::int32_t> stored;  // none: refused
    };
    const Case cases[] = {
        {nullptr, 0},
        {Json::object(), 0},
        {Json::array({60}), 60},
        {{{"utcOffsetMinutes", nullptr}}, 60},  // no value keeps the earlier one
        {{{"utcOffsetMinutes", 900}, {"other", true}}, 840},
        {{{"utcOffsetMinutes", -900}}, -840},
        {Json::array(), std::nullopt},
        {Json::array({60, 1}), std::nullopt},
        {Json("60"), std::nullopt},
        {{{"utcOffsetMinutes", 1.5}}, std::nullopt},
        {{{"utcOffsetMinutes", "60"}}, std::nullopt},
        {{{"utcOffsetMinutes", 5000000000LL}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params.dump());
        auto r = f.call("academy.progress", c.params);
        if (!c.stored) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, ErrorCode::invalid_input);
            EXPECT_TRUE(r.error().message.starts_with("Invalid parameters: ")) << r.error().message;
            continue;
        }
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(f.api->academy().utc_offset_minutes(), *c.stored);
    }
}

TEST(AcademyMethods, QuizMarksRecordsAndRewardsTheFirstAttemptOnly) {
    CourseFixture f("methods");
    // Right options of "intro": 0, 1, 2.
    auto r = f.ok("academy.quiz", {{"id", "intro"}, {"answers", {0, 2, nullptr}}});
    EXPECT_EQ(r["right"], 1);
    EXPECT_EQ(r["total"], 3);
    EXPECT_EQ(r["passed"], false);
    EXPECT_EQ(r["results"][0],
              (Json{{"correct", true},
                    {"answer", 0},
                    {"explain", "The client asks with a request; the server answers with a response."}}));
    EXPECT_EQ(r["results"][1]["correct"], false);
    EXPECT_EQ(r["results"][1]["answer"], 1);
    EXPECT_EQ(r["results"][2]["correct"], false);
    auto events = f.events->take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["lab"], nullptr);
    EXPECT_EQ(events[0]["rewards"]["xp"], 5);  // the first attempt's one right answer

    // A passing second attempt earns no quiz points but completes the lesson (no lab).
    r = f.ok("academy.quiz", {{"id", "intro"}, {"answers", {0, 1, 2, 3}}});
    EXPECT_EQ(r["right"], 3);
    EXPECT_EQ(r["passed"], true);
    events = f.events->take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["rewards"]["lessonCompleted"], "intro");
    EXPECT_EQ(events[0]["rewards"]["xp"], 50);
    EXPECT_EQ(events[0]["progress"]["completedLessons"], 1);

    const auto saved = file_json(f.progress_file());
    EXPECT_EQ(saved["lessons"]["intro"]["quizBest"], 3);
    // The file as another reader sees it.
    const auto python = ::tavrel::academy::testing::run(
        "/usr/bin/python3 -c 'import json,sys; p = json.load(open(sys.argv[1], encoding=\"utf-8\")); "
        "print(p[\"xp\"], p[\"lessons\"][\"intro\"][\"quizBest\"], sorted(p[\"knownLessons\"]))' " +
        ::tavrel::academy::testing::quoted(f.progress_file()));
    EXPECT_EQ(python.text, "55 3 ['hello', 'intro', 'outro']\n");
    EXPECT_EQ(saved["lessons"]["intro"]["quizTried"], true);

    // Repeating earns nothing: the event carries no rewards.
    f.ok("academy.quiz", {{"id", "intro"}, {"answers", {0, 1, 2}}});
    events = f.events->take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["rewards"], nullptr);

    EXPECT_EQ(f.error("academy.quiz", {{"id", "nope"}, {"answers", Json::array()}}), "notFound: No lesson 'nope'");
    EXPECT_TRUE(f.events->take().empty());
}

TEST(AcademyMethods, PerfectFirstQuizEarnsPointsAndTheBadge) {
    CourseFixture f("methods");
    const auto r = f.ok("academy.quiz", {{"id", "hello"}, {"answers", {0, 1, 2}}});
    EXPECT_EQ(r["passed"], true);
    const auto events = f.events->take();
    ASSERT_EQ(events.size(), 1u);
    const auto& rewards = events[0]["rewards"];
    EXPECT_EQ(rewards["xp"], 35);
    EXPECT_EQ(rewards["reasons"], (Json{"Quiz answers", "Perfect quiz"}));
    EXPECT_EQ(rewards["badges"], (Json{"perfect-score"}));
    EXPECT_EQ(rewards["lessonCompleted"], nullptr);  // its lab is not done
}

TEST(AcademyMethods, TestOutTakesQuestionsRoundByRoundAndPassesAtEightyPercent) {
    CourseFixture f("methods");
    const auto qs = f.ok("academy.testOut", {{"id", "start"}});
    std::vector<std::string> ids;
    for (const auto& q : qs) {
        ids.push_back(q["id"]);
        EXPECT_FALSE(q.contains("answer"));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"intro:0", "hello:0", "intro:1", "hello:1", "intro:2", "hello:2"}));

    // Right options: intro 0, 1, 2; hello 0, 1, 2. Two of six are wrong, and the failed round
    // reveals nothing.
    auto pair = [](std::string id, int option) { return Json::array({id, option}); };
    Json answers = Json::array({pair("intro:0", 0), pair("hello:0", 0), pair("intro:1", 1), pair("hello:1", 1),
                                pair("intro:2", 0), pair("hello:2", 0)});
    auto r = f.ok("academy.testOutSubmit", {{"id", "start"}, {"answers", answers}});
    EXPECT_EQ(r, (Json{{"results", Json::array()}, {"right", 4}, {"total", 6}, {"passed", false}}));
    auto events = f.events->take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["rewards"], nullptr);

    // A later answer for the same id wins; five of six pass.
    answers.push_back(pair("intro:2", 2));
    answers.push_back(pair("unknown:0", 0));
    r = f.ok("academy.testOutSubmit", {{"id", "start"}, {"answers", answers}});
    EXPECT_EQ(r["right"], 5);
    EXPECT_EQ(r["passed"], true);
    ASSERT_EQ(r["results"].size(), 6u);
    events = f.events->take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["rewards"]["unitCompleted"], "start");
    EXPECT_EQ(events[0]["progress"]["units"], (Json{"start"}));
    // The unit is complete; none of its lessons is.
    const auto saved = file_json(f.progress_file());
    EXPECT_TRUE(saved["units"].contains("start"));
    EXPECT_EQ(events[0]["progress"]["completedLessons"], 0);

    const std::string capstone = "invalidInput: The capstone is a project: it can't be tested out of";
    EXPECT_EQ(f.error("academy.testOut", {{"id", "end"}}), capstone);
    EXPECT_EQ(f.error("academy.testOutSubmit", {{"id", "end"}, {"answers", Json::array()}}), capstone);
    EXPECT_EQ(f.error("academy.testOut", {{"id", "nope"}}), "notFound: No unit 'nope'");
    EXPECT_EQ(f.error("academy.testOutSubmit", {{"id", "start"}, {"answers", Json::array({Json::array({"intro:0"})})}})
                  .substr(0, 33),
              "invalidInput: Invalid parameters:");
}

TEST(AcademyMethods, MarkReadIsForLessonsWithoutLabAndQuiz) {
    CourseFixture f("methods");
    EXPECT_EQ(f.error("academy.markRead", {{"id", "intro"}}), "invalidInput: This lesson is done by its lab and quiz");
    EXPECT_EQ(f.error("academy.markRead", {{"id", "hello"}}), "invalidInput: This lesson is done by its lab and quiz");
    EXPECT_FALSE(std::filesystem::exists(f.progress_file()));
    EXPECT_TRUE(f.events->take().empty());

    EXPECT_EQ(f.ok("academy.markRead", {{"id", "outro"}}), nullptr);
    const auto events = f.events->take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["rewards"]["lessonCompleted"], "outro");
    const auto saved = file_json(f.progress_file());
    EXPECT_EQ(saved["lessons"]["outro"]["read"], true);
    EXPECT_TRUE(saved["lessons"]["outro"]["completedAt"].is_number());
}

// A save that fails is told once, in the log, and the call still answers: nothing else is
// written about it.
TEST(AcademyMethods, AFailedProgressSaveLogsOneWarning) {
    CourseFixture f("methods");
    f.ok("academy.progress");  // loaded and saved once
    // The file's place taken by a folder that is not empty: the save cannot move its text there.
    std::filesystem::remove(f.progress_file());
    std::filesystem::create_directories(f.progress_file() / "kept");

    auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    const auto logger = spdlog::default_logger();
    logger->sinks().push_back(lines);
    const auto lesson = f.call("academy.lesson", {{"id", "outro"}});
    logger->sinks().pop_back();

    EXPECT_TRUE(lesson.has_value());
    std::vector<std::string> warnings;
    for (const auto& line : lines->last_raw())
        if (line.level == spdlog::level::warn) warnings.emplace_back(line.payload.data(), line.payload.size());
    ASSERT_EQ(warnings.size(), 1u) << testing::PrintToString(warnings);
    EXPECT_NE(warnings[0].find("could not save academy progress: "), std::string::npos) << warnings[0];
}

// A 1x1 PNG image.
constexpr std::string_view kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
// The start of a JPEG file.
constexpr std::string_view kJpeg = "/9j/4AAQSkZJRgAB";

TEST(AcademyMethods, CertificateIsAPngWrittenOnlyAfterGraduation) {
    CourseFixture f("methods");
    const auto target = (f.dir / "cert.png").string();
    struct Case {
        std::string path;
        std::string png;
        std::string error;
    };
    const Case cases[] = {
        {target, std::string(kPng.substr(0, kPng.size() - 2)), "invalidInput: Not a PNG image"},  // padding dropped
        {target, "not base64!", "invalidInput: Not a PNG image"},
        {target, std::string(kJpeg), "invalidInput: The certificate is saved as a .png file"},
        // The signature's four bytes decide: all four pass on to the next check, three or one wrong do not.
        {target, "iVBORw==", "invalidInput: Finish the capstone to get the certificate"},
        {target, "iVBO", "invalidInput: The certificate is saved as a .png file"},
        {target, "iVBOSA==", "invalidInput: The certificate is saved as a .png file"},
        {target, "iFBORw==", "invalidInput: The certificate is saved as a .png file"},
        {(f.dir / "cert.PNG").string(), std::string(kPng), "invalidInput: The certificate is saved as a .png file"},
        {target, std::string(kPng), "invalidInput: Finish the capstone to get the certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.png);
        EXPECT_EQ(f.error("academy.saveCertificate", {{"path", c.path}, {"png", c.png}}), c.error);
    }
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(f.events->take().empty());
}

TEST(AcademyMethods, CertificateOfAGraduate) {
    CourseFixture f("methods");
    // A learner who graduated: the progress file as an earlier run left it.
    std::filesystem::create_directories(f.dir / "data");
    std::ofstream(f.progress_file()) << R"({"xp": 900, "graduatedAt": 1700000000000})";
    const auto target = f.dir / "Tavrel Bootcamp Graduate.png";
    EXPECT_EQ(f.ok("academy.saveCertificate", {{"path", target.string()}, {"png", kPng}}), nullptr);
    std::ifstream in(target, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(bytes.size(), 70u);
    EXPECT_TRUE(f.events->take().empty());

    // A folder that does not exist: an input/output error naming the cause.
    const auto err = f.error("academy.saveCertificate", {{"path", (f.dir / "no" / "c.png").string()}, {"png", kPng}});
    EXPECT_TRUE(err.starts_with("io: Could not save the certificate: ")) << err;
}

// A certificate as the front end draws it: a PNG made by Pillow, saved byte for byte and found
// sound by pngcheck.
TEST(AcademyMethods, CertificateFromPillowPassesPngcheck) {
    using ::tavrel::academy::testing::quoted;
    using ::tavrel::academy::testing::run;
    if (run("/usr/bin/python3 -c 'import PIL' && command -v pngcheck").status != 0)
        GTEST_SKIP() << "Pillow or pngcheck missing";
    CourseFixture f("methods");
    std::filesystem::create_directories(f.dir / "data");
    std::ofstream(f.progress_file()) << R"({"xp": 900, "graduatedAt": 1700000000000})";
    const auto drawn = f.dir / "drawn.png";
    ASSERT_EQ(run("/usr/bin/python3 -c 'import sys; from PIL import Image, ImageDraw; im = Image.new(\"RGB\", (1600, "
                  "1130), \"#FDFBF6\"); ImageDraw.Draw(im).rectangle((40, 40, 1560, 1090), outline=\"#B8912E\", "
                  "width=6); im.save(sys.argv[1])' " +
                  quoted(drawn))
                  .status,
              0);
    std::ifstream in(drawn, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const auto target = f.dir / "Tavrel Bootcamp Graduate.png";
    EXPECT_EQ(f.ok("academy.saveCertificate", {{"path", target.string()}, {"png", text::base64_encode(bytes)}}),
              nullptr);
    EXPECT_EQ(::tavrel::academy::testing::read_file(target), bytes);
    const auto check = run("pngcheck " + quoted(target));
    EXPECT_EQ(check.status, 0) << check.text;
}

TEST(AcademyMethods, ACourseThatDoesNotLoadAnswersEveryCallTheSame) {
    const std::vector<::tavrel::academy::CourseFile> broken = {{"00-a/unit.yaml", "id: a\nauthor: me\n"}};
    CourseFixture f(broken);
    const std::string expected = "internal: The course could not be loaded: 00-a/unit.yaml: unknown field `author`";
    // The answers say it; the program's log does not.
    ::testing::internal::CaptureStderr();
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(f.error("academy.course").starts_with(expected)) << f.error("academy.course");
        EXPECT_TRUE(f.error("academy.progress").starts_with(expected));
        EXPECT_TRUE(f.error("academy.lesson", {{"id", "x"}}).starts_with(expected));
        EXPECT_TRUE(f.error("academy.quiz", {{"id", "x"}, {"answers", Json::array()}}).starts_with(expected));
        EXPECT_TRUE(f.error("academy.testOut", {{"id", "a"}}).starts_with(expected));
    }
    const auto logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged.find("could not be loaded"), std::string::npos) << logged;
    EXPECT_TRUE(f.events->take().empty());
}

TEST(AcademyMethods, WithNoLabRunning) {
    CourseFixture f("methods");
    EXPECT_EQ(f.ok("academy.check"), nullptr);
    EXPECT_EQ(f.error("academy.hint", {{"step", 0}}), "invalidInput: No lab is running");
    EXPECT_EQ(f.error("academy.doStep", {{"step", 1}}), "invalidInput: No lab is running");
    EXPECT_EQ(f.error("academy.answer", {{"step", 0}, {"value", " 42\n"}}), "invalidInput: No lab is running");
    EXPECT_EQ(f.error("academy.hint", {{"step", -1}}).substr(0, 33), "invalidInput: Invalid parameters:");
    EXPECT_EQ(f.error("academy.answer", {{"step", 0}}), "invalidInput: Invalid parameters: missing field `value`");
    f.events->take();
    // Stopping is no error; the event tells the front end there is no lab.
    EXPECT_EQ(f.ok("academy.stopLab"), nullptr);
    const auto events = f.events->take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["lab"], nullptr);
    EXPECT_EQ(events[0]["rewards"], nullptr);
}

// The learner's day and hour against GNU date, at the offsets the front end can report.
TEST(AcademyMethods, TodayFollowsTheReportedOffsetLikeGnuDate) {
    CourseFixture f("methods");
    for (int offset : {-840, -601, -1, 0, 1, 330, 840}) {
        SCOPED_TRACE(offset);
        f.ok("academy.progress", {{"utcOffsetMinutes", offset}});
        // Read the clock on both sides, so a minute turning between the two readings is seen.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const auto day = today(*f.api);
            const auto secs = day.now_ms / 1000 + offset * 60;
            const auto gnu =
                ::tavrel::academy::testing::run("date -u -d @" + std::to_string(secs) + " '+%Y-%m-%d %-H'");
            ASSERT_EQ(gnu.status, 0);
            const auto after = today(*f.api);
            if (after.now_ms / 60000 != day.now_ms / 60000) continue;
            EXPECT_EQ(day.day + " " + std::to_string(day.hour) + "\n", gnu.text);
            break;
        }
    }
}

}  // namespace
}  // namespace tavrel::api::academy
