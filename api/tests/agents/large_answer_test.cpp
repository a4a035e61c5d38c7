// An agent's send of a body far larger than its answer: the answer is made from the whole body (a
// filter reads all of it), and afterwards the response kept for the window is still the whole
// download, so saving or filtering it later from the window gets every byte its size announces.
#include <filesystem>
#include <fstream>

#include "api/send/response_body.hpp"
#include "api/send/state.hpp"
#include "api/tests/agents/tool_peer.hpp"

namespace tavrel::api::agents {
namespace large_answer_tests {

using namespace tool_peer;

// GET /big answers {"items":"xxx…","last":"end"} of about 12 MB; GET /small the same of 1 kB.
constexpr std::string_view kBigPeer = R"PY(
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

class Big(BaseHTTPRequestHandler):
    def do_GET(self):
        n = 12 * 1024 * 1024 if self.path == '/big' else 1024
        body = ('{"items":"' + 'x' * n + '","last":"end"}').encode()
        self.send_response(200)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass

ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Big).serve_forever()
)PY";

TEST(AgentLargeAnswer, TheKeptResponseStaysWholeOnceTheAnswerIsMade) {
    Fixture f;
    const auto python = testsupport::find_program("python3");
    if (python.empty()) GTEST_SKIP() << "python3 is not installed";
    const auto port = testsupport::free_port();
    std::ofstream(f.dir / "big.py") << kBigPeer;
    testsupport::Child peer({python, (f.dir / "big.py").string(), std::to_string(port)}, f.dir / "big.log");
    ASSERT_TRUE(testsupport::wait_for_port(port));
    ASSERT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Big"}}));
    auto s = f.api->settings_snapshot();
    s.agents.enabled = true;
    f.api->set_settings(std::move(s));
    auto session = f.api->register_agent("claude");
    const auto base = "http://127.0.0.1:" + std::to_string(port);

    struct Case {
        std::string path;
        std::size_t whole;  // the body's size, and what stays kept once the answer is made
    };
    // The big body passes the view's text limit: the view is cut, the kept body is not.
    const std::size_t big = 12 * 1024 * 1024 + 25;
    static_assert(12 * 1024 * 1024 + 25 > send::max_view_text);
    const Case cases[] = {{"/big", big}, {"/small", 1024 + 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        f.sink->clear();
        auto r = start_tool(f, "send_request",
                            Json{{"request", Json{{"method", "GET"}, {"url", base + c.path}}},
                                 {"maxBodyChars", 100},
                                 {"filter", Json{{"language", "jsonPath"}, {"expression", "$.last"}}}},
                            session);
        auto out = finish(r);
        ASSERT_TRUE(out) << out.error().message;
        // The filter read the whole body: its last member lies past every cut.
        EXPECT_EQ(out->result["body"], "[\n  \"end\"\n]") << out->result.dump().substr(0, 300);
        auto shown = f.sink->of_type("response");
        ASSERT_EQ(shown.size(), 1u);
        const auto id = shown[0]["result"]["responseId"].get<std::string>();
        EXPECT_EQ(shown[0]["result"]["body"]["size"], c.whole);
        auto kept = f.api->send_state().kept.get(id);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->size(), c.whole);
        EXPECT_EQ(kept->substr(0, 10), "{\"items\":\"");
        EXPECT_TRUE(kept->ends_with("\"last\":\"end\"}"));
        // Saved from the window, the file holds the whole body the result's size names.
        const auto file = f.dir / ("saved" + std::to_string(c.whole) + ".json");
        auto saved = f.call("response.save", Json{{"responseId", id}, {"path", file.string()}});
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(std::filesystem::file_size(file), c.whole);
    }
}

}  // namespace large_answer_tests
}  // namespace tavrel::api::agents
