#include "api/params/academy.hpp"

#include <gtest/gtest.h>

#include "api/params/academy_progress.hpp"
#include "api/params/read_params.hpp"
#include "api/tests/params/read_outcome.hpp"

namespace tavrel::api::params {
namespace academy_params {
namespace {

using Case = testing::ReadCase;
template <class T>
std::string outcome(std::string_view params) {
    return testing::read_outcome<T>(params);
}

TEST(AcademyParams, ReadEachRecordOrNameTheFault) {
    const auto id = &outcome<AcademyIdParam>;
    const auto step = &outcome<StepParam>;
    const auto answer = &outcome<AcademyAnswerParams>;
    const auto quiz = &outcome<QuizParams>;
    const auto test_out = &outcome<TestOutSubmitParams>;
    const auto cert = &outcome<SaveCertificateParams>;
    const auto progress = &outcome<AcademyProgressParams>;
    const Case cases[] = {
        {R"({"id": "first-request"})", id, "ok"},
        {R"(["first-request"])", id, "ok"},
        {"null", id, "missing field `id`"},
        {"{}", id, "missing field `id`"},
        {"[]", id, "invalid length 0, expected struct Id with 1 element"},
        {"5", id, "invalid type: integer `5`, expected struct Id"},
        {R"({"step": 2, "other": 1})", step, "ok"},
        {"{}", step, "missing field `step`"},
        {R"({"step": -1})", step, "invalid value: integer `-1`, expected usize"},
        {R"({"step": 1.5})", step, "invalid type: floating point `1.5`, expected usize"},
        {R"({"step": 2.0})", step, "invalid type: floating point `2.0`, expected usize"},
        {R"({"step": "2"})", step, "invalid type: string \"2\", expected usize"},
        {R"({"step": 0, "value": "42"})", answer, "ok"},
        {R"([0, "42"])", answer, "ok"},
        {"null", answer, "missing field `step`"},
        {R"({"step": 0})", answer, "missing field `value`"},
        {R"({"id": "l", "answers": [0, null, 2]})", quiz, "ok"},
        {"{}", quiz, "missing field `id`"},
        {R"({"id": "l", "answers": {}})", quiz, "invalid type: map, expected a sequence"},
        {R"({"id": "l", "answers": [-1]})", quiz, "invalid value: integer `-1`, expected usize"},
        {R"({"id": "l", "answers": [1.0]})", quiz, "invalid type: floating point `1.0`, expected usize"},
        {R"({"id": "l", "answers": ["1"]})", quiz, "invalid type: string \"1\", expected usize"},
        {R"({"id": "u", "answers": [["l:0", 1], ["l:1", 0]]})", test_out, "ok"},
        {"null", test_out, "missing field `id`"},
        {R"({"id": "u", "answers": 5})", test_out, "invalid type: integer `5`, expected a sequence"},
        {R"({"id": "u", "answers": ["l:0"]})", test_out, "invalid type: string \"l:0\", expected a tuple of size 2"},
        {R"({"id": "u", "answers": [{"l:0": 1}]})", test_out, "invalid type: map, expected a tuple of size 2"},
        {R"({"id": "l", "answers": []})", quiz, "ok"},
        {R"({"id": "u", "answers": [["l:0"]]})", test_out, "invalid length 1, expected a tuple of size 2"},
        {R"({"id": "u", "answers": [["l:0", 1, 2]]})", test_out, "invalid length 3, expected fewer elements in array"},
        {R"({"id": "u", "answers": [[0, 1]]})", test_out, "invalid type: integer `0`, expected a string"},
        {R"({"id": "u", "answers": [["l:0", -1]]})", test_out, "invalid value: integer `-1`, expected usize"},
        {R"({"path": "/tmp/c.png", "png": "iVBORw0K"})", cert, "ok"},
        {"{}", cert, "missing field `path`"},
        {R"({"path": "/tmp/c.png"})", cert, "missing field `png`"},
        {"null", progress, "ok"},
        {"{}", progress, "ok"},
        {R"({"utcOffsetMinutes": null, "other": 1})", progress, "ok"},
        {R"({"utcOffsetMinutes": -840})", progress, "ok"},
        {"[60]", progress, "ok"},
        {"[]", progress, "invalid length 0, expected struct P with 1 element"},
        {R"({"utcOffsetMinutes": "60"})", progress, "invalid type: string \"60\", expected i32"},
        {R"({"utcOffsetMinutes": 1.5})", progress, "invalid type: floating point `1.5`, expected i32"},
        {R"({"utcOffsetMinutes": 2147483647})", progress, "ok"},
        {R"({"utcOffsetMinutes": 2147483648})", progress, "invalid value: integer `2147483648`, expected i32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(c.read(c.params), c.expect);
    }
}

TEST(AcademyParams, KeepTheValuesInOrder) {
    auto quiz = read_params<QuizParams>(Json::parse(R"({"answers": [2, null], "id": "l"})"));
    ASSERT_TRUE(quiz);
    EXPECT_EQ(quiz->answers, (std::vector<std::optional<std::uint64_t>>{2, std::nullopt}));
    auto test_out = read_params<TestOutSubmitParams>(Json::parse(R"(["u", [["a:1", 3]]])"));
    ASSERT_TRUE(test_out);
    EXPECT_EQ(test_out->answers.at(0), (std::pair<std::string, std::uint64_t>{"a:1", 3}));
}

}  // namespace
}  // namespace academy_params
}  // namespace tavrel::api::params
