// Every lab of the shipped course, started through the rpc entry as the front end starts it: no
// step is done before the learner does anything (not even after an explicit check), while "Do it
// for me" on each step in turn marks that step done and, after the last, finishes the lab. A
// check that cannot pass, or a solution that does not do its step, fails here by lesson and step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "academy/catalogue.hpp"
#include "api/tests/academy/lab_checks_fixture.hpp"

namespace tavrel::api::academy {
namespace {

using academy_testing::CheckFixture;

std::vector<std::string> shipped_labs() {
    std::vector<std::string> out;
    auto course = ::tavrel::academy::load_course();
    if (!course) return {"<the course did not load: " + course.error() + ">"};
    for (const auto& unit : course->units)
        for (const auto& lesson : unit.lessons)
            if (lesson.lab) out.push_back(lesson.id);
    return out;
}

class ShippedLab : public testing::TestWithParam<std::string> {};

TEST_P(ShippedLab, NothingIsDoneBeforeAnyActionAndEachStepIsDoneForTheLearner) {
    CheckFixture f;
    const auto& id = GetParam();
    auto view = f.start_lab(id);
    ASSERT_TRUE(view.is_object()) << id;
    const auto steps = view["steps"].size();
    ASSERT_GT(steps, 0u);
    view = f.ok("academy.check");
    for (std::size_t i = 0; i < steps; ++i) EXPECT_FALSE(view["steps"][i]["done"].get<bool>()) << id << " step " << i;
    for (std::size_t i = 0; i < steps; ++i) {
        view = f.ok("academy.doStep", Json{{"step", i}});
        ASSERT_TRUE(view.is_object()) << id << " step " << i;
        ASSERT_TRUE(view["steps"][i]["done"].get<bool>()) << id << " step " << i << ": " << view["steps"][i]["text"];
    }
    EXPECT_TRUE(view["finished"].get<bool>()) << id;
    const auto progress = f.ok("academy.progress");
    bool lab_done = false;
    for (const auto& l : progress["lessons"])
        if (l["id"] == id) lab_done = l["labDone"].get<bool>();
    EXPECT_TRUE(lab_done) << id;
}

INSTANTIATE_TEST_SUITE_P(Course, ShippedLab, testing::ValuesIn(shipped_labs()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name;
                             for (char c : info.param) name += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                             return name;
                         });

}  // namespace
}  // namespace tavrel::api::academy
