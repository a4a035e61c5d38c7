// What lessons state about the program holds for the program: the load confirmation rule, the MCP
// revision it speaks, and a figure the latency lesson draws its conclusion from.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "academy/catalogue.hpp"
#include "engine/mcp/session.hpp"
#include "load/run/plan.hpp"
#include "servers/mcp/methods.hpp"

namespace tavrel::api::academy {
namespace {

std::string body_of(std::string_view id) {
    auto course = ::tavrel::academy::load_course();
    if (!course) return "<" + course.error() + ">";
    for (const auto& unit : course->units)
        for (const auto& lesson : unit.lessons)
            if (lesson.id == id) return lesson.body;
    return "<no lesson " + std::string(id) + ">";
}

// The first load test lesson names the hosts a run starts for without asking; the runner agrees
// with each, and asks for the others, which the command line takes with --allow-host.
TEST(LessonFacts, TheLoadConfirmationRuleIsTheRunnersOwn) {
    const auto body = body_of("first-load-test");
    struct Case {
        std::string_view named;  // as the lesson writes it
        std::string_view host;   // a host of that kind
        bool local;
    };
    const Case cases[] = {
        {"`localhost`", "localhost", true},      {"loopback", "127.0.0.1", true},
        {"`10.x.x.x`", "10.20.30.40", true},     {"`192.168.x.x`", "192.168.1.9", true},
        {"`.local`", "printer.local", true},     {"`.internal`", "db.internal", true},
        {"`.home.arpa`", "nas.home.arpa", true}, {"any other", "api.example.com", false},
        {"any other", "8.8.8.8", false},         {"`--allow-host HOST`", "172.32.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_NE(body.find(c.named), std::string::npos) << c.named;
        EXPECT_EQ(::tavrel::load::run::is_local_host_name(c.host), c.local);
    }
    EXPECT_EQ(body.find("not on this computer ask"), std::string::npos);
}

TEST(LessonFacts, TheMcpUnitNamesTheRevisionTheProgramSpeaks) {
    const auto body = body_of("why-mcp");
    ASSERT_EQ(::tavrel::engine::mcp::client_protocol_version, ::tavrel::servers::mcp::protocol_versions[0]);
    EXPECT_NE(body.find("revision **" + std::string(::tavrel::engine::mcp::client_protocol_version) + "**"),
              std::string::npos);
    for (auto older : ::tavrel::servers::mcp::protocol_versions) EXPECT_NE(body.find(older), std::string::npos);
    EXPECT_NE(body_of("call-an-mcp-server")
                  .find(R"("protocolVersion":")" + std::string(::tavrel::engine::mcp::client_protocol_version)),
              std::string::npos);
}

// 1 − 0.99^50 is two page views in five: "many", not "most".
TEST(LessonFacts, TheTailFigureIsNotCalledMost) {
    const auto body = body_of("latency-percentiles");
    const auto at = body.find("0.99^50");
    ASSERT_NE(at, std::string::npos);
    const auto start = body.rfind('\n', at);
    const auto sentence = body.substr(start == std::string::npos ? 0 : start, at - start + 20);
    EXPECT_EQ(sentence.find("most"), std::string::npos) << sentence;
    const double share = 1 - std::pow(0.99, 50);
    EXPECT_NEAR(share, 0.40, 0.01);
    EXPECT_LT(share, 0.5);
}

}  // namespace
}  // namespace tavrel::api::academy
