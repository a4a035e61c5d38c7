// The written form of workspace files: how each text is quoted, the shared field writers, and
// records written from their field tables that read back and write again byte for byte.
#include <gtest/gtest.h>

#include <cmath>

#include "workspace/tests/yaml/sample_records.hpp"
#include "workspace/yaml/read.hpp"
#include "workspace/yaml/record_writer.hpp"

namespace tavrel::workspace::yaml {
namespace {

using testing::SampleRequest;

std::string written(std::string_view text) {
    YamlWriter w;
    EXPECT_TRUE(w.begin_map());
    EXPECT_TRUE(w.field_str("v", text));
    EXPECT_TRUE(w.end_map());
    auto out = w.finish();
    return out ? *out : "<error: " + out.error().message + ">";
}

struct StyleCase {
    std::string_view text;
    std::string_view file;
};

// clang-format off
constexpr StyleCase kStyles[] = {
    {"plain words", "v: plain words\n"},
    {"", "v: ''\n"}, {"123", "v: '123'\n"}, {"-1.5", "v: '-1.5'\n"}, {"0x1F", "v: '0x1F'\n"}, {".inf", "v: '.inf'\n"},
    {"true", "v: 'true'\n"}, {"FALSE", "v: 'FALSE'\n"}, {"null", "v: 'null'\n"}, {"~", "v: '~'\n"},
    {"0123", "v: '0123'\n"}, {"yes", "v: yes\n"}, {"off", "v: off\n"}, {"nULL", "v: nULL\n"},
    {"{x}", "v: '{x}'\n"}, {"*x", "v: '*x'\n"}, {"&x", "v: '&x'\n"}, {"!x", "v: '!x'\n"}, {">", "v: '>'\n"},
    {"|", "v: '|'\n"}, {"[a]", "v: '[a]'\n"}, {"%x", "v: '%x'\n"}, {"#x", "v: '#x'\n"}, {"- x", "v: '- x'\n"},
    {"a: b", "v: 'a: b'\n"}, {"a #b", "v: 'a #b'\n"}, {"http://h/p#frag", "v: http://h/p#frag\n"},
    {" lead", "v: ' lead'\n"}, {"trail ", "v: 'trail '\n"}, {"'q", "v: '''q'\n"}, {"it's", "v: it's\n"},
    {"é ü 中", "v: é ü 中\n"},
    {"one\ntwo", "v: |-\n  one\n  two\n"}, {"one\ntwo\n", "v: |\n  one\n  two\n"},
    {"one\n\n", "v: |+\n  one\n\n...\n"}, {" lead\nx", "v: |2-\n   lead\n  x\n"},
    {"a\rb", "v: \"a\\rb\"\n"}, {"a\tb", "v: \"a\\tb\"\n"}, {"a\x01", "v: \"a\\x01\"\n"},
    {"hi \xF0\x9F\x98\x80", "v: \"hi \\U0001F600\"\n"}, {"\xEF\xBB\xBFx", "v: \"\\uFEFFx\"\n"},
    {"a \nb", "v: \"a \\nb\"\n"}, {"a\nb ", "v: \"a\\nb \"\n"}, {"tab\tand\nbreak", "v: \"tab\\tand\\nbreak\"\n"},
};
// clang-format on

struct Doc {
    std::string v;
    static constexpr std::string_view record_name = "Doc";
    static constexpr auto fields() { return std::tuple{rec::field("v", &Doc::v)}; }
};

TEST(YamlWriter, EachTextIsWrittenInAFormThatReadsBackAsText) {
    for (const auto& c : kStyles) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(written(c.text), c.file);
        auto back = from_yaml_text<Doc>(c.file);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(back->v, c.text);
    }
}

TEST(YamlWriter, FieldWritersAndValues) {
    YamlWriter w;
    ASSERT_TRUE(w.begin_map());
    ASSERT_TRUE(w.field_u32("seq", 7));
    ASSERT_TRUE(w.field_u64("max", 18446744073709551615u));
    ASSERT_TRUE(w.field_bool("on", false));
    ASSERT_TRUE(w.field_port(8080));
    const std::vector<std::string> tags{"a", "5"};
    ASSERT_TRUE(w.string_list("tags", tags));
    ASSERT_TRUE(w.string_list("none", {}));
    for (double v : {95.0, 1e-7, 0.25, 1e20, double(INFINITY), double(-INFINITY), double(NAN)}) {
        ASSERT_TRUE(w.key("f"));
        ASSERT_TRUE(w.real(v));
    }
    ASSERT_TRUE(w.key("nested"));
    ASSERT_TRUE(w.json(Json::parse(R"({"a": [1, -2, {"b": null, "c": "x"}], "d": {}, "e": null})")));
    ASSERT_TRUE(w.end_map());
    auto out = w.finish();
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out,
              "seq: 7\nmax: 18446744073709551615\non: false\nport: 8080\ntags:\n- a\n- '5'\nnone: []\n"
              "f: 95.0\nf: 1e-7\nf: 0.25\nf: 1e20\nf: .inf\nf: -.inf\nf: .nan\n"
              "nested:\n  a:\n  - 1\n  - -2\n  - c: x\n  d: {}\n");
}

TEST(YamlWriter, TheFirstErrorStaysAndNoTextComesOut) {
    YamlWriter w;
    ASSERT_TRUE(w.begin_map());
    auto bad = w.field_str("v", "\xff");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "a text is not valid UTF-8");
    EXPECT_FALSE(w.end_map());
    auto out = w.finish();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, "a text is not valid UTF-8");
}

struct SampleEnv {
    std::string name;
    std::vector<KeyValue> variables;  // written even when empty
    static constexpr std::string_view record_name = "Environment";
    static constexpr auto fields() {
        return std::tuple{rec::required("name", &SampleEnv::name), rec::field("variables", &SampleEnv::variables)};
    }
};

template <class T>
void expect_round_trip(std::string_view file) {
    SCOPED_TRACE(file);
    auto rec = from_yaml_text<T>(file);
    ASSERT_TRUE(rec) << rec.error().text();
    auto again = to_yaml_text(*rec);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, file);
}

constexpr std::string_view kFullRequest = R"(name: Get items
kind: grpc
seq: 3
method: POST
url: https://api.example.test/v1/items?x=1#frag
headers:
- key: Accept
  value: application/json
- key: X-Off
  value: ''
  enabled: false
  description: 'turned off: for now'
settings:
  timeoutMs: 5000
  followRedirects: false
  httpVersion: http2
  repeat:
    condition: status == 200
    intervalMs: 1000
    timeoutMs: 30000
scripts:
  preRequest: |
    tv.log('a');
    tv.log("b");
docs: '123'
note: ''
tags:
- a
- 'true'
ratio: 95.0
openapi:
  operation: listItems
examples:
- name: ok
  status: 200
  body: |-
    {"a": 1,
     "b": 2}
- name: missing
  status: 404
  headers:
  - key: X-Trace
    value: "\U0001F600"
)";

TEST(YamlWriter, RecordsWriteBackByteForByte) {
    expect_round_trip<SampleRequest>(kFullRequest);
    expect_round_trip<SampleRequest>("name: a\nmethod: GET\nurl: ''\n");
    expect_round_trip<SampleEnv>("name: dev\nvariables: []\n");
    expect_round_trip<SampleEnv>("name: dev\nvariables:\n- key: token\n  value: x\n  enabled: false\n");
}

TEST(YamlWriter, OtherFormsOfTheSameRecordWriteTheOneForm) {
    auto rec = from_yaml_text<SampleRequest>(
        "{name: 'a', method: \"GET\", url: '', settings: {}, note: ~, tags: [], x: 1, scripts: {preRequest: ''}}");
    ASSERT_TRUE(rec) << rec.error().text();
    EXPECT_EQ(to_yaml_text(*rec), "name: a\nmethod: GET\nurl: ''\n");
}

}  // namespace
}  // namespace tavrel::workspace::yaml
