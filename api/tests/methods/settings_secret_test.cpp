// The manual proxy's password stays out of "settings.json": it goes to the secrets store and
// comes back into the URL the core uses after a restart.
#include <gtest/gtest.h>

#include <fstream>

#include "api/methods/settings_secret.hpp"
#include "api/tests/method_fixture.hpp"

namespace tavrel::api {
namespace {

using methods_testing::Fixture;

TEST(ProxyPassword, IsCutOutOfTheUrlAsTyped) {
    struct Case {
        std::string url, without;
    };
    const Case cases[] = {
        {"http://user:pa%3Ass@proxy.test:3128", "http://user@proxy.test:3128"},
        {"http://user:p:w@d@proxy.test:3128/", "http://user@proxy.test:3128/"},
        {"http://:secret@proxy.test", "http://@proxy.test"},
        {"http://user@proxy.test:3128", "http://user@proxy.test:3128"},
        {"http://user:@proxy.test:3128", "http://user:@proxy.test:3128"},
        {"http://proxy.test:3128/?a=b:c@d", "http://proxy.test:3128/?a=b:c@d"},
    };
    for (const auto& c : cases) EXPECT_EQ(without_password(c.url), c.without) << c.url;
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

    // A file changed by hand to another address does not get the old password.
    {
        auto text = f.slurp(settings_file);
        const auto at = text.find("http://alice@127.0.0.1:3128");
        text.replace(at, std::string("http://alice@127.0.0.1:3128").size(), "http://carol@127.0.0.1:3128");
        std::ofstream(settings_file) << text;
    }
    f.api = f.make();
    EXPECT_EQ(f.ok("settings.get")["proxy"]["url"], "http://carol@127.0.0.1:3128");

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
