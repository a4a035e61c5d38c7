// "scenario.create" and "server.create" read their parameters as every method does: an object by
// its keys (others passed over) or an array in field order, each fault named as the reader names it.
#include <gtest/gtest.h>

#include "api/params/read_params.hpp"
#include "api/tests/params/read_outcome.hpp"
#include "api/params/scenario.hpp"
#include "api/params/server.hpp"

namespace tavrel::api::params {
namespace create_params {
namespace {

using Case = testing::ReadCase;
template <class T>
std::string outcome(std::string_view params) {
    return testing::read_outcome<T>(params);
}

TEST(CreateParams, ReadTheRecordOrNameTheFault) {
    const auto scenario = &outcome<ScenarioCreateParams>;
    const auto server = &outcome<ServerCreateParams>;
    const Case cases[] = {
        {R"({"scenario": {"name": "S"}, "folder": "lib", "other": 1})", scenario, "ok"},
        {R"([{"name": "S"}])", scenario, "ok"},
        {R"([{"name": "S"}, "lib"])", scenario, "ok"},
        {"null", scenario, "missing field `scenario`"},
        {R"({"folder": "lib"})", scenario, "missing field `scenario`"},
        {R"({"scenario": {"name": "S"}, "folder": null})", scenario, "invalid type: null, expected a string"},
        {R"({"scenario": {}})", scenario, "missing field `name`"},
        {"[]", scenario, "invalid length 0, expected struct P with 2 elements"},
        {R"([{"name": "S"}, "lib", 3])", scenario, "invalid length 3, expected fewer elements in array"},
        {R"("S")", scenario, R"(invalid type: string "S", expected struct P)"},

        {R"({"server": {"name": "Echo", "port": 3001}, "other": 1})", server, "ok"},
        {R"([{"name": "Echo"}])", server, "ok"},
        {"null", server, "missing field `server`"},
        {R"({"server": {"port": 3001}})", server, "missing field `name`"},
        {R"({"server": {"name": "Echo", "port": 1.5}})", server, "invalid type: floating point `1.5`, expected u16"},
        {"[]", server, "invalid length 0, expected struct P with 1 element"},
        {R"([{"name": "Echo"}, 1])", server, "invalid length 2, expected fewer elements in array"},
        {"true", server, "invalid type: boolean `true`, expected struct P"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(c.read(c.params), c.expect);
    }
}

TEST(CreateParams, KeepWhatWasGiven) {
    auto s = read_params<ScenarioCreateParams>(Json::parse(R"({"scenario": {"name": "S"}})"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->scenario.name, "S");
    EXPECT_EQ(s->folder, "");  // at the top
    auto d = read_params<ServerCreateParams>(Json::parse(R"([{"name": "Echo", "kind": "tcp", "port": 4000}])"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->server.name, "Echo");
    EXPECT_EQ(d->server.kind, workspace::ServerKind::tcp);
    EXPECT_EQ(d->server.port, 4000);
}

}  // namespace
}  // namespace create_params
}  // namespace tavrel::api::params
