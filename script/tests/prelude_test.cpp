// The script API as scripts see it: each case runs a real script and compares what it logged,
// tested and reported.
#include <gtest/gtest.h>

#include "script/run.hpp"

namespace tavrel::script {
namespace {

using namespace std::chrono_literals;

ScriptInput post_response() {
    ScriptInput in;
    in.kind = ScriptKind::test;
    in.info.request_name = "Get user";
    in.info.request_id = "users/get.yaml";
    in.info.iteration = 2;
    in.info.iteration_count = 5;
    in.info.location = {"users", "Get user"};
    in.environment_name = "dev";
    in.request.url = "https://api.example.com:8443/users/:id/:other?a=1&flag#top";
    in.request.method = "GET";
    in.request.headers = {{"Accept", "application/json"}, {"accept", "text/plain"}, {"X-Trace", "t1"}};
    in.request.path_variables = {{"id", "7"}};
    in.response = ScriptResponse{};
    in.response->code = 201;
    in.response->status = "Created";
    in.response->headers = {{"Content-Type", "application/problem+json; charset=UTF-8"}, {"X-Id", "7"}};
    in.response->response_time = 250;
    in.response->response_size = 41;
    in.response->body = R"({"items":[{"id":5},{"id":6}],"name":"n"})";
    in.response->cookies = {{"sid", "abc", "api.example.com", "", std::nullopt, true, true}};
    in.variables.environment = {{"n", "5"}, {"host", "{{base}}"}, {"base", "x"}, {"self", "{{self}}"}};
    in.variables.typed = {{"environment:n", 5}};
    in.variables.local = {{"shadow", "local"}};
    in.variables.globals = {{"shadow", "global"}, {"g", "1"}};
    in.variables.data = {{"d", Json(3)}};
    in.cookies = {{"sid", "abc", "api.example.com", "/", std::nullopt, true, true},
                  {"theme", "dark", "api.example.com", "/", std::nullopt, false, false}};
    return in;
}

ScriptOutcome run(std::string_view source, ScriptInput in = post_response()) {
    return run_script(source, in, {default_memory_limit, 3s}, nullptr);
}

std::vector<std::string> lines(const ScriptOutcome& out) {
    std::vector<std::string> m;
    for (const auto& c : out.console) m.push_back(c.message);
    return m;
}

// Each test as its name and its error, or "pass".
std::vector<std::string> errors(const ScriptOutcome& out) {
    std::vector<std::string> got;
    for (const auto& t : out.tests) got.push_back(t.name + " " + t.error.value_or("pass"));
    return got;
}

struct Case {
    const char* source;
    std::vector<std::string> logged;
};

void expect_logs(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        auto out = run(c.source);
        EXPECT_FALSE(out.error) << c.source << ": " << out.error.value_or("");
        EXPECT_EQ(lines(out), c.logged) << c.source;
    }
}

TEST(ScriptPrelude, ScopesRenderingAndTypedValues) {
    expect_logs({
        {"console.log(typeof pm.environment.get('n'), pm.environment.get('n'));", {"number 5"}},
        {"console.log(pm.variables.get('shadow'), pm.globals.get('shadow'), pm.variables.get('d'));",
         {"local global 3"}},
        {"pm.iterationData.set('a', 1); console.log(pm.variables.get('a'));", {"1"}},
        {"pm.environment.set('x', undefined); console.log(pm.variables.has('x'), pm.environment.has('x'));",
         {"false true"}},
        {"console.log(pm.environment.replaceIn('{{host}}/{{missing }}'));", {"x/{{missing }}"}},
        {"console.log(pm.variables.replaceIn('{{self}}'));", {"{{self}}"}},
        // A chain of ten references resolves; the eleventh stays as written.
        {"for (var i = 1; i <= 10; i++) pm.variables.set('v' + i, '{{v' + (i + 1) + '}}');"
         "pm.variables.set('v11', 'end');"
         "console.log(pm.variables.replaceIn('{{v2}}'), pm.variables.replaceIn('{{v1}}'));",
         {"end {{v11}}"}},
        {"console.log(/^\\d+$/.test(pm.variables.replaceIn('{{$timestamp}}')));", {"true"}},
        {"console.log(pm.environment.name, pm.info.eventName, pm.info.iteration, pm.info.iterationCount, "
         "pm.info.requestId);",
         {"dev test 2 5 users/get.yaml"}},
        {"console.log(pm.execution.location.join('/'), pm.execution.location.current);", {"users/Get user Get user"}},
        {"var o = {}; console.log(JSON.stringify(pm.variables.toObject()).length > 10, "
         "pm.variables.toObject().shadow);",
         {"true local"}},
    });
}

TEST(ScriptPrelude, EachBuiltInDynamicValueHasItsForm) {
    auto out = run(R"(
        var uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
        var forms = {
          guid: uuid, uuid: uuid, randomUUID: uuid,
          timestamp: /^\d{10}$/, timestampMs: /^\d{13}$/,
          isoTimestamp: /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/,
          randomInt: /^(0|[1-9]\d{0,2}|1000)$/, randomBoolean: /^(true|false)$/,
          randomAlphaNumeric: /^[a-z0-9]$/, randomEmail: /^user[1-9]\d{3}@example\.com$/,
        };
        Object.keys(forms).forEach(function (k) {
          var v = pm.variables.replaceIn('{{$' + k + '}}');
          console.log(k + ' ' + (forms[k].test(v) ? 'ok' : v));
        });
    )");
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(lines(out), (std::vector<std::string>{"guid ok", "uuid ok", "randomUUID ok", "timestamp ok",
                                                    "timestampMs ok", "isoTimestamp ok", "randomInt ok",
                                                    "randomBoolean ok", "randomAlphaNumeric ok", "randomEmail ok"}));
}

TEST(ScriptPrelude, VariableChangesAreRecordedOncePerKeyAtTheLastChange) {
    auto out = run(R"(
        pm.environment.set('a', 1);
        pm.globals.set('b', {x: 1});
        pm.environment.set('c', 'text');
        pm.environment.unset('a');
        pm.variables.set('l', null);
        pm.iterationData.set('ignored', 1);
        pm.environment.set('a', 2);
        function nest(levels) { var top = [], cur = top; for (var i = 1; i < levels; i++) { cur.push([]); cur = cur[0]; } return top; }
        pm.collectionVariables.set('deep', nest(101));
        pm.collectionVariables.set('within', nest(100));
    )");
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.variables.size(), 6u);
    EXPECT_EQ(out.variables[0].key, "b");
    EXPECT_EQ(out.variables[0].scope, VariableScope::globals);
    EXPECT_EQ(out.variables[0].value, R"({"x":1})");
    EXPECT_EQ(out.variables[0].json, Json::parse(R"({"x":1})"));
    EXPECT_EQ(out.variables[1].key, "c");
    EXPECT_FALSE(out.variables[1].json);
    EXPECT_EQ(out.variables[2].scope, VariableScope::local);
    EXPECT_EQ(out.variables[2].value, "null");
    EXPECT_FALSE(out.variables[2].json) << "a json of null reads as no typed value";
    EXPECT_EQ(out.variables[3].key, "a");
    EXPECT_EQ(out.variables[3].value, "2");
    EXPECT_EQ(out.variables[3].json, Json(2));
    EXPECT_EQ(out.variables[4].key, "deep");
    EXPECT_FALSE(out.variables[4].json) << "deeper than 100 levels travels as text";
    EXPECT_EQ(out.variables[5].key, "within");
    EXPECT_TRUE(out.variables[5].json) << "100 levels travel typed";
}

TEST(ScriptPrelude, ConsoleFormatsAndKeepsAThousandLines) {
    expect_logs({
        {"console.log('%s is %d years, %i, %f %j %%', 'Al', '42', '7.9', '1.5x', {a: 1}, 'extra');",
         {"Al is 42 years, 7, 1.5 {\"a\":1} % extra"}},
        {"console.log('%s and %s', 'one');", {"one and %s"}},
        {"console.log('100%%');", {"100%%"}},
        {"var o = {}; o.self = o; var s = {}; console.log({a: s, b: s}, o, new Error('e'), function named() {}, "
         "undefined, null);",
         {"{\"a\":{},\"b\":\"[Circular]\"} {\"self\":\"[Circular]\"} Error: e [Function: named] undefined null"}},
        {"console.info(1n, Symbol('s'));", {"1 Symbol(s)"}},
    });
    auto out = run(
        "for (var i = 0; i < 1005; i++) console.log(i); try { console.table([]); } catch (e) { console.log(e.name); }");
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.console.size(), 1001u);
    EXPECT_EQ(out.console[999].message, "999");
    EXPECT_EQ(out.console[1000].level, ConsoleLevel::warn);
    EXPECT_EQ(out.console[1000].message, "6 more console messages were not kept (limit 1000).");
    auto long_line = run("console.log('x'.repeat(10240)); console.log('x'.repeat(10241));");
    ASSERT_EQ(long_line.console.size(), 2u);
    EXPECT_EQ(long_line.console[0].message, std::string(10240, 'x'));
    EXPECT_EQ(long_line.console[1].message, std::string(10240, 'x') + "… (truncated)");
}

TEST(ScriptPrelude, TestsPassFailSkipAndWaitForTheirEnd) {
    auto out = run(R"(
        pm.test('passes', function () {});
        pm.test('throws', function () { throw new TypeError('bad'); });
        pm.test('no function');
        pm.test.skip('skipped');
        pm.test('done never called', function (done) {});
        pm.test('done later', function (done) { setTimeout(function () { done(); }, 5); });
        pm.test('done with error', function (done) { done('nope'); });
        pm.test('promise resolves in a timer', function () { return new Promise(function (r) { setTimeout(r, 1); }); });
        pm.test('promise never settles', function () { return new Promise(function () {}); });
        pm.test('assertion', function () { pm.expect(1, 'status').to.equal(2); });
        tests['legacy ok'] = 1;
        tests['legacy bad'] = '';
    )");
    ASSERT_FALSE(out.error) << *out.error;
    std::vector<std::string> got;
    for (const auto& t : out.tests)
        got.push_back(t.name + "|" + (t.passed ? "pass" : t.skipped ? "skip" : "fail") + "|" + t.error.value_or("-"));
    const std::vector<std::string> expected{
        "passes|pass|-",
        "throws|fail|TypeError: bad",
        "no function|skip|-",
        "skipped|skip|-",
        "done never called|fail|The test did not finish: done() was never called",
        "done later|pass|-",
        "done with error|fail|nope",
        "promise resolves in a timer|pass|-",
        "promise never settles|fail|The test did not finish: its promise never settled",
        "assertion|fail|status: expected 1 to equal 2",
        "legacy ok|pass|-",
        "legacy bad|fail|expected  to be truthy",
    };
    EXPECT_EQ(got, expected);
}

TEST(ScriptPrelude, TimersRunInDueOrderAfterTheScript) {
    expect_logs({
        {"setTimeout(function () { console.log('10'); }, 10); setTimeout(function () { console.log('0'); }, 0); "
         "setImmediate(function (a) { console.log('imm ' + a); }, 'x'); console.log('sync');",
         {"sync", "0", "imm x", "10"}},
        {"var n = 0; var id = setInterval(function () { n++; console.log('tick ' + n); if (n === 2) clearInterval(id); "
         "}, 1);",
         {"tick 1", "tick 2"}},
        {"var id = setTimeout(function () { console.log('never'); }, 1); clearTimeout(id); clearTimeout(12345);", {}},
        {"try { setTimeout('code', 1); } catch (e) { console.log(e.name + ': ' + e.message); }",
         {"TypeError: setTimeout and setInterval need a function"}},
        {"Promise.resolve().then(function () { console.log('job'); }); setTimeout(function () { console.log('timer'); "
         "}, 0); console.log('sync');",
         {"sync", "job", "timer"}},
    });
}

TEST(ScriptPrelude, NextRequestSkipAndVault) {
    auto chosen = run("pm.execution.setNextRequest(null); pm.execution.skipRequest();");
    ASSERT_TRUE(chosen.next_request);
    EXPECT_FALSE(chosen.next_request->name);
    EXPECT_FALSE(chosen.skip_request) << "skipping only works before the request";
    auto pre = post_response();
    pre.kind = ScriptKind::prerequest;
    pre.response.reset();
    auto skipped =
        run("pm.execution.setNextRequest('Login'); postman.setNextRequest(42); pm.execution.skipRequest();", pre);
    ASSERT_TRUE(skipped.next_request);
    EXPECT_EQ(skipped.next_request->name, "42");
    EXPECT_TRUE(skipped.skip_request);
    EXPECT_FALSE(run("").next_request);
    expect_logs({{"try { pm.vault; } catch (e) { console.log(e.message); }", {"pm.vault is not supported in Tavrel"}}});
}

TEST(ScriptPrelude, RequestEditsComeBackInTheReport) {
    auto out = run(R"(
        pm.request.headers.add({key: 'X-A', value: 1});
        pm.request.headers.upsert({key: 'x-a', value: 2});
        pm.request.headers.remove('accept');
        pm.request.url.query.add('b=2');
        pm.request.url.query.remove('flag');
        pm.request.method = 'post';
        pm.request.body.raw = {a: 1};
        console.log(pm.request.url.getPath(), pm.request.url.getPath(true), pm.request.url.getHost(), pm.request.url.getRemote(),
                    pm.request.url.protocol, pm.request.url.hash, pm.request.headers.count(), pm.request.headers.get('X-TRACE'));
    )");
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(lines(out), std::vector<std::string>{
                              "/users/7/:other /users/:id/:other api.example.com api.example.com:8443 https top 2 t1"});
    ASSERT_TRUE(out.request);
    EXPECT_EQ(out.request->url, "https://api.example.com:8443/users/:id/:other?a=1&b=2#top");
    EXPECT_EQ(out.request->method, "POST");
    const std::vector<ScriptHeader> headers{{"X-Trace", "t1"}, {"X-A", "2"}};
    EXPECT_EQ(out.request->headers, headers);
    EXPECT_EQ(out.request->body, R"({"a":1})");
    EXPECT_EQ(out.request->mode, "raw");
    auto plain = post_response();
    plain.request.url = "http://h/p#top";
    auto flag =
        run("pm.request.url.query.add('flag'); console.log(pm.request.url.toString()); "
            "pm.request.url.query.remove('flag');",
            plain);
    EXPECT_EQ(lines(flag), std::vector<std::string>{"http://h/p?flag#top"});
    EXPECT_FALSE(flag.request) << "back to where it started";
}

TEST(ScriptPrelude, BodiesAndQueriesEditInPlace) {
    expect_logs({
        {"pm.request.body.update({mode: 'urlencoded', urlencoded: [{key: 'a b', value: 'c'}, {key: 'off', value: 'x', "
         "disabled: true}]});"
         "console.log(pm.request.body.mode, pm.request.body.toString(), pm.request.body.urlencoded.count(), "
         "pm.request.body.raw);",
         {"urlencoded a+b=c 1 undefined"}},
        {"pm.request.body.update({mode: 'urlencoded', urlencoded: [{key: 'k', value: 'v'}]}); pm.request.body.raw = "
         "'x';"
         "console.log(pm.request.body.mode, JSON.stringify(pm.request.body.toJSON()));",
         {"raw {\"mode\":\"raw\",\"raw\":\"x\"}"}},
        {"pm.request.body.update({mode: 'graphql'}); console.log(pm.request.body.mode);", {"graphql"}},
        // Every mode but the two form modes carries the body text.
        {"pm.request.body.raw = 'q'; pm.request.body.update({mode: 'graphql'}); "
         "console.log(JSON.stringify(pm.request.body.toJSON()));",
         {"{\"mode\":\"graphql\",\"raw\":\"q\"}"}},
        {"pm.request.body.raw = 'q'; pm.request.body.update({mode: 'file'}); "
         "console.log(JSON.stringify(pm.request.body.toJSON()));",
         {"{\"mode\":\"file\",\"raw\":\"q\"}"}},
        // SugarJS gives every array an `all`; a list of fields is still an array.
        {"(56).ordinalize(); pm.request.body.update({mode: 'formdata', formdata: [{key: 'k', value: 'v'}]}); "
         "console.log(pm.request.body.formdata.count());",
         {"1"}},
        {"try { pm.request.body.update({mode: 'xml'}); } catch (e) { console.log(e.message); }",
         {"pm.request.body.update: unknown mode 'xml'"}},
        {"try { pm.request.headers.add(5); } catch (e) { console.log(e.message); }",
         {"A header is {key, value} or \"Name: value\""}},
        {"pm.request.headers.add('X-B:  two '); console.log(JSON.stringify(pm.request.headers.one('x-b')));",
         {"{\"key\":\"X-B\",\"value\":\"two\"}"}},
        {"pm.request.url.query.upsert({key: 'a', value: 9}); console.log(pm.request.url.getQueryString(), "
         "pm.request.url.query.get('flag'));",
         {"a=9&flag null"}},
        {"console.log(pm.request.url.getPathWithQuery(), JSON.stringify(pm.request.url.path), "
         "JSON.stringify(pm.request.url.host));",
         {"/users/7/:other?a=1&flag [\"users\",\":id\",\":other\"] [\"api\",\"example\",\"com\"]"}},
        {"pm.request.url = 'http://other/x'; console.log(pm.request.url.getHost(), typeof pm.request.url.port);",
         {"other undefined"}},
    });
}

TEST(ScriptPrelude, TheResponseAndItsCookies) {
    expect_logs({
        {"console.log(pm.response.code, pm.response.status, pm.response.json().items[1].id, "
         "pm.response.headers.get('x-id'), pm.response.reason());",
         {"201 Created 6 7 Created"}},
        {"console.log(JSON.stringify(pm.response.contentInfo()));",
         {R"({"mimeType":"application","mimeFormat":"json","charset":"UTF-8","fileExtension":"json","fileName":"response.json"})"}},
        {"console.log(JSON.stringify(pm.response.size()));", {R"({"body":41,"header":64,"total":105})"}},
        {"console.log(pm.cookies.get('sid'), pm.cookies.has('theme', 'dark'), pm.cookies.toString(), "
         "pm.response.cookies.one('sid').path);",
         {"abc true sid=abc; theme=dark /"}},
        // A value given, even undefined, must match as text.
        {"console.log(pm.cookies.has('sid'), pm.cookies.has('sid', undefined), pm.response.headers.has('x-id'), "
         "pm.response.headers.has('x-id', undefined), pm.response.headers.has('x-id', 7));",
         {"true false true false true"}},
        {"console.log(responseCode.code, responseHeaders['X-Id'], "
         "postman.getResponseHeader('content-type').split(';')[0], iteration, request.headers.Accept);",
         {"201 7 application/problem+json 2 application/json"}},
    });
    auto bad = post_response();
    bad.response->body = "<html>";
    auto out = run("pm.response.json();", bad);
    ASSERT_TRUE(out.error);
    EXPECT_TRUE(
        out.error->starts_with("SyntaxError: pm.response.json(): the response body is not valid JSON (JSON.parse: "))
        << *out.error;
}

TEST(ScriptPrelude, RequireAndTheSmallGlobals) {
    expect_logs({
        {"try { require('fs'); } catch (e) { console.log(e.message); }",
         {"Cannot find module 'fs'. Scripts can require only these built-in libraries: ajv, ajv-formats, "
          "ajv/dist/2019, "
          "ajv/dist/2020, assert, atob, btoa, buffer, chai, cheerio, crypto-js, csv-parse/lib/sync, csv-parse/sync, "
          "events, "
          "handlebars, lodash, moment, path, querystring, sugar, timers, tv4, url, util, uuid, xml2js"}},
        {"try { require(1); } catch (e) { console.log(e.name + ': ' + e.message); }",
         {"TypeError: require: the module name must be a string"}},
        {"console.log(require('timers') !== require('timers'), typeof require('timers').setTimeout, "
         "require('node:atob') === atob);",
         {"true function true"}},
        {"try { pm.require('@team/utils'); } catch (e) { console.log(e.message); }",
         {"pm.require: '@team/utils' is from a Postman package library, which Tavrel can't reach. Copy its code into "
          "the script."}},
        {"try { pm.require('npm:@team/x@1.0.0/sub'); } catch (e) { console.log(e.message.split('.')[0]); }",
         {"Cannot find module '@team/x/sub'"}},
        {"console.log(btoa('hi?'), atob(' aGk/ '), atob('YQ=='));", {"aGk/ hi? a"}},
        // U+00FF is the last character allowed in each place of a group of three; the white space
        // atob passes over is tab, line feed, form feed, carriage return and space, no other.
        {"console.log(btoa('\\u00ff\\u00ff\\u00ff'), btoa('a'), btoa('ab'), atob('\\taG\\nk\\f/\\r'));"
         "['\\u0100', 'a\\u0100', 'ab\\u0100'].forEach(function (t) { try { btoa(t); } catch (e) { "
         "console.log(t.length, e.message); } });"
         "try { atob('\\vaGk/'); } catch (e) { console.log(e.message); }",
         {"//// YQ== YWI= hi?", "1 btoa: the string has characters outside of Latin1",
          "2 btoa: the string has characters outside of Latin1", "3 btoa: the string has characters outside of Latin1",
          "atob: the string is not valid base64"}},
        {"try { btoa('\\u0100'); } catch (e) { console.log(e.message); } try { atob('a'); } catch (e) { "
         "console.log(e.message); }",
         {"btoa: the string has characters outside of Latin1", "atob: the string is not valid base64"}},
        // Enough UUIDs that bytes below and at 0x10 come up: each byte is two digits.
        {"var a = crypto.getRandomValues(new Uint8Array(8)), ok = true; for (var i = 0; i < 2000; i++) ok = ok && "
         "/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(crypto.randomUUID());"
         "console.log(a.length, ok);",
         {"8 true"}},
        {"try { crypto.getRandomValues(new Float32Array(2)); } catch (e) { console.log(e.message); }"
         "try { crypto.getRandomValues(new Uint8Array(65537)); } catch (e) { console.log(e.name + ': ' + e.message); }"
         "console.log(crypto.getRandomValues(new Uint8Array(65536)).length, crypto.getRandomValues(new "
         "Uint8Array(0)).length);",
         {"crypto.getRandomValues: the argument must be an integer typed array",
          "RangeError: crypto.getRandomValues: at most 65536 bytes at a time", "65536 0"}},
    });
}

TEST(ScriptPrelude, LegacySettersKeepTheirSnapshots) {
    auto out = run(R"(
        pm.environment.set('k', 'new');
        console.log(String(environment.k));
        postman.setEnvironmentVariable('k', true);
        postman.setEnvironmentVariable('zero', 0);
        console.log(environment.k, typeof environment.zero);
    )");
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(lines(out), (std::vector<std::string>{"undefined", "true number"}));
    ASSERT_EQ(out.variables.size(), 2u);
    EXPECT_EQ(out.variables[1].key, "zero");
    EXPECT_EQ(out.variables[1].json, Json(0));
}

TEST(ScriptPrelude, MessageScriptsQueueReplies) {
    auto in = post_response();
    in.kind = ScriptKind::message;
    in.response.reset();
    in.message = ScriptMessage{"incoming", std::nullopt, "AP8=", std::nullopt, 2, 1.5};
    auto ws = run(R"(
        var t = pm.message.text();
        console.log(pm.message.isBinary, t.length, t.charCodeAt(0), t.charCodeAt(1));
        pm.connection.send({a: 1});
        try { pm.connection.emit('x'); } catch (e) { console.log(e.message); }
        for (var i = 0; i < 100; i++) { try { pm.connection.send('m'); } catch (e) { console.log(e.message); } }
    )",
                  in);
    ASSERT_FALSE(ws.error) << *ws.error;
    EXPECT_EQ(lines(ws), (std::vector<std::string>{
                             "true 2 0 255", "pm.connection.emit is for Socket.IO connections; use pm.connection.send",
                             "pm.connection: at most 100 messages per script run"}));
    ASSERT_EQ(ws.sends.size(), 100u);
    EXPECT_EQ(ws.sends[0].text, R"({"a":1})");
    EXPECT_FALSE(ws.sends[0].event);
    in.message = ScriptMessage{"incoming", R"(["hi",2])", std::nullopt, "chat", 8, 1.5};
    auto io =
        run("console.log(pm.message.args[1]); pm.connection.send({a: 1}); pm.connection.send('hi'); "
            "pm.connection.emit('x', 1, undefined);",
            in);
    ASSERT_FALSE(io.error) << *io.error;
    const std::vector<ScriptSend> sends{{R"([{"a":1}])", "message"}, {R"(["hi"])", "message"}, {"[1,null]", "x"}};
    EXPECT_EQ(io.sends, sends);

    // A value with no JSON (a function, a symbol) goes out as null, as undefined does.
    struct Sent {
        std::optional<std::string> event;
        std::vector<ScriptSend> sends;
    };
    for (const auto& c :
         std::vector<Sent>{{std::nullopt, {{"null", std::nullopt}, {"null", std::nullopt}, {"null", std::nullopt}}},
                           {"chat", {{"[null]", "message"}, {"[null]", "message"}, {"[null]", "message"}}}}) {
        in.message = ScriptMessage{"incoming", "{}", std::nullopt, c.event, 2, 1.5};
        auto out =
            run("pm.connection.send(function () {}); pm.connection.send(Symbol('s')); pm.connection.send();", in);
        ASSERT_FALSE(out.error) << *out.error;
        EXPECT_EQ(out.sends, c.sends) << c.event.value_or("no event");
    }
}

TEST(ScriptPrelude, AssertionsPassAndFailWithChaisMessages) {
    auto out = run(R"(
        var cases = [
          function () { pm.expect(5).to.be.above(3); },
          function () { pm.expect(5).to.not.be.above(3); },
          function () { pm.expect('5').to.be.above(3); },
          function () { pm.expect([1, 2, 3]).to.have.lengthOf.above(2); },
          function () { pm.expect('abc').to.have.length(3); },
          function () { pm.expect({a: 1, b: 2, c: 3, d: 'a long text that is long'}).to.be.empty; },
          function () { pm.expect([1, 2, 2]).to.have.members([2, 1, 2]); },
          function () { pm.expect([1, 2, 2]).to.have.members([1, 1, 2]); },
          function () { pm.expect([1, 2, 3]).to.include.members([3, 1]); },
          function () { pm.expect({a: 1, b: 2}).to.have.keys('a'); },
          function () { pm.expect({a: 1, b: 2}).to.have.any.keys('a', 'z'); },
          function () { pm.expect({a: {b: [0, {c: 1}]}}).to.have.nested.property('a.b[1].c', 1); },
          function () { pm.expect(NaN).to.eql(NaN); pm.expect(new Set([1, 1])).to.eql(new Set([1])); },
          function () { pm.expect(function () { throw new TypeError('bad id'); }).to.throw(TypeError, 'bad').with.property('message', 'bad id'); },
          function () { pm.expect(true).to.be.ture; },
          function () { pm.expect(true).to.hav; },
          function () { pm.expect(true).to.zzzzzzzz; },
          function () { pm.expect('x'.repeat(50)).to.equal('y'); },
          function () { pm.expect({a: 1}).to.deep.equal({a: 1}); pm.expect([[[[1]]]]).to.equal(1); },
          function () { pm.expect(2).to.be.oneOf([1, 3]); },
          function () { pm.expect('hello').to.be.a('string').and.include('ell'); pm.expect([]).to.be.an('array'); },
          function () { pm.expect(1).to.be.a('string'); },
          function () { pm.expect.fail('custom'); },
          function () { pm.expect(1, 'status').to.equal(2); },
          function () { pm.expect('5').to.not.be.above(3); },
          function () { pm.expect({a: 1, b: 2}).to.contain.keys('a'); },
          function () { pm.expect(new Set([{a: 1}])).to.have.deep.keys([{a: 1}]); },
          function () { pm.expect(5).to.be.empty; },
          function () { pm.expect(5).to.be.within(1, 3); },
          function () { var o = {n: 1}; pm.expect(function () { o.n += 2; }).to.increase(o, 'n').by(3); },
          function () { pm.expect(function () {}).to.throw(); },
          function () { pm.expect({a: 1, b: 2}).to.have.keys('a', 'a'); },
          function () { pm.expect({a: 1, b: 2}).to.have.keys('a', 'b', 'b'); },
          function () { pm.expect(5, 'note').to.be.empty; },
          function () { pm.expect('5', 'note').to.be.above(3); },
        ];
        cases.forEach(function (c, i) { pm.test(String(i), c); });
    )");
    ASSERT_FALSE(out.error) << *out.error;
    const std::vector<std::string> expected{
        "0 pass",
        "1 expected 5 to be at most 3",
        "2 expected '5' to be a number or a date",
        "3 pass",
        "4 pass",
        "5 expected { Object (a, b, ...) } to be empty",
        "6 pass",
        "7 expected [ 1, 2, 2 ] to have the same members as [ 1, 1, 2 ]",
        "8 pass",
        "9 expected { a: 1, b: 2 } to have key 'a'",
        "10 pass",
        "11 pass",
        "12 pass",
        "13 pass",
        "14 Error: Invalid Chai property: ture. Did you mean \"true\"?",
        "15 Error: Invalid Chai property: hav. Did you mean \"has\"?",
        "16 Error: Invalid Chai property: zzzzzzzz",
        "17 expected '" + std::string(50, 'x') + "' to equal 'y'",
        "18 expected [ [ [ [ Array(1) ] ] ] ] to equal 1",
        "19 expected 2 to be one of [ 1, 3 ]",
        "20 pass",
        "21 expected 1 to be a string",
        "22 custom",
        "23 status: expected 1 to equal 2",
        "24 expected '5' to be a number or a date",
        "25 pass",
        "26 expected Set(1) to have key { a: 1 }",  // keys compare by identity, deep or not
        "27 .empty was passed non-string primitive 5",
        "28 expected 5 to be within 1..3",
        "29 expected .n to increase by 3",
        "30 expected [Function] to throw an error",
        "31 expected { a: 1, b: 2 } to have keys 'a', and 'a'",  // b is a further key
        "32 pass",
        // A custom message leads the comparison's type error, never the one of empty.
        "33 .empty was passed non-string primitive 5",
        "34 note: expected '5' to be a number or a date",
    };
    EXPECT_EQ(errors(out), expected);
}

// A string in an assertion message is shown whole up to 200 characters; a longer one is cut there.
TEST(ScriptPrelude, AssertionMessagesCutAStringAfter200Characters) {
    auto out = run(R"(
        [199, 200, 201, 450].forEach(function (n) {
          pm.test(String(n), function () { pm.expect('x'.repeat(n)).to.equal('y'); });
        });
    )");
    ASSERT_FALSE(out.error) << *out.error;
    const std::vector<std::string> expected{
        "199 expected '" + std::string(199, 'x') + "' to equal 'y'",
        "200 expected '" + std::string(200, 'x') + "' to equal 'y'",
        "201 expected '" + std::string(200, 'x') + "\xe2\x80\xa6' to equal 'y'",
        "450 expected '" + std::string(200, 'x') + "\xe2\x80\xa6' to equal 'y'",
    };
    EXPECT_EQ(errors(out), expected);
}

// How an assertion message shows a value in full: each kind of value, 20 items or keys, three
// levels, two keys of an object summed up, and keys that need quotes.
// Deep equality compares regular expressions by their text, errors by name and message, boxed
// values by what they hold (not by their own keys), and the members of arrays, sets and maps.
TEST(ScriptPrelude, DeepEqualityByKindOfValue) {
    auto out = run(R"(
        var pairs = [
          [/a/g, /a/g], [/a/g, /a/i], [new Error('x'), new Error('x')], [new Error('x'), new Error('y')],
          [new TypeError('x'), new RangeError('x')],
          [Object.assign(new String('a'), {n: 1}), new String('a')], [new Number(1), new Number(2)],
          [new Boolean(true), new Boolean(false)], [Object.assign(new Number(1), {n: 1}), new Number(1)],
          [[1, [2]], [1, [2]]], [[1, [2]], [1, [3]]],
          [new Set([{a: 1}]), new Set([{a: 1}])], [new Set([1]), new Set([2])],
          [new Map([[1, {a: 1}]]), new Map([[1, {a: 1}]])], [new Map([[1, 1]]), new Map([[1, 2]])],
          [Object.assign([1], {x: 1}), [1]],
        ];
        console.log(pairs.map(function (p) { return deepEqualOf(p[0], p[1]); }).join(' '));
        function deepEqualOf(a, b) { try { pm.expect(a).to.deep.equal(b); return 'y'; } catch (e) { return 'n'; } }
    )");
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(lines(out), std::vector<std::string>{"y n y n n y n n y y n y n y n y"});
}

TEST(ScriptPrelude, AssertionMessagesShowValuesToTheirLimits) {
    auto out = run(R"(
        function count(n) { var a = []; for (var i = 0; i < n; i++) a.push(i); return a; }
        function keyed(n) { var o = {}; for (var i = 0; i < n; i++) o['k' + i] = i; return o; }
        var values = [
          count(20), count(21), keyed(20), keyed(21),
          [[1]], [[[1]]], {a: {b: 1}}, {a: {b: {c: 1, d: 2}}}, {a: {b: {c: 1, d: 2, e: 3}}},
          {$a: 1, _b: 2, Z9: 3, 'a-b': 4, '1a': 5, '': 6},
          [-0, 0, 1n, Symbol('s'), function f() {}, function () {}, /r/g, new Date(0), new Date(NaN),
           new Error('e'), new Map([[1, 2]]), new Set([1]), null, undefined, true, 'q'],
        ];
        values.forEach(function (v) {
          try { pm.expect({x: v}).to.have.ownPropertyDescriptor('x', {value: 0}); } catch (e) {
            var m = e.message;
            console.log(m.slice(m.indexOf('got { value: ') + 13, m.lastIndexOf(', writable: ')));
          }
        });
        // A value shown beside "expected" is shown whole below 40 characters, else summed up.
        [30, 31].forEach(function (n) {
          try { pm.expect({a: 'x'.repeat(n)}).to.equal(1); } catch (e) { console.log(e.message); }
        });
    )");
    ASSERT_FALSE(out.error) << *out.error;
    std::string twenty, keys;
    for (int i = 0; i < 20; ++i) {
        twenty += (i ? ", " : "") + std::to_string(i);
        keys += (i ? ", k" : "k") + std::to_string(i) + ": " + std::to_string(i);
    }
    EXPECT_EQ(lines(out), (std::vector<std::string>{
                              "[ " + twenty + " ]",
                              "[ " + twenty + ", \u2026 1 more ]",
                              "{ " + keys + " }",
                              "{ " + keys + ", \u2026 }",
                              "[ [ 1 ] ]",
                              "[ [ [ Array(1) ] ] ]",
                              "{ a: { b: 1 } }",
                              "{ a: { b: { Object (c, d) } } }",
                              "{ a: { b: { Object (c, d, ...) } } }",
                              "{ $a: 1, _b: 2, Z9: 3, 'a-b': 4, '1a': 5, '': 6 }",
                              std::string("[ -0, 0, 1n, Symbol(s), [Function f], [Function], /r/g, "
                                          "1970-01-01T00:00:00.000Z, ") +
                                  "Invalid Date, Error: e, Map(1), Set(1), null, undefined, true, 'q' ]",
                              "expected { a: '" + std::string(30, 'x') + "' } to equal 1",
                              "expected { Object (a) } to equal 1",
                          }));
}

TEST(ScriptPrelude, ResponseAndRequestAssertions) {
    auto out = run(R"(
        var cases = [
          function () { pm.response.to.be.ok; },
          function () { pm.response.to.have.status(201); pm.response.to.be.success; pm.expect(pm.response).to.have.status('Created'); },
          function () { pm.response.to.have.status('OK'); },
          function () { pm.expect(true).to.be.ok; },
          function () { pm.expect(true).to.be.accepted; },
          function () { pm.response.to.have.header('content-type'); pm.response.to.have.header('X-Id', 7); },
          function () { pm.response.to.have.jsonBody('items[0].id', 5); pm.response.to.be.json; pm.response.to.have.jsonBody('name'); },
          function () { pm.response.to.have.responseTime.below(200); },
          function () { pm.request.to.have.header('Accept'); pm.request.to.be.ok; },
          function () { pm.response.to.have.body(/items/); pm.response.to.not.have.body('x'); },
          function () { pm.response.to.be.error; },
        ];
        cases.forEach(function (c, i) { pm.test(String(i), c); });
    )");
    ASSERT_FALSE(out.error) << *out.error;
    const std::vector<std::string> expected{
        "0 expected response code to be 200 but found 201",
        "1 pass",
        "2 expected response to have status reason 'OK' but got 'Created'",
        "3 pass",
        "4 expecting a postman response object but got true",
        "5 pass",
        "6 pass",
        "7 expected 250 to be below 200",
        "8 pass",
        "9 pass",
        "10 expected response code to be 4XX or 5XX but found 201",
    };
    EXPECT_EQ(errors(out), expected);
}

TEST(ScriptPrelude, AVisualizationHoldsAtMostFiveMegabytes) {
    constexpr std::size_t limit = 5 * 1048576;
    for (const std::size_t size : {limit, limit + 1}) {
        SCOPED_TRACE(size);
        auto out = run("try { pm.visualizer.set('{{v}}', {v: 'x'.repeat(" + std::to_string(size) +
                       ")}); } catch (e) { console.log(e.message); }");
        ASSERT_FALSE(out.error) << *out.error;
        if (size == limit) {
            ASSERT_TRUE(out.visualization);
            EXPECT_EQ(out.visualization->size(), limit);
            EXPECT_TRUE(out.console.empty());
        } else {
            EXPECT_FALSE(out.visualization);
            EXPECT_EQ(lines(out), std::vector<std::string>{"pm.visualizer: the result is larger than 5 MB"});
        }
    }
}

// A run keeps 10,000 tests, whichever way they were written; the ones after are dropped.
TEST(ScriptPrelude, ARunKeepsTenThousandTests) {
    const std::pair<std::string, std::string> cases[] = {
        {"for (var i = 0; i < 10000; i++) pm.test('t' + i, function () {});", "t9999"},
        {"for (var i = 0; i < 10000; i++) pm.test('t' + i, function () {}); pm.test('over', function () {});", "t9999"},
        {"for (var i = 0; i < 9999; i++) pm.test('t' + i, function () {}); pm.test.skip('last', function () {});"
         "pm.test.skip('over', function () {});",
         "last"},
        {"for (var i = 0; i < 9999; i++) pm.test('t' + i, function () {}); tests['last'] = true; tests['over'] = true;",
         "last"},
    };
    for (const auto& [source, last] : cases) {
        SCOPED_TRACE(source);
        auto out = run(source);
        ASSERT_FALSE(out.error) << *out.error;
        ASSERT_EQ(out.tests.size(), 10000u);
        EXPECT_EQ(out.tests.back().name, last);
    }
}

TEST(ScriptPrelude, NothingDoneGivesAnEmptyReport) {
    auto out = run("");
    EXPECT_FALSE(out.error);
    EXPECT_FALSE(out.request);
    EXPECT_TRUE(out.variables.empty());
    EXPECT_TRUE(out.tests.empty());
    EXPECT_TRUE(out.console.empty());
    EXPECT_FALSE(out.next_request);
    EXPECT_FALSE(out.skip_request);
    EXPECT_FALSE(out.visualization);
    EXPECT_TRUE(out.sends.empty());
}

}  // namespace
}  // namespace tavrel::script
