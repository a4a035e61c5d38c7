#include "workspace/model/settings.hpp"

#include <gtest/gtest.h>

#include "core/json/text_reader.hpp"

namespace tavrel::workspace {
namespace settings_test {

Json parse(std::string_view text) {
    auto v = json::parse_json(text);
    EXPECT_TRUE(v) << text;
    return v ? std::move(*v) : Json();
}

TEST(Settings, EmptyFormsGiveTheDefaults) {
    for (std::string_view text : {"{}", "[]"}) {
        auto s = Settings::from_value(parse(text));
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_EQ(*s, Settings{});
    }
    const Settings d;
    EXPECT_EQ(d.agents.changes, AgentPermission::ask);  // agents' changes are approved by the user
    EXPECT_EQ(d.proxy, ProxyMode(SystemProxy{}));
    EXPECT_EQ(d.history_limit, 500u);
}

// Each nested record of the settings reads on its own as it reads under its key: its own
// defaults for absent keys, its own name in the wrong-kind message.
TEST(Settings, NestedRecordsReadOnTheirOwn) {
    struct Case {
        std::string_view reader;
        std::string_view in;
        std::string_view outcome;  // "<ok>" or the error
    };
    constexpr Case cases[] = {
        {"appearance", "{}", "<ok>"},
        {"appearance", R"({"zoom":0})", "<ok>"},
        {"appearance", R"({"zoom":110.0})", "invalid type: floating point `110.0`, expected u32"},
        {"appearance", "null", "invalid type: null, expected struct Appearance"},
        {"appearance", "[100,\"\",\"\",13,false,1]", "invalid length 6, expected fewer elements in array"},
        {"request", R"({"timeoutMs":5})", "<ok>"},
        {"request", R"({"maxRedirects":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {"request", R"({"httpVersion":"http4"})",
         "unknown variant `http4`, expected one of `auto`, `http1`, `http2`, `http3`"},
        {"request", "5", "invalid type: integer `5`, expected struct RequestDefaults"},
        {"tls", R"({"caCertPath":1})", "invalid type: integer `1`, expected a string"},
        {"tls", R"(["a","b","c"])", "<ok>"},
        {"tls", R"(["a","b","c","d"])", "invalid length 4, expected fewer elements in array"},
        {"agents", R"({"changes":"askOutside"})", "unknown variant `askOutside`, expected `allow` or `ask`"},
        {"agents", R"({"traffic":"askOutside"})", "<ok>"},
        {"agents", R"("x")", "invalid type: string \"x\", expected struct AgentSettings"},
        {"updates", R"({"mode":"never"})", "unknown variant `never`, expected one of `automatic`, `notify`, `off`"},
        {"updates", R"(["off"])", "<ok>"},
        {"updates", "true", "invalid type: boolean `true`, expected struct UpdateSettings"},
        {"proxy", R"({"url":"u","mode":"manual"})", "<ok>"},
        {"proxy", R"({"mode":"manual"})", "missing field `url`"},
        {"proxy", R"(["manual"])", "invalid length 0, expected struct variant ProxyMode::Manual with 2 elements"},
        {"proxy", R"(["manual","u","b"])", "<ok>"},
        {"proxy", R"(["manual","a","b","c"])", "invalid length 3, expected 2 elements in sequence"},
        {"proxy", R"({"mode":"System"})", "unknown variant `System`, expected one of `none`, `system`, `manual`"},
        {"proxy", R"("system")", "invalid type: string \"system\", expected internally tagged enum ProxyMode"},
    };
    const auto outcome = [](const auto& r) { return r ? std::string("<ok>") : r.error().text(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string got;
        if (c.reader == "appearance") got = outcome(Appearance::from_value(parse(c.in)));
        else if (c.reader == "request") got = outcome(RequestDefaults::from_value(parse(c.in)));
        else if (c.reader == "tls") got = outcome(TlsSettings::from_value(parse(c.in)));
        else if (c.reader == "agents") got = outcome(AgentSettings::from_value(parse(c.in)));
        else if (c.reader == "updates") got = outcome(UpdateSettings::from_value(parse(c.in)));
        else got = outcome(ProxyMode::from_value(parse(c.in)));
        EXPECT_EQ(got, c.outcome);
    }

    auto request = RequestDefaults::from_value(parse(R"({"timeoutMs": 5})"));
    ASSERT_TRUE(request);
    RequestDefaults want;
    want.timeout_ms = 5;
    EXPECT_EQ(*request, want);
    auto agents = AgentSettings::from_value(parse("{}"));
    ASSERT_TRUE(agents);
    EXPECT_EQ(*agents, AgentSettings{});
    auto manual = ProxyMode::from_value(parse(R"(["manual", "u"])"));
    ASSERT_TRUE(manual);
    EXPECT_EQ(*manual, ProxyMode(ManualProxy{"u", ""}));
}

TEST(Settings, RoundTripsEveryKey) {
    Settings s;
    s.theme = Theme::dark;
    s.appearance = {110, "Inter", "Mono", 15, true};
    s.request = {1, 2, false, 0, false, HttpVersionPref::http3, false, 7, false};
    s.tls = {"ca.pem", "c.pem", "k.pem"};
    s.history_limit = 0;
    s.cookie_jar = false;
    s.files_outside_workspace = true;
    s.script_timeout_ms = 18446744073709551615ull;
    s.agents = {true, AgentPermission::allow, FileAccessPolicy::ask, false, true};
    s.updates.mode = UpdateMode::off;
    for (ProxyMode p : {ProxyMode(NoProxy{}), ProxyMode(SystemProxy{}),
                        ProxyMode(ManualProxy{"http://p:3128", "localhost"}), ProxyMode(ManualProxy{"u", ""})}) {
        s.proxy = p;
        const Json v = s.to_value();
        SCOPED_TRACE(v.dump());
        EXPECT_EQ(v.size(), 11u);
        auto back = Settings::from_value(v);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, s);
        auto from_text = Settings::from_json_text(v.dump(2));
        ASSERT_TRUE(from_text) << from_text.error().text();
        EXPECT_EQ(*from_text, s);
    }
    s.proxy = ManualProxy{"u", "b"};
    EXPECT_EQ(s.to_value()["proxy"].dump(), R"({"mode":"manual","url":"u","bypass":"b"})");
}

TEST(Settings, ReadsPartialValues) {
    auto one = Settings::from_value(parse(R"({"request": {"timeoutMs": 5}, "requests": {"timeoutMs": 9}})"));
    ASSERT_TRUE(one);
    Settings expected;
    expected.request.timeout_ms = 5;
    EXPECT_EQ(*one, expected);

    auto dark = Settings::from_value(parse(R"(["dark"])"));
    ASSERT_TRUE(dark);
    EXPECT_EQ(dark->theme, Theme::dark);

    auto manual = Settings::from_value(parse(R"({"proxy": {"url": "u", "mode": "manual"}})"));
    ASSERT_TRUE(manual);
    EXPECT_EQ(manual->proxy, ProxyMode(ManualProxy{"u", ""}));
    auto system = Settings::from_value(parse(R"({"proxy": {"mode": "system", "url": "x"}})"));
    ASSERT_TRUE(system);
    EXPECT_EQ(system->proxy, ProxyMode(SystemProxy{}));
    auto positional = Settings::from_value(parse(R"({"proxy": ["manual", "u"]})"));
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->proxy, ProxyMode(ManualProxy{"u", ""}));
    auto traffic = Settings::from_value(parse(R"({"agents": {"traffic": "askOutside"}, "theme": {"dark": null}})"));
    ASSERT_TRUE(traffic);
    EXPECT_EQ(traffic->agents.traffic, FileAccessPolicy::ask_outside);
    EXPECT_EQ(traffic->theme, Theme::dark);
}

TEST(Settings, FailsWithTheMessageOfEachFault) {
    struct Case {
        std::string_view in;
        std::string_view error;
    };
    constexpr Case cases[] = {
        {R"(["system",{},{},{"mode":"system"},{},500,true,false,5000,{},{},0])",
         "invalid length 12, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct Settings"},
        {R"({"appearance": null})", "invalid type: null, expected struct Appearance"},
        {R"({"request": 1})", "invalid type: integer `1`, expected struct RequestDefaults"},
        {R"({"theme": {"dark": 1}})", "invalid type: integer `1`, expected unit"},
        {R"({"theme": {}})", "invalid value: map, expected map with a single key"},
        {R"({"theme": 2})", "invalid type: integer `2`, expected string or map"},
        {R"({"theme": "Dark"})", "unknown variant `Dark`, expected one of `system`, `light`, `dark`"},
        {R"({"historyLimit": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"historyLimit": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"appearance": {"zoom": 110.0}})", "invalid type: floating point `110.0`, expected u32"},
        {R"({"scriptTimeoutMs": 2.5})", "invalid type: floating point `2.5`, expected u64"},
        {R"({"cookieJar": "yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"tls": {"caCertPath": 1}})", "invalid type: integer `1`, expected a string"},
        {R"({"cookieJar": 1, "theme": 5})", "invalid type: integer `1`, expected a boolean"},
        {R"({"agents": {"changes": "askOutside"}})", "unknown variant `askOutside`, expected `allow` or `ask`"},
        {R"({"updates": {"mode": "never"}})", "unknown variant `never`, expected one of `automatic`, `notify`, `off`"},
        {R"({"request": {"httpVersion": "h2"}})",
         "unknown variant `h2`, expected one of `auto`, `http1`, `http2`, `http3`"},
        {R"({"proxy": {"mode": "manual"}})", "missing field `url`"},
        {R"({"proxy": ["manual"]})", "invalid length 0, expected struct variant ProxyMode::Manual with 2 elements"},
        {R"({"proxy": ["manual", "a", "b", "c"]})", "invalid length 3, expected 2 elements in sequence"},
        {R"({"proxy": ["none", "x"]})", "invalid length 1, expected 0 elements in sequence"},
        {R"({"proxy": []})", "missing field `mode`"},
        {R"({"proxy": "system"})", "invalid type: string \"system\", expected internally tagged enum ProxyMode"},
        {R"({"proxy": {"mode": 1}})", "invalid type: integer `1`, expected variant identifier"},
        {R"({"proxy": {"mode": "System"}})", "unknown variant `System`, expected one of `none`, `system`, `manual`"},
        {R"({"proxy": {"mode": "manual", "url": null}})", "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto s = Settings::from_value(parse(c.in));
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, c.error);
    }
    auto text = Settings::from_json_text(R"({"historyLimit": 1, "historyLimit": 2})");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(), "duplicate field `historyLimit` at line 1 column 34");
}

// The settings file is JSON text: an enumeration that is neither a string nor an object is the
// JSON reader's own "expected value" where the value stands; a null is described as "null".
TEST(Settings, TextRefusesAnEnumOfAnotherKindWhereItStands) {
    struct Case {
        std::string_view in;
        std::string_view error;
    };
    constexpr Case cases[] = {
        {R"({"theme": 2})", "expected value at line 1 column 11"},
        {R"({"agents": {"changes": null}})", "expected value at line 1 column 24"},
        {R"({"updates": {"mode": [1]}})", "expected value at line 1 column 22"},
        {R"({"request": {"httpVersion": true}})", "expected value at line 1 column 29"},
        {R"({"theme": {"dark": 1}})", "invalid type: integer `1`, expected unit at line 1 column 21"},
        {R"({"theme": "Dark"})",
         "unknown variant `Dark`, expected one of `system`, `light`, `dark` at line 1 column 16"},
        {R"({"tls": {"caCertPath": null}})", "invalid type: null, expected a string at line 1 column 27"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto s = Settings::from_json_text(c.in);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), c.error);
    }
}

TEST(ValueEnums, ReadTheirNamesExactly) {
    struct Case {
        std::string_view in;
        std::string_view error;  // empty: reads
    };
    auto check = [](auto tag, std::initializer_list<Case> cases) {
        using E = decltype(tag);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.in);
            auto r = rec::from_value<E>(parse(c.in));
            if (c.error.empty()) {
                EXPECT_TRUE(r) << r.error().text();
                if (r) {
                    const Json in = parse(c.in);  // written back as the name alone
                    EXPECT_EQ(rec::to_value(*r), in.is_object() ? Json(in.begin().key()) : in);
                }
                continue;
            }
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.error);
        }
    };
    check(FilterLanguage{}, {{R"("jq")", ""},
                             {R"("JQ")", "unknown variant `JQ`, expected `jsonPath` or `jq`"},
                             {R"({"jsonPath": null})", ""},
                             {R"({"jsonPath": true})", "invalid type: boolean `true`, expected unit"}});
    check(SnippetTarget{}, {{R"("powerShell")", ""},
                            {R"("c")", ""},
                            {R"("powershell")",
                             "unknown variant `powershell`, expected one of `kotlin`, `swift`, `javascript`, "
                             "`javascriptAxios`, `python`, `pythonHttpx`, `go`, `java`, `csharp`, `php`, `ruby`, "
                             "`rust`, `dart`, `c`, `powerShell`, `httpie`, `wget`"}});
    check(FileAccessPolicy{}, {{R"("askOutside")", ""}});
    check(AgentPermission{}, {{R"("askOutside")", "unknown variant `askOutside`, expected `allow` or `ask`"}});
    check(Theme{}, {{"1", "invalid type: integer `1`, expected string or map"}});
    check(UpdateMode{}, {{R"("notify")", ""},
                         {R"({"off": null, "notify": null})", "invalid value: map, expected map with a single key"}});
}

}  // namespace settings_test
}  // namespace tavrel::workspace
