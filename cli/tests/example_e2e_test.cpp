// `make run`'s job: scripts/run-example starts nginx on 127.0.0.1 and runs the example workspace
// examples/shop against it with the build's tavrel. Its tests pass (status, JSON fields, a value
// handed from one request to the next, a data-file column), and a port that another program holds
// is never taken for the example server's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/tests/run_binary.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/recording_http.hpp"

namespace {

using tavrel::testing::contains;
using tavrel::testing::run_command;

tavrel::testing::Outcome run_example(const std::string& ports) {
    return run_command("EXAMPLE_PORTS='" + ports + "' " + TAVREL_SOURCE_DIR + "/scripts/run-example " + TAVREL_BINARY);
}

TEST(Example, TheShopsTestsPassAgainstItsOwnServerNeverAnotherProgramsPort) {
    // Another program on the first port tried: it answers every request with 200.
    tavrel::testsupport::RecordingHttp other([](const tavrel::testsupport::HttpRequest&) {
        return tavrel::testsupport::HttpReply{tavrel::testsupport::http_response(200, "{\"ok\":true}")};
    });
    const struct {
        std::string name;
        bool held_first;  // the other program's port is tried first
    } cases[] = {{"a free port", false}, {"the first port held by another program", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto free = std::to_string(tavrel::testsupport::free_port());
        const auto ports = c.held_first ? std::to_string(other.port()) + " " + free : free;
        const auto o = run_example(ports);
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_TRUE(contains(o.out, "Example server on http://127.0.0.1:" + free + "\n")) << o.out;
        EXPECT_TRUE(contains(o.out, "Shop example: 18 requests, 0 failed, 0 skipped; tests 18 passed, 0 failed"))
            << o.out;
        for (const auto* test : {"test ok the shop is up", "test ok the product of this data row, with a price",
                                 "test ok the product the list named first", "test ok the order just created"})
            EXPECT_TRUE(contains(o.out, test)) << test;
        EXPECT_TRUE(o.out.ends_with("PASSED\n")) << o.out;
    }
    // The other program saw the probe of the marker route, and none of the example's requests.
    for (const auto& r : other.requests()) EXPECT_EQ(r.target, "/tavrel-example-marker");
}

}  // namespace
