// The host functions through a real worker, against an application double that records calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "script/run.hpp"

namespace tavrel::script {
namespace {

using namespace std::chrono_literals;

class FakeHost final : public HostServices {
public:
    std::expected<HostResponse, std::string> send(const HostRequest& request,
                                                  std::chrono::nanoseconds timeout) override {
        {
            std::lock_guard lock(mutex);
            sent.push_back(request);
            timeouts.push_back(timeout);
        }
        sent_changed.notify_all();
        if (request.url.find("fail") != std::string::npos) return std::unexpected("connection refused");
        // The slow send sleeps without the lock: a test watching `sent` sees it in flight at once.
        if (request.url.find("slow") != std::string::npos)
            std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(timeout, 5s));
        HostResponse r;
        r.code = 201;
        r.status = "Created";
        r.headers = {{"Content-Type", "application/json"}, {"Set-Cookie", "a=1"}};
        r.body = R"({"id":7})";
        r.response_time = 12.5;
        r.response_size = 8;
        r.cookies = {{"a", "1", "127.0.0.1", "/", std::nullopt, false, true}};
        return r;
    }
    std::expected<std::vector<ScriptCookie>, std::string> cookies(const std::string& url) override {
        std::lock_guard lock(mutex);
        calls.push_back("cookies " + url);
        logged_before_cookies.push_back(logged.size());
        if (url.find("fail") != std::string::npos) return std::unexpected("no jar for that site");
        return std::vector<ScriptCookie>{
            {"session", "abc", "example.com", "/", "Fri, 01 Jan 2038 00:00:00 GMT", true, true},
            {"theme", "dark", "example.com", "/", std::nullopt, false, false}};
    }
    std::expected<void, std::string> set_cookie(const std::string& url, const std::string& name,
                                                const std::string& value) override {
        std::lock_guard lock(mutex);
        calls.push_back("set " + url + " " + name + "=" + value);
        return {};
    }
    std::expected<void, std::string> remove_cookies(const std::string& url,
                                                    const std::optional<std::string>& name) override {
        std::lock_guard lock(mutex);
        calls.push_back("remove " + url + " " + name.value_or("<all>"));
        return {};
    }
    std::optional<std::string> dynamic(const std::string& name) override {
        if (name == "$randomInt") return "4";
        return std::nullopt;
    }
    void log(ConsoleLevel level, const std::string& message) override {
        {
            std::lock_guard lock(mutex);
            logged.emplace_back(level, message);
        }
        logged_changed.notify_all();
    }

    // True once a send reached the host, waiting at most `limit`.
    bool wait_for_send(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return sent_changed.wait_for(lock, limit, [&] { return !sent.empty(); });
    }

    // True once `n` console lines reached the host, waiting at most `limit`.
    bool wait_for_lines(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return logged_changed.wait_for(lock, limit, [&] { return logged.size() >= n; });
    }

    std::mutex mutex;
    std::condition_variable sent_changed;
    std::condition_variable logged_changed;
    std::vector<HostRequest> sent;
    std::vector<std::chrono::nanoseconds> timeouts;
    std::vector<std::string> calls;
    std::vector<std::pair<ConsoleLevel, std::string>> logged;
    std::vector<std::size_t> logged_before_cookies;  // the lines the application had at each call
};

ScriptInput input() {
    ScriptInput in;
    in.kind = ScriptKind::prerequest;
    in.info.request_name = "r";
    in.request.url = "http://example.com/a";
    in.request.method = "GET";
    return in;
}

ScriptOutcome run(std::string_view source, std::shared_ptr<HostServices> host) {
    return run_script(source, input(), {default_memory_limit, 3s}, std::move(host));
}

std::vector<std::string> messages(const ScriptOutcome& out) {
    std::vector<std::string> m;
    for (const auto& c : out.console) m.push_back(c.message);
    return m;
}

TEST(ScriptHost, SendRequestReachesTheApplicationAndAnswersTheCallbackLater) {
    auto host = std::make_shared<FakeHost>();
    auto out = run(R"(
        var order = [];
        pm.sendRequest({url: 'http://127.0.0.1/items', method: 'post', header: {'X-A': '1'},
                        body: {mode: 'urlencoded', urlencoded: [{key: 'a b', value: 'c&d'}, {key: 'off', value: 'x', disabled: true}]}},
          function (err, res) {
            order.push('callback');
            pm.test('created', function () {
              if (err) throw err;
              if (res.code !== 201 || res.json().id !== 7 || res.headers.get('content-type') !== 'application/json') throw new Error('bad');
              if (res.cookies.get('a') !== '1') throw new Error('no cookie');
            });
            console.log(order.join(','));
          });
        order.push('after');
        pm.sendRequest('http://127.0.0.1/fail', function (err) { console.log('failed: ' + err.message); });
    )",
                   host);
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(host->sent.size(), 2u);
    EXPECT_EQ(host->sent[0].method, "POST");
    EXPECT_EQ(host->sent[0].url, "http://127.0.0.1/items");
    EXPECT_EQ(host->sent[0].body, "a+b=c%26d");
    const std::vector<ScriptHeader> headers{{"X-A", "1"}, {"Content-Type", "application/x-www-form-urlencoded"}};
    EXPECT_EQ(host->sent[0].headers, headers);
    EXPECT_GT(host->timeouts[0], 1s);
    EXPECT_LE(host->timeouts[0], 3s);
    ASSERT_EQ(out.tests.size(), 1u);
    EXPECT_TRUE(out.tests[0].passed) << out.tests[0].error.value_or("");
    const std::vector<std::string> expected{"pm.sendRequest POST http://127.0.0.1/items → 201 Created",
                                            "pm.sendRequest GET http://127.0.0.1/fail → connection refused",
                                            "after,callback", "failed: connection refused"};
    EXPECT_EQ(messages(out), expected);
}

TEST(ScriptHost, CancelDropsASendInFlight) {
    auto host = std::make_shared<FakeHost>();
    auto cancel = std::make_shared<ScriptCancel>();
    auto running = std::async(std::launch::async, [&] {
        return run_script("pm.sendRequest('http://127.0.0.1/slow', function () { console.log('answered'); });", input(),
                          {default_memory_limit, 20s}, host, cancel);
    });
    // Cancel once the send is in flight (a worker may take a while to start on a busy machine).
    ASSERT_TRUE(host->wait_for_send(20s)) << "the script's send never reached the host";
    const auto start = std::chrono::steady_clock::now();
    cancel->cancel();
    // Well before the 5 s the slow send would take.
    ASSERT_EQ(running.wait_for(4s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    auto out = running.get();
    EXPECT_TRUE(out.stopped);
    EXPECT_EQ(out.error, std::nullopt);
    EXPECT_TRUE(out.console.empty());
    EXPECT_EQ(host->sent.size(), 1u);
}

TEST(ScriptHost, SendsStopAtAHundredPerRun) {
    auto host = std::make_shared<FakeHost>();
    auto out = run(R"(
        for (var i = 0; i < 102; i++) pm.sendRequest('http://127.0.0.1/' + i, function (err) { if (err) console.log(err.message); });
    )",
                   host);
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(host->sent.size(), 100u);
    ASSERT_EQ(out.console.size(), 104u);
    EXPECT_EQ(out.console.back().message, "pm.sendRequest: at most 100 requests per script");
}

// The line a send writes is one of the thousand console lines a run keeps.
TEST(ScriptHost, ASendsLineCountsTowardTheConsoleLimit) {
    for (const int logged : {999, 1000}) {
        SCOPED_TRACE(logged);
        auto host = std::make_shared<FakeHost>();
        auto out = run("for (var i = 0; i < " + std::to_string(logged) +
                           "; i++) console.log(String(i)); pm.sendRequest('http://127.0.0.1/x', function () {});",
                       host);
        ASSERT_FALSE(out.error) << *out.error;
        ASSERT_EQ(out.console.size(), 1000u);
        EXPECT_EQ(out.console.back().message,
                  logged == 999 ? std::string("pm.sendRequest GET http://127.0.0.1/x \u2192 201 Created") : "999");
    }
}

TEST(ScriptHost, MultipartNamesEscapeQuotesAndLineBreaks) {
    auto host = std::make_shared<FakeHost>();
    auto out = run(R"(
        pm.sendRequest({url: 'http://127.0.0.1/up', method: 'POST',
                        body: {mode: 'formdata', formdata: [{key: 'a"b\r\nX-Evil: 1', value: 'v'}]}}, function () {});
    )",
                   host);
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(host->sent.size(), 1u);
    EXPECT_NE(host->sent[0].body.find("name=\"a%22b%0D%0AX-Evil: 1\"\r\n"), std::string::npos) << host->sent[0].body;
    EXPECT_EQ(host->sent[0].body.find("\r\nX-Evil"), std::string::npos);
}

TEST(ScriptHost, AGraphqlBodyIsSentAsJsonAndAFileBodyIsRefused) {
    auto host = std::make_shared<FakeHost>();
    auto out = run(R"(
        pm.sendRequest({url: 'http://127.0.0.1/gql', method: 'POST',
                        body: {mode: 'graphql', graphql: {query: '{ a }', variables: '{"x": 1}'}}}, function () {});
        try {
          pm.sendRequest({url: 'http://127.0.0.1/up', method: 'POST', body: {mode: 'file', file: {src: 'a.txt'}}});
        } catch (e) { console.log(e.message); }
    )",
                   host);
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(host->sent.size(), 1u);
    EXPECT_EQ(host->sent[0].body, R"({"query":"{ a }","variables":{"x":1}})");
    const auto& headers = host->sent[0].headers;
    EXPECT_TRUE(std::any_of(headers.begin(), headers.end(), [](const ScriptHeader& h) {
        return h.key == "Content-Type" && h.value == "application/json";
    }));
    ASSERT_FALSE(out.console.empty());
    EXPECT_EQ(out.console.back().message, "pm.sendRequest: file bodies are not supported");
}

TEST(ScriptHost, FieldArraysAreSentWhileSugarIsLoaded) {
    auto host = std::make_shared<FakeHost>();
    auto out = run(R"(
        (3).ordinalize();
        pm.sendRequest({url: 'http://127.0.0.1/form', method: 'POST',
                        body: {mode: 'urlencoded', urlencoded: [{key: 'a', value: '1 2'}]}}, function () {});
    )",
                   host);
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(host->sent.size(), 1u);
    EXPECT_EQ(host->sent[0].body, "a=1+2");
}

TEST(ScriptHost, TheCookieJarCallsTheApplication) {
    auto host = std::make_shared<FakeHost>();
    auto out = run(R"(
        var jar = pm.cookies.jar();
        jar.get('http://example.com/', 'session', function (err, value) { console.log('get ' + value); });
        jar.getAll('http://example.com/', function (err, list) { console.log('all ' + list.map(function (c) { return c.name + '@' + c.path; }).join(',')); });
        jar.set('http://example.com/', {name: 'n', value: 'v'}, function (err) { console.log('set ' + err); });
        jar.set('http://example.com/', 'm', null, function () {});
        jar.unset('http://example.com/', 'n', function () {});
        jar.clear('http://example.com/', function () {});
        jar.getAll('http://fail.example/').catch(function (e) { console.log('rejected ' + e.message); });
    )",
                   host);
    ASSERT_FALSE(out.error) << *out.error;
    const std::vector<std::string> calls{
        "cookies http://example.com/", "cookies http://example.com/",  "set http://example.com/ n=v",
        "set http://example.com/ m=",  "remove http://example.com/ n", "remove http://example.com/ <all>",
        "cookies http://fail.example/"};
    EXPECT_EQ(host->calls, calls);
    const std::vector<std::string> expected{"get abc", "all session@/,theme@/", "set null",
                                            "rejected no jar for that site"};
    EXPECT_EQ(messages(out), expected);
}

TEST(ScriptHost, WithoutAnApplicationEveryMemberStillAnswers) {
    auto out = run(R"(
        pm.sendRequest('http://127.0.0.1/', function (err) { console.log(err.message); });
        pm.cookies.jar().getAll('http://example.com/', function (err, list) { console.log('cookies ' + list.length); });
        pm.cookies.jar().set('http://example.com/', 'a', 'b', function (err) { console.log(err.message); });
        console.log(pm.variables.replaceIn('{{$randomInt}}').length > 0);
    )",
                   nullptr);
    ASSERT_FALSE(out.error) << *out.error;
    const std::vector<std::string> expected{
        "true", "pm.sendRequest GET http://127.0.0.1/ → pm.sendRequest isn't available here",
        "pm.sendRequest isn't available here", "cookies 0", "The cookie jar isn't available here"};
    auto got = messages(out);
    std::sort(got.begin(), got.end());
    auto want = expected;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(ScriptHost, ConsoleLinesAndDynamicValuesReachTheApplication) {
    auto host = std::make_shared<FakeHost>();
    auto out = run(R"(
        console.warn('careful', 1);
        console.log(pm.variables.replaceIn('n={{$randomInt}} t={{ $timestamp }} u={{unknown}}'));
        console.error('info');
        console.log('warn');
    )",
                   host);
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(host->logged.size(), 4u);
    EXPECT_EQ(host->logged[0], std::make_pair(ConsoleLevel::warn, std::string("careful 1")));
    EXPECT_TRUE(host->logged[1].second.starts_with("n=4 t=1")) << host->logged[1].second;
    EXPECT_TRUE(host->logged[1].second.ends_with(" u={{unknown}}"));
    // A line whose text is a level's name is still one line of its own level.
    EXPECT_EQ(host->logged[2], std::make_pair(ConsoleLevel::error, std::string("info")));
    EXPECT_EQ(host->logged[3], std::make_pair(ConsoleLevel::log, std::string("warn")));
}

// Console lines travel in batches; every line arrives, in order and with its level, and the lines
// written before a host call are there when the call is answered.
TEST(ScriptHost, ConsoleLinesArriveInOrderBeforeTheCallsAfterThem) {
    auto host = std::make_shared<FakeHost>();
    auto out = run(R"(
        var pad = new Array(500).join('x');
        for (var i = 0; i < 150; i++) console[i % 2 ? 'info' : 'error']('line ' + i + ' ' + pad);
        pm.cookies.jar().getAll('http://example.com/', function () {});
        for (var j = 150; j < 300; j++) console.log('line ' + j + ' ' + pad);
    )",
                   host);
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(host->logged.size(), 300u);
    for (std::size_t i = 0; i < 300; ++i) {
        EXPECT_TRUE(host->logged[i].second.starts_with("line " + std::to_string(i) + " ")) << i;
        const auto level = i >= 150 ? ConsoleLevel::log : i % 2 ? ConsoleLevel::info : ConsoleLevel::error;
        EXPECT_EQ(host->logged[i].first, level) << i;
    }
    EXPECT_EQ(host->logged_before_cookies, (std::vector<std::size_t>{150}));
}

// 64 KiB of console lines (each counted as its level's name and its text) go at once, while the
// script still runs: here it never ends by itself, and the lines are there before it is stopped.
TEST(ScriptHost, SixtyFourKibibytesOfLinesReachTheApplicationWhileTheScriptRuns) {
    auto host = std::make_shared<FakeHost>();
    auto cancel = std::make_shared<ScriptCancel>();
    // Sixteen lines of "log" and 4093 characters: 65,536 bytes.
    auto running = std::async(std::launch::async, [host, cancel] {
        return run_script("for (var i = 0; i < 16; i++) console.log(String(i % 10).repeat(4093));\nwhile (true) {}",
                          input(), {default_memory_limit, 60s}, host, cancel);
    });
    const bool arrived = host->wait_for_lines(16, 30s);
    cancel->cancel();
    ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(running.get().stopped);
    ASSERT_TRUE(arrived) << "the lines waited for the end of the run";
    std::lock_guard lock(host->mutex);
    ASSERT_EQ(host->logged.size(), 16u);
    EXPECT_EQ(host->logged[15], std::make_pair(ConsoleLevel::log, std::string(4093, '5')));
}

}  // namespace
}  // namespace tavrel::script
