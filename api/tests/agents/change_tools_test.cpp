// The questions before collection changes and new hosts, and the tools that change things once
// the user agrees (move_item, import, write_file), driven as an agent drives them while the test
// answers as the open front end ("agent.answer"): nothing is changed before the answer, nothing
// after a decline, and a link swapped in while the user decides is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <iterator>
#include <thread>
#include <fstream>
#include <thread>

#include "api/agents/confirm.hpp"
#include "api/agents/policy.hpp"
#include "api/agents/run_lookups.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/session/agents.hpp"
#include "api/tests/agents/agent_fixture.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/nginx.hpp"
#include "workspace/store/request_ops.hpp"

namespace tavrel::api::agents {
namespace change_tools_tests {

using agents_testing::Fixture;
namespace fs = std::filesystem;

struct Agent {
    Fixture f;
    session::SessionPtr session;
    workspace::Workspace ws;

    explicit Agent(workspace::AgentPermission changes = workspace::AgentPermission::ask,
                   workspace::FileAccessPolicy traffic = workspace::FileAccessPolicy::ask_outside) {
        auto s = f.api->settings_snapshot();
        s.agents.enabled = true;
        s.agents.changes = changes;
        s.agents.traffic = traffic;
        f.api->set_settings(std::move(s));
        session = f.api->register_agent("claude-code");
        EXPECT_TRUE(f.call("workspace.create", Json{{"path", (f.dir / "ws").string()}, {"name", "Shop"}}));
        ws = *f.api->workspace_snapshot();
    }
    std::future<ToolOutcome> start(std::string tool, Json args) {
        ToolCall call;
        call.arguments = std::move(args);
        call.session = session;
        return f.spawn(tools::dispatch_tool(f.api, std::move(tool), std::move(call)));
    }
    ToolOutcome run(std::string tool, Json args) { return start(std::move(tool), std::move(args)).get(); }
    // The question number `seen` once it has come (waits on the sink, up to 60 s).
    Json question(std::size_t seen = 0) {
        auto e = f.sink->wait_for([](const Json& j) { return j["type"] == "confirm"; }, seen);
        EXPECT_TRUE(e.has_value()) << "no question came";
        return e ? (*e)["request"] : Json();
    }
    void answer(const Json& q, bool allow, bool for_session = false) {
        auto r = f.call("agent.answer", Json{{"id", q["id"]}, {"allow", allow}, {"forSession", for_session}});
        ASSERT_TRUE(r) << r.error().message;
    }
    std::size_t questions() { return f.sink->of_type("confirm").size(); }
};

ToolOutcome finish(std::future<ToolOutcome>& r) {
    EXPECT_EQ(r.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return r.get();
}

core::Task<std::expected<HostHook, ToolError>> ask_hosts(std::shared_ptr<Api> api, std::shared_ptr<ToolCall> call,
                                                         std::vector<std::string> hosts) {
    co_return co_await approve_request_hosts(std::move(api), *call, std::string("Send requests"), std::move(hosts));
}

TEST(ApproveHosts, AsksOnlyAboutHostsTheSettingDoesNotPassAndNeverCapsThem) {
    Agent a;
    auto call = std::make_shared<ToolCall>();
    call->session = a.session;

    // Hosts of this computer pass under "askOutside" without a question.
    auto local = a.f.run(ask_hosts(a.f.api, call, {"localhost", "127.0.0.1"}));
    ASSERT_TRUE(local);
    EXPECT_TRUE((*local)->allows_host("localhost"));
    EXPECT_TRUE((*local)->allows_host("127.0.0.1"));
    EXPECT_EQ(a.questions(), 0u);

    // 45 public names (one twice in another case) and a public address: every line is shown.
    std::vector<std::string> hosts;
    for (int i = 0; i < 45; ++i) hosts.push_back(fmt::format("h{:02}.example.com", i));
    hosts.push_back("H00.EXAMPLE.COM");
    hosts.push_back("203.0.113.7");
    auto asking = a.f.spawn(ask_hosts(a.f.api, call, hosts));
    auto q = a.question();
    EXPECT_EQ(q["title"], "Send requests?");
    EXPECT_EQ(q["message"], "Claude Code wants to send requests to:");
    EXPECT_EQ(q["items"].size(), 46u);
    EXPECT_EQ(q["items"][0], "203.0.113.7");
    EXPECT_EQ(q["danger"], true);
    EXPECT_EQ(q["kind"], "traffic");
    a.answer(q, true);
    auto hook = asking.get();
    ASSERT_TRUE(hook) << hook.error().message;
    EXPECT_TRUE((*hook)->allows_host("h44.example.com"));
    EXPECT_TRUE((*hook)->allows_host("203.0.113.7"));
    // A redirect to a host nobody approved is refused and noted for the session; the next call of
    // the session asks about it with its own hosts, and the question takes it off the list.
    EXPECT_FALSE((*hook)->allows_host("elsewhere.example.org"));
    EXPECT_EQ(a.session->grants.blocked_hosts, (std::set<std::string>{"elsewhere.example.org"}));
    auto later = std::make_shared<ToolCall>(*call);
    later->blocked = std::make_shared<session::BlockedHosts>();
    auto next = a.f.spawn(ask_hosts(a.f.api, later, {"h00.example.com"}));
    auto q2 = a.question(1);
    EXPECT_EQ(q2["items"], Json::array({"elsewhere.example.org", "h00.example.com"}));
    EXPECT_TRUE(a.session->grants.blocked_hosts.empty());
    a.answer(q2, false);
    auto declined = next.get();
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().message, "The user declined this in Tavrel.");

    EXPECT_TRUE(host_set_approval({"a.test"})->allows_host("a.test"));
    EXPECT_FALSE(host_set_approval({"a.test"})->allows_host("A.test"));
    EXPECT_FALSE(host_set_approval({})->allows_host("a.test"));
}

// "askOutside" asks about nothing of this computer or the local network; "ask" asks about
// every host; "allow" about none.
TEST(ApproveHosts, AskOutsidePassesTheLocalNetworkAndAskAsksAboutEveryHost) {
    using workspace::FileAccessPolicy;
    const std::vector<std::string> local{"localhost",
                                         "localhost.",
                                         "api.localhost",
                                         "printer.local",
                                         "printer.local.",
                                         "db.internal",
                                         "nas.home.arpa",
                                         "127.0.0.1",
                                         "127.9.9.9",
                                         "10.0.0.5",
                                         "10.255.255.255",
                                         "172.16.0.1",
                                         "172.31.255.254",
                                         "192.168.0.10",
                                         "169.254.169.254",
                                         "0.0.0.0",
                                         "::",
                                         "::1",
                                         "fc00::1",
                                         "fdff::1",
                                         "fe80::1",
                                         "febf::1",
                                         "::ffff:10.1.2.3",
                                         "::ffff:127.0.0.1"};
    const std::vector<std::string> outside{
        "example.com", "8.8.8.8",       "203.0.113.7",     "172.15.0.1", "172.32.0.1",
        "192.169.0.1", "169.253.0.1",   "11.0.0.1",        "100.64.0.1", "0.0.0.1",
        "fbff::1",     "fec0::1",       "2001:db8::1",     "::2",        "::ffff:8.8.8.8",
        "local",       "localhost.com", "printer.local.x", "[::1]",      ""};
    for (const auto& h : local) {
        SCOPED_TRACE(h);
        EXPECT_FALSE(host_needs_question(FileAccessPolicy::ask_outside, h));
        EXPECT_TRUE(host_needs_question(FileAccessPolicy::ask, h));
        EXPECT_FALSE(host_needs_question(FileAccessPolicy::allow, h));
    }
    for (const auto& h : outside) {
        SCOPED_TRACE(h);
        EXPECT_TRUE(host_needs_question(FileAccessPolicy::ask_outside, h));
        EXPECT_TRUE(host_needs_question(FileAccessPolicy::ask, h));
        EXPECT_FALSE(host_needs_question(FileAccessPolicy::allow, h));
    }

    // Through the question itself: under askOutside the local network passes unasked, and the hook
    // lets it through; under ask the same hosts are asked about, less those already approved.
    const std::vector<std::string> lan{"localhost", "api.localhost", "printer.local", "10.0.0.5", "::1"};
    {
        Agent a;
        auto call = std::make_shared<ToolCall>();
        call->session = a.session;
        auto passed = a.f.run(ask_hosts(a.f.api, call, lan));
        ASSERT_TRUE(passed) << passed.error().message;
        for (const auto& h : lan) EXPECT_TRUE((*passed)->allows_host(h)) << h;
        EXPECT_FALSE((*passed)->allows_host("example.com"));
        EXPECT_EQ(a.questions(), 0u);
    }
    Agent a(workspace::AgentPermission::ask, FileAccessPolicy::ask);
    {
        std::lock_guard lock(a.session->grants_mu);
        a.session->grants.approved_hosts.insert("printer.local");
    }
    auto call = std::make_shared<ToolCall>();
    call->session = a.session;
    auto asking = a.f.spawn(ask_hosts(a.f.api, call, lan));
    auto q = a.question();
    EXPECT_EQ(q["items"], Json::array({"10.0.0.5", "::1", "api.localhost", "localhost"}));
    a.answer(q, true);
    auto hook = asking.get();
    ASSERT_TRUE(hook) << hook.error().message;
    for (const auto& h : lan) EXPECT_TRUE((*hook)->allows_host(h)) << h;
    EXPECT_FALSE((*hook)->allows_host("192.168.0.10"));
}

// Under "ask" a question about hosts of this computer or the local network only is not shown as
// risky; one public host (a carrier-grade NAT address too) makes it so. The same rule decides
// which hosts "askOutside" passes unasked.
TEST(ApproveHosts, AQuestionIsRiskyExactlyWhenAHostLeavesTheLocalNetwork) {
    struct Case {
        std::vector<std::string> hosts;
        bool danger;
    };
    const Case cases[] = {
        {{"localhost", "nas.home.arpa", "api.localhost"}, false},
        {{"0.0.0.0", "::", "10.0.0.5", "fe80::1"}, false},
        {{"printer.local", "100.64.0.1"}, true},
        {{"0.0.0.1"}, true},
        {{"10.0.0.5", "example.com"}, true},
    };
    Agent a(workspace::AgentPermission::ask, workspace::FileAccessPolicy::ask);
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hosts.front());
        auto call = std::make_shared<ToolCall>();
        call->session = a.session;
        auto asking = a.f.spawn(ask_hosts(a.f.api, call, c.hosts));
        auto q = a.question(seen++);
        EXPECT_EQ(q["items"].size(), c.hosts.size());
        EXPECT_EQ(q["danger"], c.danger) << q.dump();
        a.answer(q, false);
        EXPECT_FALSE(asking.get());
    }
}

TEST(MoveItem, DeclineChangesNothingAndApprovalRenamesThenMoves) {
    Agent a;
    workspace::Request r;
    r.name = "Get user";
    r.url = "https://shop.test/u";
    auto path = a.ws.create_request("", r);
    ASSERT_TRUE(path) << path.error().message;

    auto refused = a.run("move_item", Json::object({{"path", *path}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Give toFolder and/or newName");
    EXPECT_EQ(a.questions(), 0u);

    auto declined = a.start("move_item", Json{{"path", *path}, {"toFolder", "Admin/Users"}, {"newName", "Fetch"}});
    auto q = a.question();
    EXPECT_EQ(q["title"], "Move or rename?");
    EXPECT_EQ(q["message"], "Claude Code wants to change your collection:");
    EXPECT_EQ(q["items"], Json::array({*path + " \u2192 Admin/Users (as \u201cFetch\u201d)"}));
    EXPECT_EQ(q["kind"], "change");
    a.answer(q, false);
    auto out = finish(declined);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ToolErrorKind::Denied);
    EXPECT_TRUE(fs::exists(a.ws.root / "requests" / *path));
    EXPECT_FALSE(fs::exists(a.ws.root / "requests" / "Admin"));

    auto moving = a.start("move_item", Json{{"path", *path}, {"toFolder", "Admin/Users"}, {"newName", "Fetch"}});
    a.answer(a.question(1), true, true);
    auto moved = finish(moving);
    ASSERT_TRUE(moved) << moved.error().message;
    const auto final_path = moved->result["path"].get<std::string>();
    EXPECT_EQ(moved->summary, final_path);
    EXPECT_TRUE(final_path.starts_with("Admin/Users/")) << final_path;
    EXPECT_TRUE(final_path.ends_with(".yaml"));
    EXPECT_TRUE(fs::exists(a.ws.root / "requests" / final_path));
    EXPECT_EQ(rec::to_value(*moved->target), (Json{{"type", "request"}, {"path", final_path}}));

    // Approved for the session: the next change asks nothing.
    auto top = a.run("move_item", Json{{"path", final_path}, {"toFolder", ""}});
    ASSERT_TRUE(top) << top.error().message;
    EXPECT_EQ(a.questions(), 2u);
    EXPECT_TRUE(fs::exists(a.ws.root / "requests" / top->result["path"].get<std::string>()));
}

TEST(WriteFile, RefusalsComeBeforeTheQuestion) {
    Agent a;
    fs::create_directories(a.ws.root / "fixtures");
    std::ofstream(a.ws.root / "fixtures" / "old.txt") << "old";
    fs::create_symlink("/tmp", a.ws.root / "outside");
    struct Case {
        const char* args;
        std::string_view error;
    };
    // A link is named by its full path.
    const auto outside_link = (a.ws.root / "outside").string() + " is a link; Tavrel doesn't write through links";
    const Case cases[] = {
        {R"({"path":"a.txt"})", "Give text or base64 (one of them)"},
        // By position the first three stand: path, text and base64 (null for the one not given).
        {R"(["a.txt",null,null])", "Give text or base64 (one of them)"},
        {R"(["a.txt","hi"])", "Invalid arguments: invalid length 2, expected struct A with 4 elements"},
        {R"(["a.txt"])", "Invalid arguments: invalid length 1, expected struct A with 4 elements"},
        {R"({"path":"a.txt","text":"","base64":""})", "Give text or base64 (one of them)"},
        {R"({"path":"a.bin","base64":"aGk"})",
         "base64: not valid base64 (standard alphabet, \"=\" padding, no spaces or line breaks)"},
        {R"({"path":"a.bin","base64":"aGk=\n"})",
         "base64: not valid base64 (standard alphabet, \"=\" padding, no spaces or line breaks)"},
        {R"({"path":"/etc/x","text":"x"})", "path must be relative to the workspace folder, e.g. fixtures/avatar.png"},
        {R"({"path":"a/../../x","text":"x"})", "path can't leave the workspace folder (no .. or drive letters)"},
        {R"({"path":"./.","text":"x"})", "path names no file"},
        {R"({"path":"fixtures/con","text":"x"})", "\"con\" can't be a file or folder name on every system"},
        {R"({"path":"Requests/x.yaml","text":"x"})",
         "Requests belongs to Tavrel: save requests, environments, servers, load tests and scenarios with their own "
         "tools"},
        {R"({"path":"TAVREL.YAML","text":"x"})",
         "TAVREL.YAML belongs to Tavrel: save requests, environments, servers, load tests and scenarios with their own "
         "tools"},
        {R"({"path":".github/workflows/ci.yml","text":"x"})",
         "\".github\" starts with \".\": agents can't write hidden files or folders (other programs run what they "
         "hold)"},
        {R"({"path":"outside/x.txt","text":"x"})", outside_link},
        {R"({"path":"fixtures\\old.txt","text":"x"})",
         "fixtures\\old.txt already exists; call again with overwrite: true to replace it"},
        {R"({"path":"fixtures","text":"x","overwrite":true})", "fixtures is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto out = a.run("write_file", Json::parse(c.args));
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_EQ(out.error().message, c.error);
    }
    // One byte past the 10 MiB limit.
    // NOLINTNEXTLINE(bugprone-string-constructor)
    auto big = a.run("write_file", Json{{"path", "big.bin"}, {"text", std::string(10'485'761, 'x')}});
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message, "The file is 10240 KB; at most 10 MB");
    EXPECT_EQ(a.questions(), 0u);
    EXPECT_FALSE(fs::exists("/tmp/x.txt") && fs::file_size("/tmp/x.txt") == 1);
}

TEST(WriteFile, WritesAfterTheAnswerOnlyAndRefusesWhatChangedMeanwhile) {
    Agent a;
    // Declined: nothing written, not even the folder.
    auto declined = a.start("write_file", Json{{"path", "data/users.csv"}, {"text", "id\n1\n"}});
    auto q = a.question();
    EXPECT_EQ(q["title"], "Add a file in the workspace?");
    EXPECT_EQ(q["items"], Json::array({"data/users.csv (5 bytes)"}));
    a.answer(q, false);
    ASSERT_FALSE(finish(declined));
    EXPECT_FALSE(fs::exists(a.ws.root / "data"));

    // Approved: written whole, in a folder made after the answer.
    auto adding = a.start("write_file", Json{{"path", "data\\users.csv"}, {"base64", "aWQKMQo="}});
    a.answer(a.question(1), true);
    auto added = finish(adding);
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(added->summary, "Added data/users.csv (5 bytes)");
    EXPECT_EQ(added->result, (Json{{"path", "data/users.csv"}, {"size", 5}, {"replaced", false}}));
    std::ifstream in(a.ws.root / "data" / "users.csv");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "id\n1\n");

    // A link swapped in for the folder while the user decides: refused, nothing written outside.
    const auto outside = a.f.dir / "outside";
    fs::create_directories(outside);
    auto swapping = a.start("write_file", Json{{"path", "report/out.txt"}, {"text", "secret"}});
    auto q3 = a.question(2);
    fs::create_symlink(outside, a.ws.root / "report");
    a.answer(q3, true);
    auto swapped = finish(swapping);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error().message,
              (a.ws.root / "report").string() + " is a link; Tavrel doesn't write through links");
    EXPECT_FALSE(fs::exists(outside / "out.txt"));

    // Without overwrite, a file created while the user decides is kept.
    auto racing = a.start("write_file", Json{{"path", "late.txt"}, {"text", "agent"}});
    auto q4 = a.question(3);
    std::ofstream(a.ws.root / "late.txt") << "user";
    a.answer(q4, true);
    auto raced = finish(racing);
    ASSERT_FALSE(raced);
    EXPECT_EQ(raced.error().message, "late.txt already exists; call again with overwrite: true to replace it");
    std::ifstream late(a.ws.root / "late.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(late), {}), "user");

    // With overwrite the question says Replace and the file is replaced.
    auto replacing = a.start("write_file", Json{{"path", "late.txt"}, {"text", "agent"}, {"overwrite", true}});
    auto q5 = a.question(4);
    EXPECT_EQ(q5["title"], "Replace a file in the workspace?");
    a.answer(q5, true);
    auto replaced = finish(replacing);
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_EQ(replaced->summary, "Replaced late.txt (5 bytes)");
    EXPECT_EQ(replaced->result["replaced"], true);

    // The largest file an agent may write, 10 MiB, is asked about like any other.
    std::string largest_text;
    largest_text.resize(10'485'760, 'x');
    auto largest = a.start("write_file", Json{{"path", "big.bin"}, {"text", std::move(largest_text)}});
    auto q6 = a.question(5);
    EXPECT_EQ(q6["title"], "Add a file in the workspace?");
    a.answer(q6, false);
    ASSERT_FALSE(finish(largest));
    EXPECT_FALSE(fs::exists(a.ws.root / "big.bin"));
}

// A file where a folder must be made fails the write after the answer, under the name of the new
// file's own folder however deep the file lies.
TEST(WriteFile, AFileOnTheWayFailsUnderTheParentFoldersName) {
    Agent a;
    std::ofstream(a.ws.root / "notes.txt") << "keep";
    const std::string not_a_folder = std::strerror(ENOTDIR);
    struct Case {
        std::string path;
        std::string parent;
    };
    const Case cases[] = {
        {"notes.txt/a.txt", (a.ws.root / "notes.txt").string()},
        {"notes.txt/deep/a.txt", (a.ws.root / "notes.txt" / "deep").string()},
    };
    std::size_t asked = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto writing = a.start("write_file", Json{{"path", c.path}, {"text", "x"}});
        a.answer(a.question(asked++), true);
        auto out = finish(writing);
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Failed);
        EXPECT_EQ(out.error().message, "Could not create " + c.parent + ": " + not_a_folder);
    }
    std::ifstream in(a.ws.root / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST(Import, TextAndFileImportsAskFirstAndAFileBehindALinkIsRefused) {
    Agent a(workspace::AgentPermission::allow);
    const std::string curl = "curl -H 'Accept: application/json' https://api.shop.test/orders";
    auto refused = a.run("import", Json{{"text", curl}, {"url", "https://x.test/a.json"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Give exactly one of text, url or file");
    auto relative = a.run("import", Json{{"file", "C:/x.json"}});
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().message, "file must be an absolute path");

    // Changes are allowed by the settings: a text import asks nothing.
    auto text = a.run("import", Json{{"text", curl}, {"folder", "Imported/Curl"}});
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(text->summary, "Imported 1 request");
    EXPECT_EQ(a.questions(), 0u);
    const auto folder = text->result["folderPath"];
    EXPECT_EQ(rec::to_value(*text->target)["type"], "folder");
    auto shows = a.f.sink->of_type("show");
    ASSERT_EQ(shows.size(), 1u);
    EXPECT_EQ(shows[0]["explicit"], false);

    // A file is asked about every time, its whole path shown; declined, it is never read.
    const auto file = a.f.dir / "Downloads" / "orders.curl";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << curl;
    auto declined = a.start("import", Json{{"file", file.string()}});
    auto q = a.question();
    EXPECT_EQ(q["title"], "Import a file?");
    EXPECT_EQ(q["message"], "Claude Code wants Tavrel to read this file and import it:");
    EXPECT_EQ(q["items"], Json::array({file.string()}));
    EXPECT_EQ(q["sessionOption"], false);
    EXPECT_EQ(q["kind"], "file");
    a.answer(q, false);
    ASSERT_FALSE(finish(declined));

    auto importing = a.start("import", Json{{"file", file.string()}});
    a.answer(a.question(1), true);
    auto imported = finish(importing);
    ASSERT_TRUE(imported) << imported.error().message;
    EXPECT_EQ(imported->result["requests"], 1);

    // The approved path turned into a link while the user decided: refused, the target unread.
    const auto linked = a.f.dir / "Downloads" / "linked.curl";
    std::ofstream(linked) << curl;
    auto swapping = a.start("import", Json{{"file", linked.string()}});
    auto q3 = a.question(2);
    fs::remove(linked);
    fs::create_symlink(file, linked);
    a.answer(q3, true);
    auto swapped = finish(swapping);
    ASSERT_FALSE(swapped);
    EXPECT_NE(swapped.error().message.find("links are not followed"), std::string::npos) << swapped.error().message;
}

// By position the five entries text, url, file, folder and baseUrl all stand: a shorter list
// would leave the reader to guess what the agent meant.
TEST(Import, ByPositionTakesExactlyFiveEntries) {
    Agent a(workspace::AgentPermission::allow);
    const std::string curl = "curl https://api.shop.test/orders";
    struct Case {
        Json args;
        std::string error;  // empty: imported
    };
    const Case cases[] = {
        {Json::array({curl}), "Invalid arguments: invalid length 1, expected struct A with 5 elements"},
        {Json::array({curl, nullptr, nullptr, "ByPosition"}),
         "Invalid arguments: invalid length 4, expected struct A with 5 elements"},
        {Json::array({curl, nullptr, nullptr, "ByPosition", nullptr}), ""},
        {Json::array({curl, nullptr, nullptr, "ByPosition", nullptr, nullptr}),
         "Invalid arguments: invalid length 6, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto out = a.run("import", c.args);
        if (c.error.empty()) {
            ASSERT_TRUE(out) << out.error().message;
            EXPECT_EQ(out->summary, "Imported 1 request");
            EXPECT_EQ(rec::to_value(*out->target), (Json{{"type", "folder"}, {"path", "ByPosition"}}));
            continue;
        }
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_EQ(out.error().message, c.error);
    }
    EXPECT_EQ(a.questions(), 0u);
}

TEST(Import, ByUrlFollowsRedirectsOnlyToApprovedHosts) {
    const auto nginx = testsupport::find_program("nginx").empty() ? std::string("/usr/sbin/nginx")
                                                                  : testsupport::find_program("nginx");
    ASSERT_TRUE(fs::exists(nginx)) << "nginx is needed (scripts/bootstrap installs it)";
    Agent a(workspace::AgentPermission::allow);
    const auto site = a.f.dir / "site";
    fs::create_directories(site);
    std::ofstream(site / "orders.curl") << "curl https://api.shop.test/orders";
    const auto port = testsupport::free_port();
    testsupport::write_nginx_conf(a.f.dir, fmt::format(R"(
server {{
  listen 127.0.0.1:{0};
  root {1};
  location = /away {{ return 302 http://mirror.example.net:{0}/orders.curl; }}
}}
)",
                                                       port, site.string()));
    auto server = testsupport::start_nginx(a.f.dir, nginx);
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(60)));
    const auto base = fmt::format("http://127.0.0.1:{}", port);

    // A host of this computer passes under "askOutside"; changes are allowed: nothing is asked.
    auto direct = a.run("import", Json{{"url", base + "/orders.curl"}});
    ASSERT_TRUE(direct) << direct.error().message;
    EXPECT_EQ(direct->summary, "Imported 1 request");
    EXPECT_EQ(a.questions(), 0u);

    // The redirect leads to a host nobody approved: stopped before it is contacted, the download
    // failing with the network error that names the host.
    auto away = a.run("import", Json{{"url", base + "/away"}});
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().kind, ToolErrorKind::Failed);
    EXPECT_NE(away.error().message.find("Requests to mirror.example.net need the user's approval"), std::string::npos)
        << away.error().message;

    // The next download of the session asks about the host the other call was stopped at, though
    // its own host needs no question; allowed once, it imports.
    auto again = a.start("import", Json{{"url", base + "/orders.curl"}});
    auto q1 = a.question();
    EXPECT_EQ(q1["title"], "Download a file to import?");
    EXPECT_EQ(q1["items"], Json::array({"mirror.example.net"}));
    a.answer(q1, true);
    auto imported = finish(again);
    ASSERT_TRUE(imported) << imported.error().message;
    // Allowed once only: a call that names the host itself asks about it again; declined,
    // nothing is imported.
    auto named = a.start("import", Json{{"url", fmt::format("http://mirror.example.net:{}/orders.curl", port)}});
    auto q = a.question(1);
    EXPECT_EQ(q["title"], "Download a file to import?");
    EXPECT_EQ(q["items"], Json::array({"mirror.example.net"}));
    a.answer(q, false);
    auto declined = finish(named);
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().message, "The user declined this in Tavrel.");
}

// The run in progress stops through "runner.stop", whoever started it, with no question.
TEST(StopCollectionRun, TheRunInProgressStopsWithNoQuestion) {
    Agent a;
    std::ofstream(a.ws.root / "requests" / "nowhere.yaml")
        << "name: Nowhere\nmethod: GET\nurl: 'http://127.0.0.1:9/'\n";
    ASSERT_TRUE(a.f.call("workspace.open", Json{{"path", a.ws.root.string()}}));
    auto users = a.f.call("runner.start", Json{{"folder", ""}, {"iterations", 1000}, {"delayMs", 200}});
    ASSERT_TRUE(users) << users.error().message;
    const auto run_id = (*users)["runId"].get<std::string>();

    auto stopped = a.run("stop_collection_run", Json{{"runId", run_id}});
    ASSERT_TRUE(stopped) << stopped.error().message;
    EXPECT_EQ(stopped->result, (Json{{"stopped", run_id}}));
    EXPECT_EQ(stopped->summary, "Stopped");
    auto ended = a.run("get_run_status", Json{{"runId", run_id}, {"waitSeconds", 60}});
    ASSERT_TRUE(ended) << ended.error().message;
    EXPECT_EQ(ended->result["status"], "finished") << ended->result.dump();
    // The run is stored among the recent runs a moment before it leaves the slot; its "finished"
    // event comes after both.
    const auto has_finished = [&](const std::vector<Json>& all) {
        return std::ranges::any_of(
            all, [&](const Json& e) { return e["runId"] == run_id && e["event"]["type"] == "finished"; });
    };
    ASSERT_TRUE(has_finished(a.f.sink->wait_runner(has_finished)));
    EXPECT_FALSE(is_current_run(*a.f.api, run_id));
    EXPECT_EQ(a.questions(), 0u);
}

TEST(StopCollectionRun, AnUnknownRunIsTheRunnersErrorAndNothingIsAsked) {
    Agent a;
    auto missing = a.run("stop_collection_run", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Invalid arguments: missing field `runId`");
    auto unknown = a.run("stop_collection_run", Json{{"runId", "no-such-run"}});
    auto direct = a.f.call("runner.stop", Json{{"runId", "no-such-run"}});
    if (direct) {
        ASSERT_TRUE(unknown) << unknown.error().message;
        EXPECT_EQ(unknown->result, (Json{{"stopped", "no-such-run"}}));
        EXPECT_EQ(unknown->summary, "Stopped");
    } else {
        ASSERT_FALSE(unknown);
        EXPECT_EQ(unknown.error().message, ToolError::from_api_error(direct.error()).message);
    }
    EXPECT_EQ(a.questions(), 0u);
}

TEST(ConfirmChange, AllowedChangesAreNeverAsked) {
    Agent a(workspace::AgentPermission::allow);
    workspace::Request r;
    r.name = "Ping";
    r.url = "https://shop.test/ping";
    auto path = a.ws.create_request("", r);
    ASSERT_TRUE(path);
    auto moved = a.run("move_item", Json{{"path", *path}, {"newName", "Pong"}});
    ASSERT_TRUE(moved) << moved.error().message;
    auto written = a.run("write_file", Json{{"path", "fixtures/a.json"}, {"text", "{}"}});
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(a.questions(), 0u);
}

}  // namespace change_tools_tests
}  // namespace tavrel::api::agents
