// A worker keeps one global with the script API loaded and puts it back after every run: nothing a
// script sets may reach the next run on the same worker. Each case runs a script that changes what
// it can (globals, built-in prototypes and functions, the script API's own objects, timers, promise
// jobs, the console, what a regular expression matched, a global `let`), then a script that prints
// a fingerprint of its world, which must equal the one a clean worker prints.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "script/run.hpp"
#include "script/tests/workers.hpp"

namespace tavrel::script {
namespace {

using namespace std::chrono_literals;

// A limit no other test uses, so that every run here goes to one worker of its own.
constexpr std::uint64_t warm_limit = default_memory_limit + (std::uint64_t{1} << 20);

ScriptInput input() {
    ScriptInput in;
    in.kind = ScriptKind::prerequest;
    in.info.request_name = "Warm";
    in.info.iteration_count = 1;
    in.request.url = "http://127.0.0.1/";
    in.request.method = "GET";
    return in;
}

ScriptOutcome run(std::string_view source, std::chrono::milliseconds time = 2000ms) {
    return run_script(source, input(), {warm_limit, time}, nullptr);
}

// What a script can see of the built-ins and the globals, as one console line.
constexpr std::string_view fingerprint = R"JS(
var iter = Object.getPrototypeOf([][Symbol.iterator]());
var seen = {
  global: Reflect.ownKeys(globalThis).map(String).join(),
  object: Reflect.ownKeys(Object.prototype).map(String).join(),
  array: Reflect.ownKeys(Array.prototype).map(String).join(),
  fn: Reflect.ownKeys(Function.prototype).map(String).join(),
  math: Object.getOwnPropertyNames(Math).join(),
  push: Reflect.ownKeys(Array.prototype.push).map(String).join(),
  iter: Reflect.ownKeys(iter).map(String).join() + typeof iter.next,
  protos: [Object.getPrototypeOf(Math) === Object.prototype, Object.isExtensible(Object.prototype),
           Object.isFrozen(Array.prototype), Array.prototype.length, [].length],
  calls: [(function () { return 1; }).call(null), [1, 2].map(function (x) { return x * 2; }).join(),
          Math.max(1, 2), " a ".trim(), JSON.stringify({a: 1}), String(Object.prototype.toString.call([]))],
  regexp: [RegExp.$1, RegExp.lastMatch, RegExp.input],
  lexical: (0, eval)("typeof lexicalLeak") + (0, eval)("typeof evalVar") + typeof stuck + typeof leaked,
  api: [typeof pm.leak, typeof console.extra, typeof pm.expect, pm.environment.get("a"), pm.variables.get("b")],
};
try { pm.expect(1).to.equal(2); } catch (e) { seen.assertion = [e.leak, Object.getPrototypeOf(e).leak, e.name]; }
seen.lodash = typeof require("lodash").leak;
console.log(JSON.stringify(seen));
)JS";

struct Leak {
    const char* what;
    const char* source;
    std::chrono::milliseconds time = 2000ms;
};

const Leak leaks[] = {
    {"globals", "globalThis.leaked = 'x'; leakedImplicit = 1; (0, eval)('var evalVar = 1; function evalFn() {}');"},
    {"prototypes",
     "Array.prototype.leak = 1; Object.prototype.leak2 = 2; Array.prototype[Symbol.for('leak')] = 3;"
     "Array.prototype.push.tag = 's'; Array.prototype.push(5); Math.max = function () { return 42; };"
     "String.prototype.trim = function () { return 'hacked'; }; Object.setPrototypeOf(Math, null);"
     "Object.getPrototypeOf([][Symbol.iterator]()).extra = 1;"},
    {"removed built-ins", "delete Array.prototype.map; delete globalThis.JSON; delete Object.prototype.toString;"},
    {"a built-in deleted and put back", "var m = Math.max; delete Math.max; Math.max = m;"},
    {"hijacked calls",
     "Function.prototype.call = function () { return 'hijacked'; };"
     "Object.getPrototypeOf([][Symbol.iterator]()).next = function () { return {done: true}; };"},
    {"the script API",
     "pm.leak = 1; console.extra = 1; console.log = function () {}; pm.environment.set('a', '1');"
     "pm.variables.set('b', '2'); require('lodash').leak = 1;"
     "try { pm.expect(1).to.equal(2); } catch (e) { Object.getPrototypeOf(e).leak = 1; }"},
    {"what cannot be put back",
     "Object.defineProperty(globalThis, 'stuck', {value: 1}); Object.freeze(Array.prototype);"
     "Object.preventExtensions(Object.prototype);"},
    {"a global let", "(0, eval)('let lexicalLeak = 1; const c2 = 2; class K {}');"},
    {"what a regular expression matched", "/(s3cr3t)/.exec('my s3cr3t');"},
    // A timer due after the limit and promise jobs that never end: the run stops at its limit.
    {"timers and jobs",
     "setTimeout(function () { console.log('late timer'); }, 60000);"
     "setInterval(function () { console.log('interval'); }, 1);"
     "Promise.resolve().then(function loop() { return Promise.resolve().then(loop); });",
     300ms},
};

TEST(ScriptWarmGlobal, NothingARunSetsReachesTheNextRun) {
    const auto before = testing::workers();
    const auto clean = run(fingerprint);
    ASSERT_FALSE(clean.error) << *clean.error;
    ASSERT_EQ(clean.console.size(), 1u);
    const auto& expected = clean.console[0].message;
    EXPECT_NE(expected.find(R"("lexical":"undefinedundefinedundefinedundefined")"), std::string::npos) << expected;

    for (const auto& leak : leaks) {
        SCOPED_TRACE(leak.what);
        (void)run(leak.source, leak.time);
        const auto after = run(fingerprint);
        EXPECT_FALSE(after.error) << *after.error;
        ASSERT_EQ(after.console.size(), 1u) << after.console.front().message;
        EXPECT_EQ(after.console[0].message, expected);
        EXPECT_TRUE(after.tests.empty());
        EXPECT_TRUE(after.variables.empty());
    }

    // Every run went to the one worker of this limit: the leaks met the same engine.
    std::set<pid_t> started;
    for (auto pid : testing::workers())
        if (std::find(before.begin(), before.end(), pid) == before.end()) started.insert(pid);
    EXPECT_EQ(started.size(), 1u);
}

// A run that throws the global away (here: a non-configurable global) leaves a worker that still
// runs scripts as before, with its limits.
TEST(ScriptWarmGlobal, AGlobalThrownAwayIsBuiltAgain) {
    for (int i = 0; i < 3; ++i) {
        (void)run("Object.defineProperty(globalThis, 'stuck' + " + std::to_string(i) + ", {value: 1});");
        auto out = run("pm.test('fresh', function () { pm.expect(typeof stuck0).to.equal('undefined'); });");
        EXPECT_FALSE(out.error) << *out.error;
        ASSERT_EQ(out.tests.size(), 1u);
        EXPECT_TRUE(out.tests[0].passed) << out.tests[0].error.value_or("");
    }
    auto looping = run("while (true) {}", 200ms);
    ASSERT_TRUE(looping.error);
    EXPECT_EQ(*looping.error, "The script took longer than 0.2 s and was stopped");
}

}  // namespace
}  // namespace tavrel::script
