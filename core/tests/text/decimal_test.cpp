#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "core/json/text_reader.hpp"
#include "core/text/decimal.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::core::text {
namespace {

// The numeric locale of the process switched to one whose decimal mark is a comma, as the
// desktop's toolkit does for a user in Germany, and back to "C" at the end.
class CommaLocale : public ::testing::Test {
protected:
    void SetUp() override {
        const auto name = "de_DE.UTF-8";
        const auto built = fmt::format("localedef -i de_DE -f UTF-8 '{}' >/dev/null 2>&1", (dir_.path / name).string());
        if (std::system(built.c_str()) != 0) GTEST_SKIP() << "localedef cannot build a comma locale here";
        ::setenv("LOCPATH", dir_.path.c_str(), 1);
        if (!::setlocale(LC_NUMERIC, name)) GTEST_SKIP() << "the built locale does not load";
        ASSERT_EQ(std::strtod("1.5", nullptr), 1.0) << "the plain reader stops at the point under this locale";
    }
    void TearDown() override {
        ::setlocale(LC_NUMERIC, "C");
        ::unsetenv("LOCPATH");
    }
    testsupport::TempDir dir_{"tavrel-locale"};
};

TEST_F(CommaLocale, NumbersPastADoubleReadAsUnderTheCLocale) {
    EXPECT_EQ(strtod_c("1.5e400"), HUGE_VAL);
    EXPECT_EQ(strtod_c("-1.5e400"), -HUGE_VAL);
    EXPECT_EQ(strtod_c("1.5e-400"), 0.0);
    EXPECT_EQ(strtod_c("2.5e-320"), std::strtod("25e-321", nullptr));  // a subnormal, not 2

    auto huge = json::parse_json("1.5e400");
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().text(), "number out of range at line 1 column 7");
    auto tiny = json::parse_json("[1.5e-400]");
    ASSERT_TRUE(tiny.has_value()) << tiny.error().text();
    EXPECT_EQ((*tiny)[0].get<double>(), 0.0);
}

}  // namespace
}  // namespace tavrel::core::text
