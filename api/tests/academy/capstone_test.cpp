// The capstone's diagnosis task: the release script's broken call, as the step shows it, and each
// half-mended form of it leave the step open; only the call the server accepts closes it.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "academy/catalogue.hpp"
#include "api/tests/academy/lab_checks_fixture.hpp"

namespace tavrel::api::academy {
namespace {

using academy_testing::CheckFixture;

std::string var_of(const Json& view, std::string_view key) {
    for (const auto& v : view["vars"])
        if (v["key"] == key) return v["value"].get<std::string>();
    return "<no " + std::string(key) + ">";
}

void kinds_of(const ::tavrel::academy::LabCheck& check, std::set<::tavrel::academy::LabCheck::Kind>& out) {
    out.insert(check.kind);
    for (const auto& item : check.items) kinds_of(item, out);
}

// The final exam draws on the whole course: verified TLS, a mock made from a description, a run of
// tests, a load test judged by thresholds, and traffic the learner's own fix produced.
TEST(CapstoneExam, CombinesTheCoursesParts) {
    using K = ::tavrel::academy::LabCheck::Kind;
    auto course = ::tavrel::academy::load_course();
    ASSERT_TRUE(course) << course.error();
    const auto& unit = course->units.back();
    ASSERT_TRUE(unit.capstone);
    const ::tavrel::academy::Lab* lab = nullptr;
    for (const auto& l : unit.lessons)
        if (l.id == "ship-it") lab = l.lab ? &*l.lab : nullptr;
    ASSERT_NE(lab, nullptr);
    EXPECT_TRUE(lab->playground.tls);
    std::set<K> kinds;
    std::set<std::string> methods;
    for (const auto& step : lab->steps) {
        kinds_of(step.check, kinds);
        for (const auto& a : step.solution)
            if (a.kind == ::tavrel::academy::SolutionAction::Kind::call) methods.insert(a.call.method);
    }
    for (const auto k : {K::send, K::probe, K::saved, K::run, K::load, K::request})
        EXPECT_TRUE(kinds.contains(k)) << static_cast<int>(k);
    for (const auto* m : {"mock.fromOpenApi", "runner.start", "load.start"}) EXPECT_TRUE(methods.contains(m)) << m;
    EXPECT_GE(lab->steps.size(), 5u);
}

TEST(CapstoneExam, TheBrokenReleaseCallPassesOnlyOnceMended) {
    CheckFixture f;
    const auto view = f.start_lab("ship-it");
    ASSERT_TRUE(view.is_object());
    const std::size_t last = view["steps"].size() - 1;
    for (std::size_t i = 0; i < last; ++i)
        ASSERT_TRUE(f.ok("academy.doStep", Json{{"step", i}})["steps"][i]["done"].get<bool>()) << "step " << i;
    const auto staging = var_of(view, "staging");
    const auto token = f.secret("token");

    struct Case {
        std::string what;
        std::string authorization;
        std::string body;
        bool closes;
    };
    const Case cases[] = {
        {"as the script sent it", "Token " + token, R"({"item": "lamp"})", false},
        {"the right scheme, a wrong token", "Bearer x" + token, R"({"item": "lamp"})", false},
        {"the right header, another item", "Bearer " + token, R"({"item": "desk"})", false},
        {"mended", "Bearer " + token, R"({"item": "lamp"})", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.call("http.send", Json{{"requestId", "capstone-" + std::to_string(n++)},
                                 {"request",
                                  {{"name", "Create order"},
                                   {"method", "POST"},
                                   {"url", staging + "/orders"},
                                   {"headers", Json::array({{{"key", "Authorization"}, {"value", c.authorization}}})},
                                   {"body", {{"type", "json"}, {"text", c.body}}}}},
                                 {"path", nullptr}});
        if (c.closes) {
            EXPECT_TRUE(CheckFixture::eventually([&] {
                f.ok("academy.check");
                return f.step_done(last);
            }));
        } else {
            const auto checked = f.ok("academy.check");
            EXPECT_FALSE(checked["steps"][last]["done"].get<bool>());
        }
    }
    EXPECT_TRUE(f.lab()["finished"].get<bool>());
}

}  // namespace
}  // namespace tavrel::api::academy
