#include "core/version.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavrel {
namespace {

// Every text that carries the version comes from the one generated from the project's version: the
// parsed parts the window shell reports, and the User-Agent of requests.
TEST(Version, TheTextsAgreeWithTheProjectVersion) {
    const std::string text = version;
    EXPECT_EQ(text, std::to_string(version_major) + "." + std::to_string(version_minor) + "." +
                        std::to_string(version_patch));
    EXPECT_EQ(std::string(user_agent), "Tavrel/" + text);
}

}  // namespace
}  // namespace tavrel
