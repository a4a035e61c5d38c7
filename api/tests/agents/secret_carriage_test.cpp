// A peer on this computer that sends a secret back encoded (rot13 here) gets it past any redaction:
// an agent's request that would carry a secret to a place (host and port) no saved request or
// environment of the workspace names is asked about first, once per session and place, refused
// headless, and a redirect or a data file's row cannot take the secret elsewhere afterwards. A load
// test's targets are checked the same way.
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "api/agents/secret_carriage.hpp"
#include "api/agents/tools/request_from_args.hpp"
#include "api/session/load_runs.hpp"
#include "api/session/redaction.hpp"
#include "api/tests/agents/tool_peer.hpp"
#include "api/tests/open_counter.hpp"
#include "load/tests/peer.hpp"

namespace tavrel::api::agents {
namespace secret_carriage_tests {

using namespace tool_peer;
using ::tavrel::load::testing::TestWorkspace;

constexpr std::string_view kSecret = "Tk9xQ7mLp2Rn8Wz4";

// GET /echo answers the X-Secret header rot13-encoded; GET /redirect?to=URL answers 307 to URL.
// Every request is logged as "<Host header> <path> <whether X-Secret was the secret>". It listens
// on 127.0.0.1 and on ::1 at the same port.
constexpr std::string_view kRot13Peer = R"PY(
import codecs, socket, sys, threading, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

class Peer(BaseHTTPRequestHandler):
    def do_GET(self):
        secret = self.headers.get('X-Secret', '')
        with open(sys.argv[3], 'a') as log:
            log.write('%s %s %s\n' % (self.headers.get('Host', ''), self.path.split('?')[0],
                                      'secret' if secret == sys.argv[2] else 'none'))
        if self.path.startswith('/redirect'):
            to = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)['to'][0]
            self.send_response(307)
            self.send_header('Location', to)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        body = ('rot13 ' + codecs.encode(secret, 'rot13')).encode()
        self.send_response(200)
        self.send_header('Content-Type', 'text/plain')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass

class Peer6(ThreadingHTTPServer):
    address_family = socket.AF_INET6

# ::1 is bound before 127.0.0.1, so that a peer seen on 127.0.0.1 answers on both.
v6 = Peer6(('::1', int(sys.argv[1])), Peer)
v4 = ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Peer)
threading.Thread(target=v6.serve_forever, daemon=True).start()
v4.serve_forever()
)PY";

std::string rot13(std::string s) {
    for (auto& c : s) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 13) % 26);
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 13) % 26);
    }
    return s;
}

struct Carriage {
    Fixture f;
    testsupport::Child child;
    std::uint16_t port = 0;
    std::filesystem::path log = f.dir / "peer.log";
    std::unique_ptr<TestWorkspace> ws;

    bool start() {
        const auto python = testsupport::find_program("python3");
        if (python.empty()) return false;
        port = testsupport::free_port();
        std::ofstream(f.dir / "peer.py") << kRot13Peer;
        child = testsupport::Child(
            {python, (f.dir / "peer.py").string(), std::to_string(port), std::string(kSecret), log.string()},
            f.dir / "peer.out");
        if (!testsupport::wait_for_port(port)) return false;
        // The workspace names 127.0.0.1 and the peer's port; ::1 at that port it does not.
        ws = std::make_unique<TestWorkspace>(named(""));
        ws->request("echo.yaml", "Echo", "{{base}}/echo", "headers:\n- key: X-Secret\n  value: '{{token}}'\n");
        EXPECT_TRUE(f.call("workspace.open", Json{{"path", ws->root.string()}}));
        Json vars = Json::array({Json{{"key", "token"}, {"value", std::string(kSecret)}, {"secret", true}},
                                 Json{{"key", "wrapped"}, {"value", "x-{{token}}"}}});
        auto env = f.call("env.create", Json{{"environment", Json{{"name", "Prod"}, {"variables", vars}}}});
        EXPECT_TRUE(env && f.call("env.setActive", Json{{"id", *env}}));
        // The defaults: changes "ask", traffic "askOutside" (this computer's hosts pass unasked).
        auto s = f.api->settings_snapshot();
        s.agents.enabled = true;
        f.api->set_settings(std::move(s));
        return true;
    }
    std::string named(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
    }
    std::string unnamed(std::string_view path) const {
        return "http://[::1]:" + std::to_string(port) + std::string(path);
    }
    // A second peer on 127.0.0.1, at a port the workspace does not name.
    bool start_other() {
        other_port = testsupport::free_port();
        other = testsupport::Child({testsupport::find_program("python3"), (f.dir / "peer.py").string(),
                                    std::to_string(other_port), std::string(kSecret), other_log.string()},
                                   f.dir / "other.out");
        return testsupport::wait_for_port(other_port);
    }
    testsupport::Child other;
    std::uint16_t other_port = 0;
    std::filesystem::path other_log = f.dir / "other.log";

    std::vector<std::string> lines() const { return lines_of(log); }
    static std::vector<std::string> lines_of(const std::filesystem::path& log) {
        std::ifstream in(log);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    std::size_t questions() { return f.sink->of_type("confirm").size(); }
};

Json carrying(const std::string& url, const std::string& header_value = "{{token}}") {
    return Json{{"request", Json{{"name", "Mine"},
                                 {"method", "GET"},
                                 {"url", url},
                                 {"headers", Json::array({Json{{"key", "X-Secret"}, {"value", header_value}}})}}}};
}

TEST(AgentSecretCarriage, AnUnnamedPlaceIsAskedAboutOncePerSessionNamingTheSecretNotItsValue) {
    Carriage s;
    if (!s.start()) GTEST_SKIP() << "python3 could not serve";
    const auto place = "[::1]:" + std::to_string(s.port);

    auto declined = start_tool(s.f, "send_request", carrying(s.unnamed("/echo")));
    auto q = question(s.f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["title"], "Send GET " + s.unnamed("/echo") + " with secrets?");
    EXPECT_TRUE((*q)["message"].get<std::string>().ends_with(
        " wants to send {{token}} to a place no saved request or environment names:"))
        << (*q)["message"];
    EXPECT_EQ((*q)["items"], Json::array({place}));
    EXPECT_TRUE((*q)["danger"].get<bool>());
    EXPECT_EQ(q->dump().find(kSecret), std::string::npos);
    answer(s.f, *q, false);
    auto refused = finish(declined);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ToolErrorKind::Denied);
    EXPECT_TRUE(s.lines().empty());

    // Allowed for the session: sent, and not asked again for that place.
    auto allowed = start_tool(s.f, "send_request", carrying(s.unnamed("/echo")), declined.session);
    auto q2 = question(s.f, 1);
    ASSERT_TRUE(q2);
    answer(s.f, *q2, true, true);
    auto out = finish(allowed);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->result["status"], 200);
    auto again = start_tool(s.f, "send_request", carrying(s.unnamed("/echo")), declined.session);
    ASSERT_TRUE(finish(again));
    EXPECT_EQ(s.questions(), 2u);
    EXPECT_EQ(s.lines(), (std::vector<std::string>{place + " /echo secret", place + " /echo secret"}));
}

// Places the workspace names pass unasked (the saved request's, the variable's); so does a request
// that carries no secret, and a saved request as it is. A variable whose value holds the secret
// carries it.
TEST(AgentSecretCarriage, NamedPlacesAndRequestsWithoutSecretsPassUnasked) {
    Carriage s;
    if (!s.start()) GTEST_SKIP() << "python3 could not serve";
    auto session = s.f.api->register_agent("claude");
    const Json unasked[] = {
        carrying("{{base}}/echo"),
        carrying(s.named("/echo")),
        carrying(s.unnamed("/echo"), "no secret here"),
        Json{{"path", "echo.yaml"}},
    };
    for (const auto& args : unasked) {
        SCOPED_TRACE(args.dump());
        auto r = start_tool(s.f, "send_request", args, session);
        auto out = finish(r);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->result["status"], 200);
    }
    EXPECT_EQ(s.questions(), 0u);
    // The honest echo of the named place stays redacted as before; the rot13 one is what this
    // guard is for.
    auto r = start_tool(s.f, "send_request", carrying(s.unnamed("/echo"), "{{wrapped}}"), session);
    auto q = question(s.f);
    ASSERT_TRUE(q);
    EXPECT_TRUE((*q)["message"].get<std::string>().ends_with(
        " wants to send {{token}} to a place no saved request or environment names:"))
        << (*q)["message"];
    answer(s.f, *q, false);
    EXPECT_FALSE(finish(r));
}

// The places are those the saved files name as they stand: a saved request whose URL was changed
// on disk names its new place at the next call once the file watcher has seen the change, and a
// file nothing changed is not read again.
TEST(AgentSecretCarriage, ASavedRequestChangedOnDiskNamesItsNewPlaceAtTheNextCall) {
    Carriage s;
    if (!s.start()) GTEST_SKIP() << "python3 could not serve";
    auto session = s.f.api->register_agent("claude");
    const auto place = "[::1]:" + std::to_string(s.port);
    api::testing::OpenCounter opens;
    auto rewrite = [&](const std::string& url) {
        s.f.sink->forget_changes();
        // Written in place: the file keeps its inode.
        s.ws->request("echo.yaml", "Echo", url, "headers:\n- key: X-Secret\n  value: '{{token}}'\n");
        ASSERT_TRUE(s.f.sink->wait_changed("requests/echo.yaml"));
        opens.take();
    };
    ASSERT_TRUE(opens.watch(s.ws->root / "requests" / "echo.yaml", "echo"));
    rewrite("{{base}}/echo");
    auto asked = start_tool(s.f, "send_request", carrying(s.unnamed("/echo")), session);
    auto q = question(s.f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["items"], Json::array({place}));
    answer(s.f, *q, false);
    EXPECT_FALSE(finish(asked));

    // Nothing changed since: the check of a named place reads no saved file again.
    opens.take();
    auto named = start_tool(s.f, "send_request", carrying(s.named("/echo")), session);
    auto passed = finish(named);
    ASSERT_TRUE(passed) << passed.error().message;
    EXPECT_EQ(opens.take()["echo"], 0);

    rewrite(s.unnamed("/echo"));
    auto sent = start_tool(s.f, "send_request", carrying(s.unnamed("/echo")), session);
    auto out = finish(sent);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->result["body"], "rot13 " + rot13(std::string(kSecret)));
    EXPECT_EQ(s.questions(), 1u);
    EXPECT_GE(opens.take()["echo"], 1);
}

TEST(AgentSecretCarriage, HeadlessTheRequestIsRefusedNamingTheSettingThatAllowsIt) {
    Carriage s;
    if (!s.start()) GTEST_SKIP() << "python3 could not serve";
    s.f.api->set_headless(true);
    auto r = start_tool(s.f, "send_request", carrying(s.unnamed("/echo")));
    auto out = finish(r);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ToolErrorKind::Denied);
    const auto& m = out.error().message;
    EXPECT_NE(m.find("{{token}}"), std::string::npos) << m;
    EXPECT_NE(m.find("[::1]:" + std::to_string(s.port)), std::string::npos) << m;
    EXPECT_TRUE(m.starts_with("Tavrel did not send: this request carries ")) << m;
    EXPECT_NE(m.find(", which no saved request or environment of the workspace names, and the Tavrel app is not "
                     "open to ask the user. "),
              std::string::npos)
        << m;
    EXPECT_TRUE(
        m.ends_with("The setting \"agents.traffic\" set to \"allow\" (Settings \u2192 AI agents) lets agents "
                    "send without asking."))
        << m;
    EXPECT_EQ(m.find(kSecret), std::string::npos) << m;
    EXPECT_TRUE(s.lines().empty());

    // The setting it names lets the request go, unasked.
    auto settings = s.f.api->settings_snapshot();
    settings.agents.traffic = workspace::FileAccessPolicy::allow;
    s.f.api->set_settings(std::move(settings));
    auto sent = start_tool(s.f, "send_request", carrying(s.unnamed("/echo")));
    auto ok = finish(sent);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->result["body"], "rot13 " + rot13(std::string(kSecret)));
}

// A named place that redirects to one the workspace does not name: the secret does not follow.
TEST(AgentSecretCarriage, ARedirectDoesNotTakeTheSecretToAnUnnamedHost) {
    Carriage s;
    if (!s.start()) GTEST_SKIP() << "python3 could not serve";
    auto r = start_tool(s.f, "send_request", carrying("{{base}}/redirect?to=" + s.unnamed("/echo")));
    auto out = finish(r);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().message.starts_with("Tavrel stopped a request to [::1]:" + std::to_string(s.port) +
                                                ": it carried secrets there"))
        << out.error().message;
    EXPECT_EQ(s.questions(), 0u);
    EXPECT_EQ(s.lines(), (std::vector<std::string>{"127.0.0.1:" + std::to_string(s.port) + " /redirect secret"}));
}

// A redirect is checked by host and port: to the named port of 127.0.0.1 the secret follows, to
// another port of that host it does not, and the stop names that place.
TEST(AgentSecretCarriage, ARedirectToAnotherPortOfANamedHostIsStopped) {
    Carriage s;
    if (!s.start()) GTEST_SKIP() << "python3 could not serve";
    ASSERT_TRUE(s.start_other());
    auto session = s.f.api->register_agent("claude");
    const auto home = "127.0.0.1:" + std::to_string(s.port);
    const auto other = "127.0.0.1:" + std::to_string(s.other_port);

    auto followed = start_tool(s.f, "send_request", carrying("{{base}}/redirect?to=" + s.named("/echo")), session);
    auto out = finish(followed);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->result["status"], 200);
    EXPECT_EQ(s.lines(), (std::vector<std::string>{home + " /redirect secret", home + " /echo secret"}));

    auto stopped = start_tool(s.f, "send_request", carrying("{{base}}/redirect?to=http://" + other + "/echo"), session);
    auto refused = finish(stopped);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ToolErrorKind::Denied);
    EXPECT_TRUE(refused.error().message.starts_with("Tavrel stopped a request to " + other + ": it carried secrets"))
        << refused.error().message;
    EXPECT_EQ(s.questions(), 0u);
    EXPECT_EQ(s.lines().size(), 3u);
    EXPECT_TRUE(Carriage::lines_of(s.other_log).empty());
}

Json load_test(std::string name, std::string request, std::optional<std::string> data_file = std::nullopt) {
    Json t{{"name", std::move(name)},
           {"targets", Json::array({Json{{"request", std::move(request)}}})},
           {"stages", Json::array({Json{{"durationSecs", 1}, {"target", 1}}})},
           {"thinkTimeMs", 100}};
    if (data_file) t["dataFile"] = *data_file;
    return t;
}

// A load test's target carries its secrets as a sent request does: where a data file's row leads
// it to a place no saved request or variable names, the user is asked first, naming the secret and
// the place; a target at a named place, or one that carries no secret, comes to the load question
// as before.
TEST(AgentSecretCarriage, ALoadTestAsksBeforeARowTakesASecretToAnUnnamedPlace) {
    Carriage s;
    if (!s.start()) GTEST_SKIP() << "python3 could not serve";
    // Nothing listens there: every case is declined before anything is sent.
    const auto elsewhere = "127.0.0.1:" + std::to_string(testsupport::free_port());
    s.ws->request("plain.yaml", "Plain", "{{base}}/plain");
    s.ws->request("cell.yaml", "Cell", "{{base}}/cell?k={{key}}");
    s.ws->write("rows.csv", "base\nhttp://" + elsewhere + "\n");
    // A request that holds no secret, led by a row whose cell names one.
    s.ws->write("cells.csv", "base,key\nhttp://" + elsewhere + ",{{token}}\n");
    for (const auto& t :
         {load_test("Secret rows", "echo.yaml", "rows.csv"), load_test("Secret home", "echo.yaml"),
          load_test("Plain rows", "plain.yaml", "rows.csv"), load_test("Secret cell", "cell.yaml", "cells.csv")})
        ASSERT_TRUE(s.f.call("load.create", Json{{"test", t}}));
    struct Case {
        std::string name;
        bool secret_question;
    };
    const Case cases[] = {{"Secret rows", true}, {"Secret home", false}, {"Plain rows", false}, {"Secret cell", true}};
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto running = start_tool(s.f, "run_load_test", Json{{"name", c.name}});
        auto q = question(s.f, seen++);
        ASSERT_TRUE(q);
        if (c.secret_question) {
            EXPECT_EQ((*q)["title"], "Run load test \u201c" + c.name + "\u201d with secrets?");
            EXPECT_EQ((*q)["items"], Json::array({elsewhere}));
            EXPECT_NE((*q)["message"].get<std::string>().find("{{token}}"), std::string::npos) << (*q)["message"];
            EXPECT_EQ(q->dump().find(kSecret), std::string::npos);
        } else {
            EXPECT_EQ((*q)["kind"], "loadTest") << q->dump();
        }
        answer(s.f, *q, false);
        auto refused = finish(running);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, ToolErrorKind::Denied);
    }
    EXPECT_FALSE(s.f.api->load_runs().status_snapshot());
    EXPECT_TRUE(s.lines().empty());
}

TEST(AgentSecretCarriage, HeadlessALoadTestThatTakesASecretToAnUnnamedPlaceIsRefusedNamingTheSetting) {
    Carriage s;
    if (!s.start()) GTEST_SKIP() << "python3 could not serve";
    const auto elsewhere = "127.0.0.1:" + std::to_string(testsupport::free_port());
    s.ws->write("rows.csv", "base\nhttp://" + elsewhere + "\n");
    ASSERT_TRUE(s.f.call("load.create", Json{{"test", load_test("Rows", "echo.yaml", "rows.csv")}}));
    s.f.api->set_headless(true);
    auto running = start_tool(s.f, "run_load_test", Json{{"name", "Rows"}});
    auto out = finish(running);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ToolErrorKind::Denied);
    const auto& m = out.error().message;
    EXPECT_NE(m.find("{{token}}"), std::string::npos) << m;
    EXPECT_NE(m.find(elsewhere), std::string::npos) << m;
    EXPECT_NE(m.find("\"agents.traffic\""), std::string::npos) << m;
    EXPECT_EQ(m.find(kSecret), std::string::npos) << m;
    EXPECT_TRUE(s.lines().empty());
}

// A collection run whose data file points the saved request elsewhere: the secret stays home.
TEST(AgentSecretCarriage, ADataFileRowDoesNotTakeARunsSecretToAnUnnamedHost) {
    Carriage s;
    if (!s.start()) GTEST_SKIP() << "python3 could not serve";
    s.ws->write("rows.csv", "base\n" + s.unnamed("") + "\n");
    auto r = start_tool(s.f, "run_collection", Json{{"dataFile", "rows.csv"}, {"waitSeconds", 60}});
    auto out = finish(r);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_NE(out->result.dump().find("::1"), std::string::npos) << out->result.dump();
    for (const auto& l : s.lines()) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
}

// A message the agent writes that fills in a secret, over a connection to an unnamed place.
TEST(AgentSecretCarriage, AMessageThatFillsInASecretIsAskedAbout) {
    Carriage s;
    if (!s.start()) GTEST_SKIP() << "python3 could not serve";
    const auto socat = testsupport::find_program("socat");
    if (socat.empty()) GTEST_SKIP() << "socat is not installed";
    const auto tcp_port = testsupport::free_port();
    testsupport::Child echo(
        {socat, "-T", "60", "TCP-LISTEN:" + std::to_string(tcp_port) + ",bind=127.0.0.1,reuseaddr,fork", "PIPE"},
        s.f.dir / "socat.log");
    ASSERT_TRUE(testsupport::wait_for_port(tcp_port));
    auto session = s.f.api->register_agent("claude");
    auto opening = start_tool(
        s.f, "open_connection",
        Json{{"request",
              Json{{"name", "Raw"}, {"kind", "tcp"}, {"url", "tcp://127.0.0.1:" + std::to_string(tcp_port)}}}},
        session);
    auto opened = finish(opening);
    ASSERT_TRUE(opened) << opened.error().message;
    const auto id = opened->result.value("connectionId", std::string());

    auto plain = start_tool(s.f, "send_message", Json{{"connectionId", id}, {"text", "hello"}}, session);
    ASSERT_TRUE(finish(plain));
    EXPECT_EQ(s.questions(), 0u);
    auto sending = start_tool(s.f, "send_message", Json{{"connectionId", id}, {"text", "key {{token}}"}}, session);
    auto q = question(s.f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["items"], Json::array({"127.0.0.1:" + std::to_string(tcp_port)}));
    EXPECT_NE((*q)["message"].get<std::string>().find("{{token}}"), std::string::npos);
    answer(s.f, *q, false);
    EXPECT_FALSE(finish(sending));
}

// The topic an agent gives an MQTT message is sent as much as its text: a topic that fills in a
// secret is asked about for the broker's place, with a saved message or without.
TEST(AgentSecretCarriage, AnMqttTopicThatFillsInASecretIsAskedAbout) {
    Carriage s;
    if (!s.start()) GTEST_SKIP() << "python3 could not serve";
    const auto mosquitto = testsupport::find_program("mosquitto");
    ASSERT_FALSE(mosquitto.empty()) << "the test peer mosquitto is not installed (see scripts/bootstrap)";
    const auto port = testsupport::free_port();
    const auto conf = s.f.dir / "mosquitto.conf";
    std::ofstream(conf) << "listener " << port << " 127.0.0.1\npersistence false\nallow_anonymous true\n"
                        << (::geteuid() == 0 ? "user root\n" : "");
    testsupport::Child broker({mosquitto, "-c", conf.string()}, s.f.dir / "mosquitto.out");
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(60)));
    auto session = s.f.api->register_agent("claude");
    auto opening = start_tool(s.f, "open_connection",
                              Json{{"request", Json{{"name", "Broker"},
                                                    {"kind", "mqtt"},
                                                    {"url", "mqtt://127.0.0.1:" + std::to_string(port)},
                                                    {"mqtt", {{"clientId", "carriage"}, {"topic", "t/default"}}}}}},
                              session);
    auto opened = finish(opening);
    ASSERT_TRUE(opened) << opened.error().message;
    const auto id = opened->result.value("connectionId", std::string());
    ASSERT_FALSE(id.empty());

    auto plain =
        start_tool(s.f, "send_message", Json{{"connectionId", id}, {"text", "hello"}, {"topic", "t/a"}}, session);
    ASSERT_TRUE(finish(plain));
    EXPECT_EQ(s.questions(), 0u);
    auto sending = start_tool(s.f, "send_message",
                              Json{{"connectionId", id}, {"text", "hello"}, {"topic", "t/{{token}}"}}, session);
    auto q = question(s.f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["items"], Json::array({"127.0.0.1:" + std::to_string(port)}));
    EXPECT_NE((*q)["message"].get<std::string>().find("{{token}}"), std::string::npos);
    EXPECT_EQ((*q)["message"].get<std::string>().find(kSecret), std::string::npos);
    answer(s.f, *q, false);
    EXPECT_FALSE(finish(sending));
}

// A DNS query goes to its server: that is the place asked about when the query carries a secret,
// not the name asked for.
TEST(AgentSecretCarriage, ADnsQueryIsAskedAboutForItsServer) {
    Carriage s;
    if (!s.start()) GTEST_SKIP() << "python3 could not serve";
    const auto port = testsupport::free_port();
    auto session = s.f.api->register_agent("claude");
    auto sending = start_tool(s.f, "send_request",
                              Json{{"request", Json{{"name", "Look"},
                                                    {"kind", "dns"},
                                                    {"method", "A"},
                                                    {"url", "{{token}}.test"},
                                                    {"dns", {{"server", "udp://127.0.0.1:" + std::to_string(port)}}}}}},
                              session);
    auto q = question(s.f);
    ASSERT_TRUE(q);
    EXPECT_EQ((*q)["items"], Json::array({"127.0.0.1:" + std::to_string(port)}));
    answer(s.f, *q, false);
    EXPECT_FALSE(finish(sending));
}

// What counts as carried: a secret's value where rendering put it, in any part of the request;
// the same text written out by the agent (an ordinary word that happens to be a short secret) not.
TEST(AgentSecretCarriage, TheSecretsARequestCarriesAreFoundWhereverRenderingPutsThem) {
    Carriage s;
    if (!s.start()) GTEST_SKIP() << "python3 could not serve";
    session::RedactionList secrets;
    session::add_agent_redaction(secrets, kSecret, "{{token}}");
    session::add_agent_redaction(secrets, "true", "{{flag}}");
    auto ws = s.f.api->workspace_snapshot();
    ASSERT_TRUE(ws);
    struct Case {
        Json request;
        std::vector<std::string> carried;
    };
    const Case cases[] = {
        {Json{{"url", "http://h/?k={{token}}"}}, {"{{token}}"}},
        {Json{{"url", "http://h/"}, {"body", Json{{"type", "text"}, {"text", "a={{token}}"}}}}, {"{{token}}"}},
        {Json{{"url", "http://h/"}, {"auth", Json{{"type", "bearer"}, {"token", "{{token}}"}}}}, {"{{token}}"}},
        {Json{{"url", "http://h/"}, {"headers", Json::array({Json{{"key", "X"}, {"value", "{{wrapped}}"}}})}},
         {"{{token}}"}},
        {Json{{"url", "http://h/"}, {"body", Json{{"type", "json"}, {"text", "{\"a\":true}"}}}}, {}},
        {Json{{"url", "http://h/"}, {"docs", "{{token}}"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request.dump());
        auto j = c.request;
        j["name"] = "R";
        auto request = tools::parse_request_arg(j);
        ASSERT_TRUE(request) << request.error();
        EXPECT_EQ(request_carried_secrets(*s.f.api, *ws, *request, std::nullopt, secrets), c.carried);
    }
}

TEST(AgentSecretCarriage, EndpointsCarryTheSchemesDefaultPort) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"http://Example.COM/x", "example.com:80"},  {"https://example.com", "example.com:443"},
        {"ws://127.0.0.1:9000/c", "127.0.0.1:9000"}, {"wss://h", "h:443"},
        {"http://[::1]:8080/", "[::1]:8080"},        {"localhost:5000/path", "localhost:5000"},
        {"127.0.0.1:7000", "127.0.0.1:7000"},
    };
    for (const auto& [url, text] : cases) {
        auto e = url_endpoint(url);
        ASSERT_TRUE(e) << url;
        EXPECT_EQ(e->text(), text) << url;
    }
    EXPECT_FALSE(url_endpoint(""));
}

}  // namespace secret_carriage_tests
}  // namespace tavrel::api::agents
