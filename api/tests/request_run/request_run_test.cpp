// A saved request sent on its own ("http.send") reads the settings of its folders afresh at each
// send (the user may just have edited one), once for its scripts and its rendering together.
#include <fstream>

#include "api/tests/open_counter.hpp"
#include "api/tests/send/send_fixture.hpp"

namespace tavrel::api::testing {
namespace request_run_test {

using RequestRunReads = SendFixture;

// Before, a send opened the folder's "_folder.yaml" twice: for the scripts, then to render.
TEST_F(RequestRunReads, EachSendReadsItsFoldersOnceAndAfresh) {
    const auto folder = dir_ / "ws" / "requests" / "team";
    std::filesystem::create_directories(folder);
    auto write_folder = [&folder](const std::string& team) {
        std::ofstream(folder / "_folder.yaml", std::ios::binary | std::ios::trunc)
            << "name: Team\nseq: 0\nheaders:\n- key: X-Team\n  value: " << team
            << "\nscripts:\n  preRequest: pm.variables.set('mark', '" << team << "');\n";
    };
    write_folder("blue");
    OpenCounter opens;
    ASSERT_TRUE(opens.watch(folder / "_folder.yaml", "team"));
    auto req = request(server_.url("/json"));
    req["headers"] = Json::array({Json{{"key", "X-Mark"}, {"value", "{{mark}}"}}});
    auto params = send_params(req);
    params["path"] = "team/fetch.yaml";

    for (const std::string team : {"blue", "red"}) {
        SCOPED_TRACE(team);
        write_folder(team);
        (void)opens.take();  // the test's own write
        auto r = call("http.send", params);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ((*r)["meta"]["status"], 200);
        EXPECT_EQ(opens.take(), (std::map<std::string, int>{{"team", 1}}));
        const auto head = server_.last_head();
        EXPECT_NE(head.find("X-Team: " + team), std::string::npos) << head;
        EXPECT_NE(head.find("X-Mark: " + team), std::string::npos) << head;
    }
}

}  // namespace request_run_test
}  // namespace tavrel::api::testing
