// The built-in libraries through require, the lazy globals and the words that use them.
#include <gtest/gtest.h>

#include "script/run.hpp"

namespace tavrel::script {
namespace {

using namespace std::chrono_literals;

ScriptOutcome run(std::string_view source) {
    ScriptInput in;
    in.kind = ScriptKind::test;
    in.request.url = "http://h/";
    in.request.method = "GET";
    in.response = ScriptResponse{};
    in.response->code = 200;
    in.response->body = R"({"a":1})";
    return run_script(source, in, {default_memory_limit, 10s}, nullptr);
}

std::vector<std::string> lines(const ScriptOutcome& out) {
    std::vector<std::string> m;
    for (const auto& c : out.console) m.push_back(c.message);
    return m;
}

TEST(ScriptLibraries, EveryLibraryLoads) {
    auto out = run(R"(
        var failed = [];
        ['ajv', 'ajv-formats', 'ajv/dist/2019', 'ajv/dist/2020', 'assert', 'buffer', 'chai', 'cheerio', 'crypto-js',
         'csv-parse/lib/sync', 'csv-parse/sync', 'events', 'handlebars', 'lodash', 'moment', 'path', 'querystring',
         'sugar', 'tv4', 'url', 'util', 'uuid', 'xml2js'].forEach(function (n) {
          try { require(n); } catch (e) { failed.push(n + ': ' + e.message); }
        });
        console.log(failed.join('; ') || 'all loaded');
        console.log(require('node:util') === require('util/'), require('util') === require('util/'));
        try { require('csv-parse/sync/'); } catch (e) { console.log(e.message.split('.')[0]); }
    )");
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(lines(out),
              (std::vector<std::string>{"all loaded", "true true", "Cannot find module 'csv-parse/sync/'"}));
}

TEST(ScriptLibraries, LibrariesWork) {
    auto out = run(R"(
        console.log(JSON.stringify(require('csv-parse/lib/sync')('a,b\n1,2', {columns: true})));
        console.log(JSON.stringify(xml2Json('<r><a x="1">t</a></r>')));
        try { xml2Json('<r>'); } catch (e) { console.log(e.message.split(' (')[0]); }
        console.log(CryptoJS.MD5('x').toString(), Buffer.from('hi').toString('base64'), require('moment').utc(0).format('YYYY'));
        console.log(cheerio.load('<p class="c">x</p>')('.c').text(), require('path').join('/a', '../b'), require('uuid').v4().length);
        var chai = require('chai'); try { chai.expect(1).to.equal(2); } catch (e) { console.log(e.message); }
        console.log(tv4.validate({a: 1}, {type: 'object'}), require('querystring').stringify({a: 'b c'}));
    )");
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(lines(out), (std::vector<std::string>{
                              R"([{"a":"1","b":"2"}])",
                              R"({"r":{"a":{"_":"t","$":{"x":"1"}}}})",
                              "xml2Json: the text is not valid XML",
                              "9dd4e461268c8034f5c8564e155c67a6 aGk= 1970",
                              "x /b 36",
                              "expected 1 to equal 2",
                              "true a=b%20c",
                          }));
}

TEST(ScriptLibraries, LodashAlsoSpeaksLodash3) {
    auto out = run(R"(
        console.log(JSON.stringify(_.pluck([{a: 1}, {a: 2}], 'a')), JSON.stringify(_.max([{n: 1}, {n: 5}], 'n')),
                    JSON.stringify([[1, 9], [3, 4]].map(_.max)));
        console.log(JSON.stringify(_.uniq([{a: 1}, {a: 1}, {a: 2}], true, 'a')), JSON.stringify(_.flatten([1, [2, [3]]], true)),
                    _ === require('lodash'), JSON.stringify(_.object([['a', 1]])), _.trunc('abcdefgh', 5));
    )");
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(lines(out),
              (std::vector<std::string>{R"([1,2] {"n":5} [9,4])", R"([{"a":1},{"a":2}] [1,2,3] true {"a":1} ab...)"}));
}

TEST(ScriptLibraries, SugarLoadsOnlyThroughTheNamesAScriptMentions) {
    auto used = run("console.log((56).ordinalize());");
    ASSERT_FALSE(used.error) << *used.error;
    EXPECT_EQ(lines(used), std::vector<std::string>{"56th"});
    auto own = run("String.prototype.has = function () { return 'mine'; }; console.log('x'.has('y'));");
    ASSERT_FALSE(own.error) << *own.error;
    EXPECT_EQ(lines(own), std::vector<std::string>{"mine"});
    // Setting a stubbed name on one array leaves every other array alone.
    auto one = run(R"(
        var a = [1], b = [2];
        a.first = 'mine';
        console.log(a.first, Object.prototype.hasOwnProperty.call(a, 'first'), typeof b.first, b.first());
    )");
    ASSERT_FALSE(one.error) << *one.error;
    EXPECT_EQ(lines(one), std::vector<std::string>{"mine true function 2"});
    // RegExp gets only SugarJS's class methods: lodash's `escape` leaves RegExp as it is.
    auto escape = run("console.log(_.escape('<a>'), typeof RegExp.escape, typeof RegExp.sugarRestore);");
    ASSERT_FALSE(escape.error) << *escape.error;
    EXPECT_EQ(lines(escape), std::vector<std::string>{"&lt;a&gt; undefined function"});
}

TEST(ScriptLibraries, SchemaChecksAndTheVisualizer) {
    auto out = run(R"(
        pm.test('valid', function () { pm.response.to.have.jsonSchema({type: 'object', required: ['a']}); });
        pm.test('invalid', function () { pm.response.to.have.jsonSchema({type: 'object', required: ['b']}); });
        pm.visualizer.set('<b>{{name}}</b>', {name: 'x'});
    )");
    ASSERT_FALSE(out.error) << *out.error;
    ASSERT_EQ(out.tests.size(), 2u);
    EXPECT_TRUE(out.tests[0].passed);
    EXPECT_EQ(out.tests[1].error,
              "expected data to satisfy schema but found following errors: \ndata must have required property 'b'");
    EXPECT_EQ(out.visualization, "<b>x</b>");
}

}  // namespace
}  // namespace tavrel::script
