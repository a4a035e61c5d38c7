#include "formats/check/check.hpp"

#include <gtest/gtest.h>

#include "core/json/text_reader.hpp"

namespace tavrel::formats::check {
namespace {

TEST(ValueContains, ByTheShapeOfTheActualValue) {
    struct C {
        const char* actual;
        const char* expected;
        bool want;
    };
    const C cases[] = {
        {R"([1,"2",3])", "2", true},  {R"([1,"2",3])", R"("3")", true},
        {R"([1,"2",3])", "4", false}, {"[]", R"("")", false},
        {R"("abc")", R"("b")", true}, {R"("abc")", R"("")", true},
        {"1234", "23", true},         {"null", R"("")", true},
        {"null", R"("n")", false},    {R"({"id":7})", R"("id")", true},
        {R"({"id":7})", "7", false},  {"true", R"("ru")", true},
        {R"([" 2 "])", "2.0", true},  {R"(["x"])", R"("X")", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(value_contains(*json::parse_json(c.actual), *json::parse_json(c.expected)), c.want)
            << c.actual << " contains " << c.expected;
}

}  // namespace
}  // namespace tavrel::formats::check
