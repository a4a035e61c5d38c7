#include "workspace/render/query_param.hpp"

#include <gtest/gtest.h>

#include "core/url/url.hpp"

namespace tavrel::workspace::render {
namespace {

TEST(UrlWithQueryParam, AppendsBeforeTheFragmentInTheSentForm) {
    struct Case {
        std::string_view url, name, value, want;
    };
    constexpr Case cases[] = {
        {"https://api.test/x", "key", "v", "https://api.test/x?key=v"},
        {"https://api.test/x?a=1", "key", "v", "https://api.test/x?a=1&key=v"},
        {"https://api.test/x?", "key", "v", "https://api.test/x?key=v"},
        {"https://api.test/x?a=1&", "key", "v", "https://api.test/x?a=1&key=v"},
        {"https://api.test/x#top?", "key", "v", "https://api.test/x?key=v#top?"},
        {"https://api.test/x", "api key", "a b&c=d", "https://api.test/x?api+key=a+b%26c%3Dd"},
        {"https://api.test/x", "k", "caf\xC3\xA9/+", "https://api.test/x?k=caf%C3%A9%2F%2B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto out = url_with_query_param(c.url, c.name, c.value);
        EXPECT_EQ(out, c.want);
        // The URL layer sends exactly this text.
        auto parsed = url::parse(out);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->href(), out);
    }
}

}  // namespace
}  // namespace tavrel::workspace::render
