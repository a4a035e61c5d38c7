#include "academy/catalogue.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace tavrel::academy {

std::span<const CourseFile> fixture_course_basic();
std::span<const CourseFile> fixture_course_broken();

namespace {

TEST(AcademyCourseFiles, TheEmbeddingStepKeepsEveryFileWholeInPathOrder) {
    const auto files = fixture_course_basic();
    std::vector<std::string> paths;
    for (const auto& f : files) paths.emplace_back(f.path);
    EXPECT_EQ(paths,
              (std::vector<std::string>{"00-welcome/01-intro.md", "00-welcome/02-first.md", "00-welcome/unit.yaml",
                                        "01-final/01-ship.md", "01-final/unit.yaml", "README.txt", "stray/loose.md"}));
    // Bytes survive as they are: the byte-order mark and the carriage returns included.
    EXPECT_TRUE(files[0].text.starts_with("\xEF\xBB\xBF---\n"));
    EXPECT_NE(files[1].text.find("minutes: 5\r\n"), std::string_view::npos);
    EXPECT_TRUE(shipped_course_files().empty() ||
                shipped_course_files().front().path < shipped_course_files().back().path);
    // The shipped course, whatever it holds, loads.
    auto shipped = load_course();
    EXPECT_TRUE(shipped) << (shipped ? "" : shipped.error());
}

TEST(AcademyCatalogue, LoadsAFixtureCourseInOrderWithBodiesLabsAndSecrets) {
    auto course = load_course(fixture_course_basic());
    ASSERT_TRUE(course) << course.error();
    ASSERT_EQ(course->units.size(), 2u);
    const auto& welcome = course->units[0];
    EXPECT_EQ(welcome.id, "welcome");
    EXPECT_FALSE(welcome.capstone);
    EXPECT_TRUE(course->units[1].capstone);
    ASSERT_EQ(welcome.lessons.size(), 2u);

    const auto& intro = welcome.lessons[0];
    EXPECT_EQ(intro.id, "intro");
    EXPECT_EQ(intro.unit, "welcome");
    EXPECT_FALSE(intro.lab);
    // Leading blank lines go; a later "---" line stays in the body.
    EXPECT_EQ(
        intro.body,
        "## Welcome\n\nText with {{secret.notcollected}} in the body.\n\n---\n\nA rule above stays in the body.\n");
    // The front matter ends before the closing line's break, so the last block line has none.
    EXPECT_EQ(intro.quiz.at(1).explain, "Block text\nkeeps its breaks.");

    const auto& first = welcome.lessons[1];
    EXPECT_EQ(first.added, "0.2.0");
    EXPECT_EQ(first.body, "The body of the first request.\r\n");
    ASSERT_TRUE(first.lab);
    const auto& lab = *first.lab;
    EXPECT_EQ(lab.secret_names, (std::vector<std::string>{"word", "pw"}));
    EXPECT_EQ(lab.playground, (Parts{true, false, false}));
    ASSERT_EQ(lab.servers.entries.size(), 1u);
    // The alias repeats the anchored text; the server definition stays a JSON value, unfilled.
    EXPECT_EQ(lab.steps[0].solution[0].value["body"], "{\"word\": \"{{secret.word}}\"}");
    EXPECT_EQ(lab.servers.entries[0].second["http"]["routes"][0]["body"], "{\"word\": \"{{secret.word}}\"}");
    EXPECT_EQ(lab.vars.entries.at(0).second, "{{ secret.pw }}");
    EXPECT_EQ(lab.steps[1].check.answer.texts, (std::vector<std::string>{"{{secret.word}}"}));
    EXPECT_EQ(course->units[1].lessons[0].lab->playground, (Parts{false, false, true}));
    EXPECT_TRUE(course->units[1].lessons[0].lab->secret_names.empty());
}

TEST(AcademyCatalogue, AFixtureCourseWithAnOpeningLineOfItsOwnFailsByPath) {
    auto course = load_course(fixture_course_broken());
    ASSERT_FALSE(course);
    EXPECT_EQ(course.error(), "00-only/01-open-line.md: starts without a --- front matter block");
}

TEST(AcademyCatalogue, SplitsFrontMatterByItsLines) {
    struct Case {
        std::string_view text;
        bool found;
        std::string_view yaml, body;
    };
    const Case cases[] = {
        {"---\na: 1\n---\nbody", true, "a: 1", "body"},
        {"\xEF\xBB\xBF---\na: 1\n---\nbody", true, "a: 1", "body"},
        {"---\r\na: 1\r\n---\r\n\r\nbody\r\n", true, "a: 1\r", "body\r\n"},
        {"---\na: 1\n---\r\nbody", true, "a: 1", "body"},
        {"---\na\n---\n", true, "a", ""},
        {"---\na\n---\n\n\n", true, "a", ""},
        {"---\na\n---\nx\n---\ny", true, "a", "x\n---\ny"},
        {"----\na\n---\nb", false, "", ""},
        {"--- \na\n---\nb", false, "", ""},
        {"---\na: 1\n", false, "", ""},
        {"---", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto split = split_front_matter(c.text);
        ASSERT_EQ(split.has_value(), c.found);
        if (!split) continue;
        EXPECT_EQ(split->yaml, c.yaml);
        EXPECT_EQ(split->body, c.body);
    }
}

TEST(AcademyCatalogue, CollectsEachSecretNameOnceInOrder) {
    EXPECT_EQ(collect_secret_names("{{secret.word}} {{ secret.pw }} {{secret.word}} {{secret.}} {{secret.a-b}} "
                                   "{{  secret.code}} {{secret.code  }}"),
              (std::vector<std::string>{"word", "pw", "code"}));
}

// A course written in the test, through the same loader.
struct File {
    std::string path, text;
};
std::expected<Course, std::string> load(const std::vector<File>& files) {
    std::vector<CourseFile> table;
    for (const auto& f : files) table.push_back({f.path, f.text});
    return load_course(table);
}

std::string unit_file(std::string_view id, std::string_view badge) {
    return fmt::format(
        "{{id: {}, title: T, summary: S, color: c, image: i, badge: {{id: {}, name: B, description: D}}}}", id, badge);
}
std::string lesson(std::string_view id, std::string_view rest = "") {
    return fmt::format("---\nid: {}\ntitle: T\nsummary: S\nminutes: 1\n{}\n---\nbody\n", id, rest);
}
std::string lab(std::string_view servers, std::string_view steps) {
    return fmt::format("lab:\n  title: L\n  goal: G\n  minutes: 1\n  servers: {}\n  steps: {}", servers, steps);
}
constexpr std::string_view kCourseStep = "[{text: t, check: {send: {}}, solution: [{wait: 1}]}]";

TEST(AcademyCatalogue, NamesTheFirstProblemOfTheCourse) {
    const std::string step(kCourseStep);
    const std::string api = "{api: {name: Lab API, kind: http}}";
    struct Case {
        std::vector<File> files;
        std::string_view error;
    };
    const Case cases[] = {
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one")}}, ""},
        {{{"a/unit.yaml", "{id: a, lessons: []}"}},
         "a/unit.yaml: unknown field `lessons`, expected one of `id`, `title`, `summary`, `color`, `image`, `badge`, "
         "`capstone`"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", "author: me")}},
         "a/1.md: unknown field `author`, expected one of `id`, `title`, `summary`, `minutes`, `added`, `lab`, `quiz`"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", "---\nid: x\n"}},
         "a/1.md: starts without a --- front matter block"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/unit.yaml.bak", "x"}}, "unit 'a' has no lessons"},
        // A lesson of a folder without a unit file, and a file at the top, are never read.
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one")}, {"b/1.md", "junk"}, {"top.md", "junk"}},
         ""},
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md", lesson("one")},
          {"b/unit.yaml", unit_file("a", "bb")},
          {"b/1.md", lesson("two")}},
         "unit 'a' twice"},
        {{{"a/unit.yaml", unit_file("a", "halfway")}, {"a/1.md", lesson("one")}}, "badge 'halfway' twice"},
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md", lesson("one")},
          {"b/unit.yaml", unit_file("b", "ba")},
          {"b/1.md", lesson("two")}},
         "badge 'ba' twice"},
        // A lesson may share its id with a unit, not with another lesson.
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("a")}}, ""},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one")}, {"a/2.md", lesson("one", "minutes: x")}},
         "a/2.md: invalid type: string \"x\", expected u32"},
        // The front matter's scalars are typed by the YAML rules, a core schema tag first; an
        // integer that no JSON number holds is refused as the text is read.
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", "minutes: !!str 5")}},
         "a/1.md: invalid type: string \"5\", expected u32"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", "minutes: !!int '5'")}}, ""},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", "minutes: 18446744073709551615")}},
         "a/1.md: invalid value: integer `18446744073709551615`, expected u32"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", "minutes: 18446744073709551616")}},
         "a/1.md: minutes: JSON number out of range"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", "minutes: -9223372036854775808")}},
         "a/1.md: invalid value: integer `-9223372036854775808`, expected u32"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", "minutes: -9223372036854775809")}},
         "a/1.md: minutes: JSON number out of range"},
        {{{"a/unit.yaml",
           "{id: a, title: T, summary: S, color: c, image: i, capstone: 99999999999999999999, "
           "badge: {id: b, name: B, description: D}}"}},
         "a/unit.yaml: capstone: JSON number out of range"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one")}, {"a/2.md", lesson("one")}},
         "lesson 'one': id used twice"},
        // A file named ".md" alone is a lesson file as well.
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/.md", lesson("one")}, {"a/2.md", lesson("one")}},
         "lesson 'one': id used twice"},
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md", lesson("one",
                            "quiz: [{question: q, options: [x, y], answer: 1, explain: e}, "
                            "{question: q, options: [x, y], answer: 2, explain: e}]")}},
         "lesson 'one': question 2 needs two options or more and a valid answer"},
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md", lesson("one", "quiz: [{question: q, options: [x], answer: 0, explain: e}]")}},
         "lesson 'one': question 1 needs two options or more and a valid answer"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", lab("{}", "[]"))}},
         "lesson 'one': the lab has no steps"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", lab("{2api: {name: n}}", step))}},
         "lesson 'one': server id '2api' must be a variable name (letters, digits, _)"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", lab("{my-api: {name: n}}", step))}},
         "lesson 'one': server id 'my-api' must be a variable name (letters, digits, _)"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", lab("{'': {name: n}}", step))}},
         "lesson 'one': server id '' must be a variable name (letters, digits, _)"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", lab("{'api.v2': {name: n}}", step))}},
         "lesson 'one': server id 'api.v2' must be a variable name (letters, digits, _)"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", lab("{cafe\xCC\x81: {name: n}}", step))}},
         "lesson 'one': server id 'cafe\xCC\x81' must be a variable name (letters, digits, _)"},
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md",
           lesson("one",
                  lab("{_x: {name: n}, Shop2: {name: n}, dns_1: {name: n}, a0z9: {name: n}, AZ: {name: n}}", step))}},
         ""},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", lab("{api: {kind: http}}", step))}},
         "lesson 'one': server 'api': missing field `name`"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", lab("{api: {name: '   '}}", step))}},
         "lesson 'one': server 'api' needs a name"},
        {{{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", lab("{api: }", step))}},
         "lesson 'one': server 'api': invalid type: null, expected struct Server"},
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md", lesson("one", lab("{api: {name: n, kind: tcpproxy}}", step))}},
         "lesson 'one': server 'api': unknown variant `tcpproxy`, expected one of `http`, `websocket`, `sse`, `tcp`, "
         "`udp`, `dns`, `tcpProxy`, `socketio`, `mcp`"},
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md", lesson("one", lab("{api: {name: n, http: {routes: [{body: 42}]}}}", step))}},
         "lesson 'one': server 'api': invalid type: integer `42`, expected a string"},
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md", lesson("one", lab("{api: {name: n, port: '{{secret.port}}'}}", step))}},
         "lesson 'one': server 'api': invalid type: string \"{{secret.port}}\", expected u16"},
        // Placeholders in texts pass unfilled; misspelt keys of a definition are ignored.
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md", lesson("one", lab("{api: {name: '{{secret.n}}', http: {route: 5}}}", step))}},
         ""},
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md", lesson("one", lab("{a: {name: n, port: 70000}, b: {kind: http}}", step))}},
         "lesson 'one': server 'a': invalid value: integer `70000`, expected u16"},
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md", lesson("one", lab(api, "[{text: t, check: {send: {}}, solution: [], hints: [a, b, c, d]}]"))}},
         "lesson 'one': step 1: needs a solution"},
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md", lesson("one", lab(api,
                                       "[{text: t, hints: [a, b, c], check: {send: {}}, solution: [{wait: 1}]}, "
                                       "{text: t, hints: [a, b, c, d], check: {send: {}}, solution: [{wait: 1}]}]"))}},
         "lesson 'one': step 2: at most three hints"},
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md", lesson("one", lab(api,
                                       "[{text: t, check: {all: [{request: {server: api}}, {any: [{message: "
                                       "{server: ws}}]}]}, solution: [{wait: 1}]}]"))}},
         "lesson 'one': step 1: checks server 'ws', which the lab does not start"},
        // A traffic check names a lab server; nothing else stands for one.
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md", lesson("one", lab("{api: {name: n}}",
                                       "[{text: t, check: {all: [{request: {server: api}}, {request: "
                                       "{server: mock}}]}, solution: [{wait: 1}]}]"))}},
         "lesson 'one': step 1: checks server 'mock', which the lab does not start"},
        // The first problem ends the check: the next lesson's problem is not reached.
        {{{"a/unit.yaml", unit_file("a", "ba")},
          {"a/1.md", lesson("one", lab("{a: {kind: http}, b: {}}", step))},
          {"a/2.md", lesson("one")}},
         "lesson 'one': server 'a': missing field `name`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files.back().text);
        auto course = load(c.files);
        EXPECT_EQ(course ? std::string() : course.error(), c.error);
    }
}

// A "request" or "message" check names its server once. The JSON value made of a front matter
// keeps one entry per key, the later value in the earlier place, and that stays the rule for every
// other repeated key, a "server" outside a traffic check included.
TEST(AcademyCatalogue, ATrafficCheckWritesItsServerOnce) {
    const std::string servers = "{api: {name: n}, ws: {name: w}}";
    const std::string twice = "duplicate field `server`";
    struct Case {
        std::string_view steps;
        std::string_view error;  // after "a/1.md: "; "" loads
    };
    const Case cases[] = {
        {"[{text: t, check: {request: {server: api}}, solution: [{wait: 1}]}]", ""},
        {"[{text: t, check: {request: {server: api, server: api}}, solution: [{wait: 1}]}]", twice},
        {"[{text: t, check: {message: {server: ws, text: hi, server: api}}, solution: [{wait: 1}]}]", twice},
        {"[{text: t, check: {all: [{send: {}}, {any: [{message: {server: ws, server: ws}}]}]}, "
         "solution: [{wait: 1}]}]",
         twice},
        // A step written as the sequence of its values.
        {"[[t, [], {request: {server: api, server: api}}, [{wait: 1}]]]", twice},
        // Block style, and the repeated key after the other keys.
        {"\n    - text: t\n      check:\n        request:\n          server: api\n          method: GET\n"
         "          server: api\n      solution: [{wait: 1}]",
         twice},
        // A check reached through an alias is the mapping its anchor marks.
        {"[{text: t, check: {send: &c {server: api, server: ws}}, solution: [{wait: 1}]}, "
         "{text: t, check: {request: *c}, solution: [{wait: 1}]}]",
         twice},
        // Other keys of a traffic check, and "server" elsewhere, take their later value.
        {"[{text: t, check: {request: {server: api, method: GET, method: POST}}, solution: [{wait: 1}]}]", ""},
        {"[{text: t, check: {send: {server: a, server: b}}, "
         "solution: [{call: {method: server.save, params: {server: a, server: b}}}]}]",
         ""},
        // A "check" written twice is its later value; the earlier one is not read.
        {"[{text: t, check: {request: {server: api, server: api}}, check: {request: {server: api}}, "
         "solution: [{wait: 1}]}]",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        auto course = load({{"a/unit.yaml", unit_file("a", "ba")}, {"a/1.md", lesson("one", lab(servers, c.steps))}});
        const std::string want = c.error.empty() ? "" : fmt::format("a/1.md: {}", c.error);
        EXPECT_EQ(course ? std::string() : course.error(), want);
    }

    auto kept = load({{"a/unit.yaml", unit_file("a", "ba")},
                      {"a/1.md", lesson("one", lab(servers,
                                                   "[{text: t, check: {all: [{send: {server: a, server: b}}, "
                                                   "{request: {server: api, method: GET, method: POST}}]}, "
                                                   "solution: [{wait: 1}]}]"))}});
    ASSERT_TRUE(kept) << kept.error();
    const auto& items = kept->units[0].lessons[0].lab->steps[0].check.items;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].value, (Json{{"server", "b"}}));
    EXPECT_EQ(items[1].traffic.server, "api");
    EXPECT_EQ(items[1].traffic.expect, (Json{{"method", "POST"}}));
}

// A lab server definition is the workspace's server record; the check at load reads it unfilled.
TEST(AcademyCatalogue, ChecksLabServersAsWorkspaceServerRecords) {
    const std::string step(kCourseStep);
    struct Case {
        std::string_view server;  // the definition of the lab's one server "api", as YAML flow
        std::string_view error;   // the reader's part of the message; "" passes
    };
    const Case cases[] = {
        {"{name: n, kind: http}", ""},
        {"{name: n, kind: websocket, websocket: {}}", ""},
        {"{name: n, websocket: }", "invalid type: null, expected struct WsServerConfig"},
        {"{name: n, websocket: {schedule: [{message: hi}]}}", "missing field `everyMs`"},
        {"{name: n, socketio: {schedule: [{event: e}]}}", "missing field `everyMs`"},
        {"{name: n, websocket: {rules: [{reply: r, close: 4001}, {reply: r, close: null}]}}", ""},
        {"{name: n, websocket: {rules: [{reply: r, close: 70000}]}}", "invalid value: integer `70000`, expected u16"},
        {"{name: n, websocket: {rules: [{reply: r, close: -1}]}}", "invalid value: integer `-1`, expected u16"},
        {"{name: n, socketio: {greetingArgs: {a: 1}}}", "invalid type: map, expected a string"},
        {"{name: n, http: {routes: [{status: 201, faultPercent: 255}]}}", ""},
        {"{name: n, http: {routes: [{status: 70000}]}}", "invalid value: integer `70000`, expected u16"},
        {"{name: n, http: {routes: [{status: 2.5}]}}", "invalid type: floating point `2.5`, expected u16"},
        {"{name: n, http: {routes: [{faultPercent: 256}]}}", "invalid value: integer `256`, expected u8"},
        {"{name: n, http: {routes: [{delayMs: null}]}}", "invalid type: null, expected u64"},
        {"{name: n, http: {routes: [{sequence: [{delayMs: null}]}]}}", ""},
        {"{name: n, http: {routes: [{headers: {content-type: x}}]}}", "invalid type: map, expected a sequence"},
        {"{name: n, http: {routes: [{headers: [{key: a, value: '1'}]}]}}", ""},
        {"{name: n, http: {routes: [{headers: [{key: a, value: 1}]}]}}",
         "invalid type: integer `1`, expected a string"},
        {"{name: n, dns: {records: [{name: a, type: A, value: 1.2.3.4}]}}", ""},
        {"{name: n, dns: {records: [{name: a, ttl: 1.5}]}}", "invalid type: floating point `1.5`, expected u32"},
        {"{name: n, dns: {records: [{name: a, ttl: '60'}]}}", "invalid type: string \"60\", expected u32"},
        {"{name: n, http: {routes: [{status: -1}]}}", "invalid value: integer `-1`, expected u16"},
        {"{name: n, port: 65535, seq: 4294967295}", ""},
        {"{name: n, seq: 4294967296}", "invalid value: integer `4294967296`, expected u32"},
        {"{name: n, socket: {lengthBytes: 255}}", ""},
        {"{name: n, socket: {lengthBytes: 256}}", "invalid value: integer `256`, expected u8"},
        {"{name: n, dns: {records: [{ttl: 4294967295}]}}", ""},
        {"{name: n, dns: {records: [{ttl: 4294967296}]}}", "invalid value: integer `4294967296`, expected u32"},
        {"{name: n, proxy: {bytesPerSecond: 18446744073709551615, dropAfterBytes: 0}}", ""},
        {"{name: n, proxy: {dropAfterMs: -1}}", "invalid value: integer `-1`, expected u64"},
        {"{name: n, sse: {intervalMs: 1e3}}", "invalid type: floating point `1000.0`, expected u64"},
        {"{name: n, sse: {retryMs: '5'}}", "invalid type: string \"5\", expected u64"},
        {"{name: n, sse: {events: [{id: 1}]}}", "invalid type: integer `1`, expected a string"},
        {"{name: n, sse: {events: null}}", "invalid type: null, expected a sequence"},
        {"{name: n, tls: }", "invalid type: null, expected struct ServerTls"},
        {"{name: n, tls: true}", "invalid type: boolean `true`, expected struct ServerTls"},
        {"{name: n, kind: {tcp: null}, socket: {framing: {line: null}, lineEnding: crLf}}", ""},
        {"{name: n, socket: {lineEnding: crlf}}", "unknown variant `crlf`, expected one of `none`, `lf`, `crLf`"},
        {"{name: n, kind: {tcp: null, udp: null}}", "invalid value: map, expected map with a single key"},
        {"{name: n, kind: 5}", "invalid type: integer `5`, expected string or map"},
        {"{name: n, websocket: {schedule: [[hi]]}}",
         "invalid length 1, expected struct ScheduledMessage with 3 elements"},
        {"{name: n, websocket: {schedule: [[hi, 100]]}}", ""},
        {"{name: n, socketio: {schedule: [[e, '[]', /]]}}",
         "invalid length 3, expected struct SocketIoScheduled with 5 elements"},
        {"{name: n, http: {routes: [[r, GET, /, 200, [], '', 0, [], [], '', '', none, 100, [], false, true, x]]}}",
         "invalid length 17, expected fewer elements in array"},
        {"{name: n, socketio: {rules: [{event: e, ack: '[1]'}]}, websocket: {rules: [{reply: r}]}}", ""},
        {"{name: true}", "invalid type: boolean `true`, expected a string"},
        {"[n, http]", ""},
        {"'api'", "invalid type: string \"api\", expected struct Server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        auto course = load({{"a/unit.yaml", unit_file("a", "ba")},
                            {"a/1.md", lesson("one", lab(fmt::format("{{api: {}}}", c.server), step))}});
        const std::string want = c.error.empty() ? "" : fmt::format("lesson 'one': server 'api': {}", c.error);
        EXPECT_EQ(course ? std::string() : course.error(), want);
    }
}

}  // namespace
}  // namespace tavrel::academy
