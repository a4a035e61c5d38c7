// The manual proxy's password stays out of "settings.json": it goes to the secrets store and
// comes back into the URL the core uses after a restart.
#include <gtest/gtest.h>

#include "api/methods/settings_secret.hpp"
#include "api/tests/method_fixture.hpp"

namespace tavrel::api {
namespace {

using methods_testing::Fixture;

TEST(ProxyPassword, SplitsThePasswordOutOfTheUserPart) {
    struct Case {
        std::string url, without, password;
    };
    const Case cases[] = {
        {"http://user:pa%3Ass@proxy.test:3128", "http://user@proxy.test:3128", "pa%3Ass"},
        {"http://user:p:w@d@proxy.test:3128/", "http://user@proxy.test:3128/", "p:w@d"},
        {"http://:secret@proxy.test", "http://@proxy.test", "secret"},
        {"http://user@proxy.test:3128", "http://user@proxy.test:3128", ""},
        {"http://proxy.test:3128/?a=b:c@d", "http://proxy.test:3128/?a=b:c@d", ""},
        {"user:pw@proxy.test:8080", "user@proxy.test:8080", "pw"},
    };
    for (const auto& c : cases) {
        const auto parts = split_proxy_password(c.url);
        EXPECT_EQ(parts.without, c.without) << c.url;
        EXPECT_EQ(parts.password, c.password) << c.url;
    }
}

TEST(ProxyPassword, IsKeptInTheSecretsStoreAndComesBackAfterARestart) {
    Fixture f;
    const auto settings_file = f.dir / "data" / "settings.json";
    auto settings = f.ok("settings.get");
    settings["proxy"] = Json{{"mode", "manual"}, {"url", "http://alice:s3cr%40t@127.0.0.1:3128"}, {"bypass", ""}};
    ASSERT_TRUE(f.ok("settings.save", Json{{"settings", settings}}).is_null());

    EXPECT_EQ(f.slurp(settings_file).find("s3cr"), std::string::npos) << f.slurp(settings_file);
    EXPECT_NE(f.slurp(settings_file).find("http://alice@127.0.0.1:3128"), std::string::npos);
    EXPECT_EQ(f.slurp(f.dir / "data" / "secrets.json").find("s3cr"), std::string::npos);
    EXPECT_EQ(f.ok("settings.get")["proxy"]["url"], "http://alice:s3cr%40t@127.0.0.1:3128");

    f.api = f.make();
    EXPECT_EQ(f.ok("settings.get")["proxy"]["url"], "http://alice:s3cr%40t@127.0.0.1:3128");

    // Without a password (or without a manual proxy) nothing stays behind.
    settings["proxy"] = Json{{"mode", "manual"}, {"url", "http://alice@127.0.0.1:3128"}, {"bypass", ""}};
    ASSERT_TRUE(f.ok("settings.save", Json{{"settings", settings}}).is_null());
    f.api = f.make();
    EXPECT_EQ(f.ok("settings.get")["proxy"]["url"], "http://alice@127.0.0.1:3128");

    settings["proxy"] = Json{{"mode", "manual"}, {"url", "http://bob:pw@127.0.0.1:3128"}, {"bypass", ""}};
    ASSERT_TRUE(f.ok("settings.save", Json{{"settings", settings}}).is_null());
    settings["proxy"] = Json{{"mode", "none"}};
    ASSERT_TRUE(f.ok("settings.save", Json{{"settings", settings}}).is_null());
    settings["proxy"] = Json{{"mode", "manual"}, {"url", "http://bob@127.0.0.1:3128"}, {"bypass", ""}};
    ASSERT_TRUE(f.ok("settings.save", Json{{"settings", settings}}).is_null());
    f.api = f.make();
    EXPECT_EQ(f.ok("settings.get")["proxy"]["url"], "http://bob@127.0.0.1:3128");
}

}  // namespace
}  // namespace tavrel::api
