// The YAML road of the lesson files types scalars as the YAML readers of Python do, wherever
// YAML 1.1 (PyYAML) and YAML 1.2 (ruamel.yaml) agree with each other.
#include <gtest/gtest.h>

#include "academy/catalogue.hpp"
#include "academy/tests/peers.hpp"
#include "academy/tests/yaml_value.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::academy {

std::span<const CourseFile> fixture_course_basic();

namespace {

constexpr std::string_view kScalars = R"(int: 42
double_quoted: "42"
single_quoted: '42'
float: 4.5
half: .5
exp: 1e3
signed: +12
minus_zero: -0
hex: 0x1F
octal: 017
bool: true
Bool: True
BOOL: TRUE
bool_quoted: "true"
yes_word: yes
null_word: null
Null_word: Null
tilde: ~
empty:
date: 2024-01-01
placeholder: "{{secret.word}}"
inf: .inf
anchor: &shared {x: 1, y: [a, 'b', 2]}
alias: *shared
block: |
  two
  lines
folded: >
  one
  line
)";

// Left out of the table: "1_000", which both Python readers take as a number, while the YAML 1.2
// core schema (and so the lesson files) reads it as text.

// The value as both Python readers give it where they agree; {"$skip": true} where they do not,
// or where the value has no JSON form (dates, infinities).
constexpr std::string_view kAgreed = R"(import json, math, sys, yaml
from ruamel.yaml import YAML
text = open(sys.argv[1], encoding='utf-8').read()
a = yaml.safe_load(text)
b = YAML(typ='safe', pure=True).load(text)
SKIP = {'$skip': True}
def agreed(x, y):
    if isinstance(x, dict) and isinstance(y, dict):
        if list(x.keys()) != list(y.keys()): return SKIP
        return {str(k): agreed(x[k], y[k]) for k in x}
    if isinstance(x, list) and isinstance(y, list):
        if len(x) != len(y): return SKIP
        return [agreed(p, q) for p, q in zip(x, y)]
    if type(x) is not type(y) or x != y: return SKIP
    if x is None or isinstance(x, (bool, int, str)): return x
    if isinstance(x, float) and math.isfinite(x): return x
    return SKIP
sys.stdout.write(json.dumps(agreed(a, b)))
)";

// Every value of `ours` agrees with `agreed`, except where that is marked skipped.
void expect_agrees(const Json& ours, const Json& agreed, const std::string& at) {
    if (agreed.is_object() && agreed.contains("$skip")) return;
    if (agreed.is_object()) {
        ASSERT_TRUE(ours.is_object()) << at;
        ASSERT_EQ(ours.size(), agreed.size()) << at;
        for (const auto& [k, v] : agreed.items()) {
            ASSERT_TRUE(ours.contains(k)) << at << "." << k;
            expect_agrees(ours.at(k), v, at + "." + k);
        }
        return;
    }
    if (agreed.is_array()) {
        ASSERT_TRUE(ours.is_array()) << at;
        ASSERT_EQ(ours.size(), agreed.size()) << at;
        for (std::size_t i = 0; i < agreed.size(); ++i) expect_agrees(ours[i], agreed[i], at + "." + std::to_string(i));
        return;
    }
    EXPECT_EQ(std::string(ours.type_name()),
              agreed.is_number() && ours.is_number() ? ours.type_name() : agreed.type_name())
        << at;
    if (agreed.is_number_float() || ours.is_number_float())
        EXPECT_DOUBLE_EQ(ours.get<double>(), agreed.get<double>()) << at;
    else EXPECT_EQ(ours, agreed) << at;
}

TEST(AcademyYamlTyping, ScalarsAnchorsAndAliasesAgreeWithPythonsReaders) {
    if (testing::run("/usr/bin/python3 -c 'import yaml, ruamel.yaml'").status != 0)
        GTEST_SKIP() << "PyYAML or ruamel.yaml missing";
    testsupport::TempDir dir("academy-yaml");
    const auto script = dir.path / "agreed.py";
    testing::write_file(script, kAgreed);
    std::vector<std::pair<std::string, std::string>> texts = {{"scalars", std::string(kScalars)}};
    for (const auto& f : fixture_course_basic())
        if (auto split = split_front_matter(f.text)) texts.emplace_back(f.path, std::string(split->yaml));
    ASSERT_GE(texts.size(), 4u);
    for (const auto& [name, text] : texts) {
        SCOPED_TRACE(name);
        const auto file = dir.path / "input.yaml";
        testing::write_file(file, text);
        const auto out = testing::run("/usr/bin/python3 " + testing::quoted(script) + " " + testing::quoted(file));
        ASSERT_EQ(out.status, 0);
        const Json agreed = Json::parse(out.text);
        expect_agrees(testing::yaml(text), agreed, "");
    }
}

}  // namespace
}  // namespace tavrel::academy
