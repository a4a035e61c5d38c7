// The whole shipped course done through the rpc entry as a learner with "Do it for me" does it:
// every lesson opened (and marked read when it has neither lab nor quiz), every lab finished step by step, every quiz answered, until the capstone
// graduates the learner; then the certificate, drawn by Pillow as the front end draws it, is saved
// and found sound by pngcheck, and the progress file reads back with Python's json.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "academy/catalogue.hpp"
#include "academy/tests/peers.hpp"
#include "api/tests/academy/lab_checks_fixture.hpp"

namespace tavrel::api::academy {
namespace {

TEST(Graduation, EveryLessonLabAndQuizDoneEndsWithACertificate) {
    using ::tavrel::academy::testing::quoted;
    using ::tavrel::academy::testing::run;
    if (run("/usr/bin/python3 -c 'import PIL' && command -v pngcheck").status != 0)
        GTEST_SKIP() << "Pillow or pngcheck missing";
    auto course = ::tavrel::academy::load_course();
    ASSERT_TRUE(course) << course.error();
    academy_testing::CheckFixture f;
    std::size_t lessons = 0;
    for (const auto& unit : course->units) {
        for (const auto& lesson : unit.lessons) {
            ++lessons;
            SCOPED_TRACE(lesson.id);
            f.ok("academy.lesson", Json{{"id", lesson.id}});
            if (!lesson.lab && lesson.quiz.empty()) f.ok("academy.markRead", Json{{"id", lesson.id}});
            if (lesson.lab) {
                auto view = f.start_lab(lesson.id);
                ASSERT_TRUE(view.is_object());
                for (std::size_t i = 0; i < view["steps"].size(); ++i) view = f.ok("academy.doStep", Json{{"step", i}});
                ASSERT_TRUE(view["finished"].get<bool>());
            }
            Json answers = Json::array();
            for (const auto& q : lesson.quiz) answers.push_back(q.answer);
            const auto marked = f.ok("academy.quiz", Json{{"id", lesson.id}, {"answers", answers}});
            ASSERT_TRUE(marked.is_object());
        }
    }
    EXPECT_EQ(lessons, 80u);
    f.ok("academy.stopLab");

    const auto progress = f.ok("academy.progress");
    EXPECT_EQ(progress["completedLessons"], 80);
    EXPECT_EQ(progress["totalLessons"], 80);
    ASSERT_TRUE(progress["graduatedAt"].is_number()) << progress.dump();

    const auto dir = f.dir / "certificate";
    std::filesystem::create_directories(dir);
    const auto drawn = dir / "drawn.png";
    ASSERT_EQ(run("/usr/bin/python3 -c 'import sys; from PIL import Image, ImageDraw; im = Image.new(\"RGB\", (1600, "
                  "1130), \"#FDFBF6\"); ImageDraw.Draw(im).rectangle((40, 40, 1560, 1090), outline=\"#B8912E\", "
                  "width=6); im.save(sys.argv[1])' " +
                  quoted(drawn))
                  .status,
              0);
    const auto bytes = run("/usr/bin/base64 -w0 " + quoted(drawn));
    ASSERT_EQ(bytes.status, 0);
    const auto saved = dir / "Tavrel Bootcamp Graduate.png";
    EXPECT_EQ(f.ok("academy.saveCertificate", Json{{"path", saved.string()}, {"png", bytes.text}}), nullptr);
    EXPECT_EQ(run("pngcheck -q " + quoted(saved)).status, 0);
    const auto read_back =
        run("/usr/bin/python3 -c 'import json, sys; p = json.load(open(sys.argv[1])); "
            "print(len(p[\"lessons\"]), \"graduatedAt\" in p)' " +
            quoted(f.dir / "data" / "academy-progress.json"));
    EXPECT_EQ(read_back.status, 0) << read_back.text;
    EXPECT_EQ(read_back.text, "80 True\n") << read_back.text;
}

}  // namespace
}  // namespace tavrel::api::academy
