#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/update/build_config.hpp"

namespace tavrel::app::update {
namespace {

// The part of an address after its scheme and host.
std::string_view path_of(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    const auto slash = url.find('/', scheme_end + 3);
    return slash == std::string_view::npos ? std::string_view{} : url.substr(slash);
}

// The first built-in source is the latest release's manifest in the project's repository: the host
// is the build's, the path is fixed (letter case included) and the address is an https one.
TEST(BuiltinSources, TheFirstIsTheLatestReleasesManifestOverHttps) {
    const std::string& manifest = builtin_sources.front().manifest;
    EXPECT_TRUE(manifest.starts_with("https://")) << manifest;
    EXPECT_EQ(path_of(manifest), "/Pendlewick/tavrel/releases/latest/download/latest.json");
    EXPECT_EQ(path_of(builtin_sources.front().package_base), "/Pendlewick/tavrel/releases/download/");
    EXPECT_EQ(path_of(download_page), "/Pendlewick/tavrel/releases");
}

}  // namespace
}  // namespace tavrel::app::update
