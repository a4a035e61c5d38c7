// Message scripts with the real engine: a WebSocket connection to a python3-websockets echo peer
// on 127.0.0.1 whose every logged message is offered to the worker (the echo guard keeps a script
// that answers its own sends from looping), and the worker's queue limits, lines, hand-overs and
// stop driven through its hooks.
#include "api/live/message_script.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <fstream>
#include <future>

#include "core/runtime/runtime.hpp"
#include "engine/http/framing.hpp"
#include "engine/live/ws_session.hpp"
#include "engine/socketio/connect.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::live {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using workspace::MatchKind;
using workspace::MessageDirection;

constexpr std::string_view echo_peer = R"PY(
import asyncio
import sys

import websockets


async def handler(ws, path=None):
    try:
        async for message in ws:
            await ws.send(message)
    except websockets.ConnectionClosed:
        pass


async def main():
    async with websockets.serve(handler, "127.0.0.1", int(sys.argv[1])):
        await asyncio.Future()


asyncio.run(main())
)PY";

workspace::MessageScript message_script(std::string name, MessageDirection direction, std::string source,
                                        MatchKind match = MatchKind::any, std::string pattern = {}) {
    workspace::MessageScript s;
    s.name = std::move(name);
    s.direction = direction;
    s.match = match;
    s.pattern = std::move(pattern);
    s.script = std::move(source);
    return s;
}

std::shared_ptr<MessageScriptContext> context_of(std::vector<workspace::MessageScript> scripts,
                                                 workspace::RequestKind kind = workspace::RequestKind::websocket) {
    workspace::Request r;
    r.name = "Chat";
    r.kind = kind;
    r.url = "ws://127.0.0.1/chat";
    if (kind == workspace::RequestKind::socketio) r.socketio.on_message = std::move(scripts);
    else r.websocket.on_message = std::move(scripts);
    sc::ScriptInfo info;
    info.request_name = r.name;
    script::ScriptState state;
    state.variables.collection["greeting"] = "hi";
    sc::ScriptLimits limits;
    limits.time_limit = 30s;  // generous: a loaded machine starts engines slowly
    return MessageScriptContext::build(r, std::string("chat/Chat"), info, state, limits, nullptr);
}

sc::ScriptMessage received(std::string text) {
    sc::ScriptMessage m;
    m.direction = "received";
    m.text = std::move(text);
    return m;
}

// What the hooks saw, waited for from the test thread.
struct Hooks {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, bool>> lines;
    std::vector<sc::ScriptSend> sends;
    std::vector<script::ScriptState> kept;
    std::function<std::optional<std::string>(const sc::ScriptSend&)> on_send;

    MessageScriptHooks make(bool keep = true) {
        MessageScriptHooks h;
        h.send = [this](const sc::ScriptSend& s) {
            auto answer = on_send ? on_send(s) : std::nullopt;
            std::lock_guard lock(mutex);
            sends.push_back(s);
            changed.notify_all();
            return answer;
        };
        h.note = [this](const std::string& text, bool is_error) {
            std::lock_guard lock(mutex);
            lines.emplace_back(text, is_error);
            changed.notify_all();
        };
        if (keep)
            h.keep = [this](script::ScriptState s) {
                std::lock_guard lock(mutex);
                kept.push_back(std::move(s));
                changed.notify_all();
            };
        return h;
    }
    bool wait(std::function<bool()> done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 60s, done);
    }
    bool has_line(const std::string& text, bool is_error) {
        return std::find(lines.begin(), lines.end(), std::pair{text, is_error}) != lines.end();
    }
};

class MessageScripts : public ::testing::Test {
protected:
    void wait_idle(const MessageScriptHandle& h) {
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()), h.wait_idle(60s), asio::use_future).get();
    }
    bool wait_ended(const MessageScriptHandle& h) {
        return asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()), h.wait_ended(60s), asio::use_future)
            .get();
    }
    MessageScriptHandle start(std::shared_ptr<MessageScriptContext> context, MessageScriptHooks hooks,
                              send::CancelToken token = {}) {
        return run_message_script_on(rt_.io().get_executor(), std::move(context), std::move(hooks), token);
    }

    core::Runtime rt_{3, 1};
};

TEST(MessageScriptMatching, DirectionEventPatternAndBinaryText) {
    auto exact = message_script("exact", MessageDirection::received, "1", MatchKind::exact, "ping");
    auto both = message_script("", MessageDirection::both, "2", MatchKind::contains, "AB");
    auto event = message_script("", MessageDirection::both, "3");
    event.event = "  chat ";
    auto disabled = message_script("off", MessageDirection::both, "4");
    disabled.enabled = false;
    auto blank = message_script("blank", MessageDirection::both, " \n ");
    auto ctx = context_of({exact, both, event, disabled, blank}, workspace::RequestKind::socketio);
    ASSERT_TRUE(ctx);
    ASSERT_EQ(ctx->scripts.size(), 3u);  // the disabled and blank ones leave no trace
    EXPECT_EQ(ctx->info.request_id, "chat/Chat");
    EXPECT_TRUE(ctx->take_changes().changes.empty());

    auto names = [&](const sc::ScriptMessage& m) {
        std::string out;
        for (const auto* t : matching_message_scripts(*ctx, m)) out += t->script.script;
        return out;
    };
    struct Case {
        std::string direction;
        std::optional<std::string> text, base64, event;
        std::string expected;
    };
    const Case cases[] = {
        {"received", "ping", {}, {}, "1"},      {"sent", "ping", {}, {}, ""},           // exact on received only
        {"Sent", "ping", {}, {}, "1"},                                                  // only "sent" counts as sent
        {"sent", "xABy", {}, {}, "2"},          {"received", {}, "eEFCeQ==", {}, "2"},  // "xABy" as bytes
        {"received", {}, "!!!", {}, ""},  // does not decode: matched as empty
        {"received", "[1]", {}, "chat", "3"},   {"received", "[1]", {}, "chatter", ""},
        {"received", "ping", {}, "chat", "13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.direction + " " + c.text.value_or(c.base64.value_or("")));
        sc::ScriptMessage m;
        m.direction = c.direction;
        m.text = c.text;
        m.base64 = c.base64;
        m.event = c.event;
        EXPECT_EQ(names(m), c.expected);
    }
    // Only WebSocket and Socket.IO requests have message scripts.
    EXPECT_FALSE(context_of({exact}, workspace::RequestKind::tcp));
    EXPECT_FALSE(context_of({disabled, blank}));

    EXPECT_EQ(normalize_message_text(R"({ "b" : 1, "a" : [ 1, 2 ] })"), R"({"b":1,"a":[1,2]})");
    EXPECT_EQ(normalize_message_text(" hello  "), " hello  ");
}

TEST_F(MessageScripts, AnswersOverAnEchoPeerWithoutHearingItsOwnSends) {
    const std::string python = "/usr/bin/python3";
    if (std::system((python + " -c 'import websockets' 2>/dev/null").c_str()) != 0)
        GTEST_FAIL() << "the test peer python3-websockets is not installed (see scripts/bootstrap)";
    testsupport::TempDir dir;
    std::ofstream(dir.path / "echo.py") << echo_peer;
    const auto port = testsupport::free_port();
    testsupport::Child peer({python, (dir.path / "echo.py").string(), std::to_string(port)});
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(30)));

    engine::http::TlsConfigCache tls;
    engine::live::WsConnectRequest request{"127.0.0.1:" + std::to_string(port) + "/", {}, {}};
    auto connected = asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                                    engine::live::ws_connect(std::move(request), tls, {}, nullptr), asio::use_future)
                         .get();
    ASSERT_TRUE(connected) << connected.error().message;
    auto commands = connected->commands;

    // On every message this side sends, the script answers with a JSON copy written with spaces;
    // the answer is itself a sent message, which must not run the script again. It also tests
    // and counts what it saw.
    auto ctx = context_of({message_script("Answer", MessageDirection::sent, R"JS(
        const n = Number(pm.collectionVariables.get("seen") || 0) + 1;
        pm.collectionVariables.set("seen", String(n));
        pm.test("greeting is " + pm.collectionVariables.get("greeting"), () => {});
        console.log("saw " + pm.message.text());
        pm.connection.send(JSON.stringify({ seen: pm.message.text(), n: n }, null, 2));
    )JS")});
    ASSERT_TRUE(ctx);
    Hooks hooks;
    hooks.on_send = [commands](const sc::ScriptSend& s) -> std::optional<std::string> {
        auto sent = engine::live::WsSession::send(commands, workspace::WsText{s.text});
        if (!sent) return sent.error().message;
        return std::nullopt;
    };
    send::CancelToken token;
    auto handle = start(ctx, hooks.make(), token);

    // The connection's side: every logged message is offered and kept in order.
    struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> entries;
    };
    auto log = std::make_shared<Log>();
    auto events = std::make_shared<engine::live::WsEventReceiver>(std::move(connected->events));
    auto pump = [](std::shared_ptr<engine::live::WsEventReceiver> events, MessageScriptHandle handle,
                   std::shared_ptr<Log> log) -> core::Task<void> {
        for (;;) {
            auto e = co_await events->receive();
            if (!e) co_return;
            const auto* m = std::get_if<engine::http::WsMessage>(&*e);
            if (!m) continue;
            handle.offer_ws(*m);
            std::lock_guard lock(log->mutex);
            log->entries.push_back(std::string(m->incoming ? "got " : "sent ") +
                                   normalize_message_text(m->text.value_or("")));
            log->changed.notify_all();
        }
    };
    asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()), pump(events, handle, log), asio::detached);
    auto wait_log = [&](const std::string& entry) {
        std::unique_lock lock(log->mutex);
        return log->changed.wait_for(lock, 60s, [&] {
            return std::find(log->entries.begin(), log->entries.end(), entry) != log->entries.end();
        });
    };

    ASSERT_TRUE(engine::live::WsSession::send(commands, workspace::WsText{"hello"}));
    ASSERT_TRUE(wait_log(R"(got {"seen":"hello","n":1})"));
    ASSERT_TRUE(engine::live::WsSession::send(commands, workspace::WsText{"done"}));
    ASSERT_TRUE(wait_log(R"(got {"seen":"done","n":2})"));
    wait_idle(handle);
    {
        std::lock_guard lock(log->mutex);
        std::vector<std::string> sent;
        for (const auto& e : log->entries)
            if (e.starts_with("sent ")) sent.push_back(e);
        EXPECT_EQ(sent, (std::vector<std::string>{"sent hello", R"(sent {"seen":"hello","n":1})", "sent done",
                                                  R"(sent {"seen":"done","n":2})"}));
    }
    {
        std::lock_guard lock(hooks.mutex);
        EXPECT_EQ(hooks.sends.size(), 2u);
        EXPECT_TRUE(hooks.has_line("Answer: saw hello", false));
        EXPECT_TRUE(hooks.has_line("Answer: ✓ greeting is hi", false));
        // Changes reach the keep hook when the queue runs dry.
        ASSERT_FALSE(hooks.kept.empty());
        EXPECT_EQ(hooks.kept.back().variables.collection.at("seen"), "2");
    }
    {
        std::lock_guard lock(handle.collected()->mutex);
        ASSERT_EQ(handle.collected()->tests.size(), 2u);
        EXPECT_EQ(handle.collected()->tests[0].name, "Answer: greeting is hi");
        EXPECT_EQ(handle.collected()->texts, (std::vector<std::string>{"Answer: saw hello", "Answer: saw done"}));
    }
    token.cancel();
    EXPECT_TRUE(wait_ended(handle));
}

// Socket.IO: scripts limited to an event answer the server's "hello" with an "echo" emit, the
// server's echo runs the script of that event, and the emit this side logs as sent is recognised
// as the script's own.
TEST_F(MessageScripts, SocketIoScriptsRunOnTheirEventsOnly) {
    const auto peers = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path() /
                       "engine/tests/peers-sio";
    const auto node = testsupport::find_program("node");
    if (node.empty() || !std::filesystem::exists(peers / "node_modules" / "socket.io"))
        GTEST_FAIL() << "the node test peers are not installed (see scripts/bootstrap)";
    const auto port = testsupport::free_port();
    testsupport::Child server({node, (peers / "sio4_server.js").string(), std::to_string(port)});
    ASSERT_TRUE(testsupport::wait_for_port(port, std::chrono::seconds(30)));

    auto hello = message_script("On hello", MessageDirection::received,
                                "pm.connection.emit('echo', 'back', pm.message.args[0]);");
    hello.event = "hello";
    auto echo = message_script("On echo", MessageDirection::both,
                               "console.log(pm.message.direction + ' ' + pm.message.event + ' ' + "
                               "JSON.stringify(pm.message.args));");
    echo.event = "echo";
    auto ctx = context_of({hello, echo}, workspace::RequestKind::socketio);
    ASSERT_TRUE(ctx);

    engine::http::TlsConfigCache tls;
    engine::socketio::SocketIoConnectRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port) + "/chat";
    auto connected =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()),
                       engine::socketio::socketio_connect(std::move(request), tls, {}, nullptr), asio::use_future)
            .get();
    ASSERT_TRUE(connected) << connected.error().message;
    auto commands = connected->commands;
    Hooks hooks;
    hooks.on_send = [commands](const sc::ScriptSend& s) -> std::optional<std::string> {
        auto sent = engine::live::SocketSession::send(
            commands, workspace::SocketOutgoing{workspace::SocketEmit{s.event.value_or("message"), s.text, {}, false}});
        if (!sent) return sent.error().message;
        return std::nullopt;
    };
    send::CancelToken token;
    auto handle = start(ctx, hooks.make(false), token);
    ASSERT_EQ(handle.filters().size(), 2u);
    EXPECT_EQ(handle.filters()[0].event, "hello");

    auto events = std::make_shared<engine::live::EventReceiver>(std::move(connected->events));
    auto pump = [](std::shared_ptr<engine::live::EventReceiver> events,
                   MessageScriptHandle handle) -> core::Task<void> {
        for (;;) {
            auto e = co_await events->receive();
            if (!e) co_return;
            if (const auto* m = std::get_if<engine::live::SessionMessage>(&*e)) handle.offer_socket(*m);
        }
    };
    asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()), pump(events, handle), asio::detached);

    ASSERT_TRUE(hooks.wait([&] { return hooks.has_line(R"(On echo: received echo ["back","/chat"])", false); }));
    wait_idle(handle);
    std::lock_guard lock(hooks.mutex);
    ASSERT_EQ(hooks.sends.size(), 1u);
    EXPECT_EQ(hooks.sends[0].event, "echo");
    // The script's own emit came back as a sent "echo" and ran nothing.
    EXPECT_FALSE(hooks.has_line(R"(On echo: sent echo ["back","/chat"])", false));
    token.cancel();
}

// The worker is held inside the send hook of the first message's script until the test lets go,
// so that the queue fills up behind it.
struct Gate {
    std::promise<void> entered, release;
    std::shared_future<void> released{release.get_future().share()};
    std::atomic<bool> first{true};
};

TEST_F(MessageScripts, QueueLimitsAreCountedAndReportedAfterTheNextMessage) {
    // Only "first" runs a script: the others are handled at once once the worker is let go.
    auto ctx = context_of(
        {message_script("Count", MessageDirection::received, "pm.connection.send('x');", MatchKind::exact, "first")});
    Hooks hooks;
    auto gate = std::make_shared<Gate>();
    hooks.on_send = [gate](const sc::ScriptSend&) -> std::optional<std::string> {
        if (gate->first.exchange(false)) {
            gate->entered.set_value();
            gate->released.wait();
        }
        return std::nullopt;
    };
    auto handle = start(ctx, hooks.make());
    handle.enqueue(received("first"));
    gate->entered.get_future().wait();  // the worker is busy with "first"

    // 1000 waiting messages fill the queue: the next is dropped though bytes are left.
    for (int i = 0; i < 1000; ++i) handle.enqueue(received("m" + std::to_string(i)));
    EXPECT_EQ(handle.dropped(), 0u);
    handle.enqueue(received("one too many"));
    EXPECT_EQ(handle.dropped(), 1u);
    EXPECT_EQ(handle.queued(), 1001u);  // the one under way counts until it is handled

    // A message over 8 MiB never enters; one of exactly 8 MiB would, were there room.
    handle.enqueue(received(std::string(message_script_max_message + 1, 'a')));
    EXPECT_EQ(handle.oversize(), 1u);
    EXPECT_EQ(handle.dropped(), 1u);

    gate->release.set_value();
    wait_idle(handle);
    EXPECT_EQ(handle.queued(), 0u);
    std::lock_guard lock(hooks.mutex);
    EXPECT_EQ(hooks.sends.size(), 1u);
    EXPECT_TRUE(hooks.has_line("Message scripts fell behind: 1 messages were not looked at", true));
    EXPECT_TRUE(hooks.has_line("Message scripts don't run on messages over 8 MB (1 so far)", true));
    // Reported once, not after every message.
    EXPECT_EQ(std::count_if(hooks.lines.begin(), hooks.lines.end(),
                            [](const auto& l) { return l.first.starts_with("Message scripts fell behind"); }),
              1);
}

TEST_F(MessageScripts, ByteBudgetOfWaitingMessages) {
    auto ctx = context_of(
        {message_script("Hold", MessageDirection::received, "pm.connection.send('x')", MatchKind::exact, "first")});
    Hooks hooks;
    auto gate = std::make_shared<Gate>();
    hooks.on_send = [gate](const sc::ScriptSend&) -> std::optional<std::string> {
        if (gate->first.exchange(false)) {
            gate->entered.set_value();
            gate->released.wait();
        }
        return std::nullopt;
    };
    auto handle = start(ctx, hooks.make(false));
    handle.enqueue(received("first"));
    gate->entered.get_future().wait();
    // Three messages of 8 MiB and one short of the rest reach 32 MiB exactly with "first".
    const std::string big(message_script_max_message, 'b');
    for (int i = 0; i < 3; ++i) handle.enqueue(received(big));
    handle.enqueue(received(std::string(message_script_max_message - 5, 'c')));
    EXPECT_EQ(handle.dropped(), 0u);
    handle.enqueue(received("z"));  // one byte over the budget
    EXPECT_EQ(handle.dropped(), 1u);
    gate->release.set_value();
    wait_idle(handle);
    EXPECT_EQ(handle.queued(), 0u);
}

// pm.message.size is the size the connection logged (the whole payload, also when only its start
// is shown); the queue's limits count what the message holds, its text and base64 text.
TEST_F(MessageScripts, AScriptSeesTheLoggedSizeWhileTheBudgetCountsTheText) {
    auto ctx =
        context_of({message_script("Size", MessageDirection::received, "console.log('size ' + pm.message.size);")});
    Hooks hooks;
    auto handle = start(ctx, hooks.make(false));
    auto logged = [](std::string text, std::uint64_t size) {
        auto m = received(std::move(text));
        m.size = size;
        return m;
    };
    handle.enqueue(logged("preview", 70'000));
    handle.enqueue(logged("short", message_script_max_message + 1));  // logged as larger than 8 MiB
    wait_idle(handle);
    EXPECT_EQ(handle.oversize(), 0u);
    std::lock_guard lock(hooks.mutex);
    EXPECT_TRUE(hooks.has_line("Size: size 70000", false));
    EXPECT_TRUE(hooks.has_line("Size: size " + std::to_string(message_script_max_message + 1), false));
}

TEST_F(MessageScripts, LinesOfFailuresBadPatternsAndFailedSends) {
    auto ctx = context_of({
        message_script("Bad", MessageDirection::received, "1", MatchKind::regex, "("),
        message_script("Throw", MessageDirection::received, "console.warn('careful');\nthrow new Error('boom');"),
        message_script("Tests", MessageDirection::received, R"JS(
            pm.test("passes", () => {});
            pm.test("fails", () => { throw new Error("nope"); });
            pm.connection.send("a"); pm.connection.send("b");
        )JS"),
    });
    Hooks hooks;
    hooks.on_send = [](const sc::ScriptSend& s) -> std::optional<std::string> {
        if (s.text == "a") return "The connection is closed";
        return std::nullopt;
    };
    auto handle = start(ctx, hooks.make(false));
    handle.enqueue(received("go"));
    wait_idle(handle);
    std::lock_guard lock(hooks.mutex);
    ASSERT_FALSE(hooks.lines.empty());
    EXPECT_TRUE(hooks.lines.front().first.starts_with("Bad: never runs, ")) << hooks.lines.front().first;
    EXPECT_TRUE(hooks.has_line("Throw: careful", true));
    EXPECT_TRUE(hooks.has_line("Throw failed at line 2: Error: boom", true));
    EXPECT_TRUE(hooks.has_line("Tests: ✓ passes", false));
    EXPECT_TRUE(hooks.has_line("Tests: ✗ fails: Error: nope", true));
    EXPECT_TRUE(hooks.has_line("Tests: could not send: The connection is closed", true));
    EXPECT_EQ(hooks.sends.size(), 2u);  // "b" still went after "a" failed
    std::lock_guard clock(handle.collected()->mutex);
    // The "never runs" line and the test lines are the note hook's alone.
    for (const auto& t : handle.collected()->texts) EXPECT_FALSE(t.starts_with("Bad")) << t;
    EXPECT_EQ(handle.collected()->tests.size(), 2u);
}

// A message script keeps what it sets with pm.environment only while an environment is active;
// the flag that lets changes through for other callers does not stand in for one here.
TEST_F(MessageScripts, EnvironmentValuesAreKeptOnlyWithAnActiveEnvironment) {
    const std::string warning = "Env: No environment is active: values set with pm.environment are not kept.";
    const struct {
        const char* name;
        bool active;
        bool accept;
        bool kept;
    } cases[] = {
        {"no environment", false, false, false},
        {"no environment, changes accepted", false, true, false},
        {"active environment", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        workspace::Request r;
        r.name = "Chat";
        r.kind = workspace::RequestKind::websocket;
        r.url = "ws://127.0.0.1/chat";
        r.websocket.on_message = {
            message_script("Env", MessageDirection::received, R"JS(pm.environment.set("token", "t1");)JS")};
        script::ScriptState state;
        if (c.active) state.environment = script::ActiveEnvironment{"e1", "Staging"};
        state.accept_environment_changes = c.accept;
        sc::ScriptInfo info;
        info.request_name = r.name;
        sc::ScriptLimits limits;
        limits.time_limit = 30s;
        auto ctx = MessageScriptContext::build(r, std::string("chat/Chat"), info, state, limits, nullptr);
        ASSERT_TRUE(ctx);
        Hooks hooks;
        auto handle = start(ctx, hooks.make(false));
        handle.enqueue(received("hello"));
        wait_idle(handle);
        const auto changes = ctx->take_changes().changes;
        std::lock_guard lock(hooks.mutex);
        EXPECT_EQ(hooks.has_line(warning, true), !c.kept);
        ASSERT_EQ(changes.size(), c.kept ? 1u : 0u);
        if (c.kept) EXPECT_EQ(changes[0].scope, sc::VariableScope::environment);
    }
}

TEST_F(MessageScripts, EchoGuardForgetsFailedSendsAndCountsEqualReplies) {
    auto ctx = context_of({message_script("Twice", MessageDirection::both, R"JS(
        if (pm.message.text() === "go") { pm.connection.send({ a: 1 }); pm.connection.send({ a: 1 }); }
        else console.log("ran on " + pm.message.text());
    )JS")});
    Hooks hooks;
    auto handle = start(ctx, hooks.make(false));
    auto sent = [](std::string text) {
        sc::ScriptMessage m;
        m.direction = "sent";
        m.text = std::move(text);
        return m;
    };
    handle.enqueue(received("go"));
    // Two equal replies: the first two echoes (written with spaces) are skipped, the third runs.
    handle.enqueue(sent(R"({ "a" : 1 })"));
    handle.enqueue(sent(R"({"a":1})"));
    handle.enqueue(sent(R"({"a":1})"));
    wait_idle(handle);
    std::lock_guard lock(hooks.mutex);
    EXPECT_EQ(std::count_if(hooks.lines.begin(), hooks.lines.end(),
                            [](const auto& l) { return l.first == R"(Twice: ran on {"a":1})"; }),
              1);
}

// An echo of the scripts' own send runs nothing and hands nothing over: the keep hook is called
// after the message that ran the script (two still queued: it and the echo) or at the end (none),
// never while the echo alone is under way.
TEST_F(MessageScripts, AnEchoHandsNothingOver) {
    auto ctx = context_of({message_script("Reply", MessageDirection::both, R"JS(
        if (pm.message.text() === "go") { pm.collectionVariables.set("seen", "go"); pm.connection.send("pong"); }
    )JS")});
    Hooks hooks;
    auto handle = std::make_shared<std::optional<MessageScriptHandle>>();
    std::vector<std::uint64_t> queued_at_keep;
    hooks.on_send = [handle](const sc::ScriptSend& s) -> std::optional<std::string> {
        sc::ScriptMessage echo;
        echo.direction = "sent";
        echo.text = s.text;
        (*handle)->enqueue(std::move(echo));  // queued before the script's message is done
        return std::nullopt;
    };
    auto made = hooks.make();
    made.keep = [&hooks, handle, &queued_at_keep](script::ScriptState s) {
        std::lock_guard lock(hooks.mutex);
        queued_at_keep.push_back((*handle)->queued());
        hooks.kept.push_back(std::move(s));
        hooks.changed.notify_all();
    };
    send::CancelToken token;
    *handle = start(ctx, std::move(made), token);
    (*handle)->enqueue(received("go"));
    ASSERT_TRUE(hooks.wait([&] { return !hooks.sends.empty(); }));
    wait_idle(**handle);
    token.cancel();
    EXPECT_TRUE(wait_ended(**handle));
    std::lock_guard lock(hooks.mutex);
    ASSERT_EQ(hooks.kept.size(), 1u);
    EXPECT_EQ(hooks.kept[0].variables.collection.at("seen"), "go");
    EXPECT_NE(queued_at_keep[0], 1u) << "handed over on the echo";
}

// One script on received messages: it keeps the message's text as "last" and sends "x".
std::shared_ptr<MessageScriptContext> keeps_last_and_sends() {
    return context_of({message_script("Set", MessageDirection::received, R"JS(
        pm.collectionVariables.set("last", pm.message.text());
        pm.connection.send("x");
    )JS")});
}

// The worker has ended only once its last changes are handed over: a caller that waited for the end
// and then reads what the scripts kept finds it there. "one" is stopped while a message still
// waits, so its change is handed over at the end (unless the engine took over a second to start,
// when it goes at once and the end has nothing left to hand over).
TEST_F(MessageScripts, TheEndIsWaitedForUntilTheLastChangesAreHandedOver) {
    auto ctx = keeps_last_and_sends();
    Hooks hooks;
    auto gate = std::make_shared<Gate>();
    auto handle = std::make_shared<std::optional<MessageScriptHandle>>();
    send::CancelToken token;
    hooks.on_send = [handle, token](const sc::ScriptSend&) -> std::optional<std::string> {
        token.cancel();
        (*handle)->enqueue(received("two"));
        return std::nullopt;
    };
    auto made = hooks.make();
    made.keep = [gate, keep = std::move(made.keep)](script::ScriptState s) {
        gate->entered.set_value();
        gate->released.wait();
        keep(std::move(s));
    };
    *handle = start(ctx, std::move(made), token);
    (*handle)->enqueue(received("one"));
    gate->entered.get_future().wait();
    // Handing over: the worker takes no more messages, but it has not ended.
    auto now =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()), (*handle)->wait_ended(0ms), asio::use_future);
    EXPECT_FALSE(now.get());
    gate->release.set_value();
    EXPECT_TRUE(wait_ended(**handle));
    std::lock_guard lock(hooks.mutex);
    ASSERT_EQ(hooks.kept.size(), 1u);
    EXPECT_EQ(hooks.kept[0].variables.collection.at("last"), "one");
}

TEST_F(MessageScripts, CancelStopsWaitingMessagesAndHandsOverOnceMore) {
    auto ctx = keeps_last_and_sends();
    Hooks hooks;
    auto gate = std::make_shared<Gate>();
    send::CancelToken token;
    hooks.on_send = [gate, token](const sc::ScriptSend&) -> std::optional<std::string> {
        if (gate->first.exchange(false)) {
            token.cancel();  // while "one" is under way
            gate->entered.set_value();
            gate->released.wait();
        }
        return std::nullopt;
    };
    auto handle = start(ctx, hooks.make(), token);
    handle.enqueue(received("one"));
    gate->entered.get_future().wait();
    handle.enqueue(received("two"));
    gate->release.set_value();
    EXPECT_TRUE(wait_ended(handle));
    EXPECT_EQ(handle.queued(), 0u);
    handle.enqueue(received("three"));  // the worker has ended
    EXPECT_EQ(handle.dropped(), 1u);
    std::lock_guard lock(hooks.mutex);
    EXPECT_EQ(hooks.sends.size(), 1u);  // "two" never ran
    ASSERT_FALSE(hooks.kept.empty());
    EXPECT_EQ(hooks.kept.back().variables.collection.at("last"), "one");
    ASSERT_EQ(hooks.kept.back().changes.size(), 1u);
}

}  // namespace
}  // namespace tavrel::api::live
