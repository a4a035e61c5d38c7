// The request text of a history row: the compact form, credentials only through the hooks, and
// the reader's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "workspace/files/auth_secrets.hpp"
#include "workspace/files/request_text.hpp"
#include "workspace/files/workspace_files.hpp"
#include "workspace/model/json_map_writer.hpp"
#include "workspace/store/secret_key.hpp"

namespace tavrel::workspace::files {
namespace {

namespace fs = std::filesystem;

const fs::path kRequests = fs::path(__FILE__).parent_path() / "fixtures" / "requests";

// A reversible stand-in for encryption: the stored form is the clear text between brackets.
std::string bracket(std::string_view clear) { return "[" + std::string(clear) + "]"; }
std::optional<std::string> unbracket(std::string_view stored) {
    if (stored.size() < 2 || stored.front() != '[' || stored.back() != ']') return std::nullopt;
    return std::string(stored.substr(1, stored.size() - 2));
}

TEST(RequestText, TheCompactFormLeavesOutDefaults) {
    Request r;
    r.name = "a";
    EXPECT_EQ(write_request_text(r, bracket), R"({"name":"a","seq":0,"method":"GET","url":""})");
    r.kind = RequestKind::grpc;
    r.settings.timeout_ms = 5;
    r.docs = "say \"hi\"\n\x01/é";
    r.auth = JwtConfig{};
    EXPECT_EQ(write_request_text(r, bracket),
              R"({"name":"a","kind":"grpc","seq":0,"method":"GET","url":"","auth":{"type":"jwt","algorithm":"HS256",)"
              R"("secret":"","payload":"{}","prefix":"Bearer","queryParam":"token"},"settings":{"timeoutMs":5},)"
              R"("docs":"say \"hi\"\n\u0001/é"})");
}

// Every auth scheme of the fixtures: no credential in the clear, and the same request back.
TEST(RequestText, CredentialsPassThroughTheHooksOnly) {
    int with_secrets = 0;
    for (const auto& entry : fs::directory_iterator(kRequests)) {
        SCOPED_TRACE(entry.path().filename().string());
        auto request = read_request_file(entry.path());
        ASSERT_TRUE(request) << request.error().message;
        const auto text = write_request_text(*request, bracket);
        Auth auth = request->auth;
        for_each_auth_secret(auth, [&](std::string_view key, std::string& value) {
            SCOPED_TRACE(key);
            if (value.empty()) return;
            ++with_secrets;
            std::string member = "\"" + std::string(key) + "\":";
            append_json_string(member, bracket(value));
            EXPECT_NE(text.find(member), std::string::npos) << text;
        });
        auto back = read_request_text(text, unbracket);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, *request);
    }
    EXPECT_GE(with_secrets, 15);
}

// A credential that cannot be revealed (the key is lost or changed) comes back empty; the rest of
// the request, its other credentials included, reads as stored, so the row stays in the history.
TEST(RequestText, EmptyCredentialsStayEmptyAndAnUnrevealableOneComesBackEmpty) {
    Request r;
    r.name = "a";
    r.auth = BasicAuth{"ann", ""};
    const auto text = write_request_text(r, bracket);
    EXPECT_EQ(text,
              R"({"name":"a","seq":0,"method":"GET","url":"","auth":{"type":"basic","username":"ann","password":""}})");
    auto back = read_request_text(text, unbracket);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);

    auto locked = read_request_text(
        R"({"name":"a","auth":{"type":"oauth2","clientId":"app","clientSecret":"x","password":"[p]"}})", unbracket);
    ASSERT_TRUE(locked) << locked.error().text();
    const auto* oauth = std::get_if<OAuth2Config>(&static_cast<const Auth::variant_type&>(locked->auth));
    ASSERT_NE(oauth, nullptr);
    EXPECT_EQ(oauth->client_id, "app");
    EXPECT_EQ(oauth->client_secret, "");
    EXPECT_EQ(oauth->password, "p");
}

TEST(RequestText, TheSecretsKeyProtectsTheStoredText) {
    SecretKey key{};
    key[0] = 7;
    Request r;
    r.name = "a";
    r.auth = BearerAuth{"tok-123", "Bearer"};
    const auto text = write_request_text(r, [&](std::string_view clear) { return encrypt_value(key, clear); });
    EXPECT_EQ(text.find("tok-123"), std::string::npos);
    auto back = read_request_text(text, [&](std::string_view stored) { return decrypt_value(key, stored); });
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, r);
    SecretKey other{};
    auto with_other = read_request_text(text, [&](std::string_view stored) { return decrypt_value(other, stored); });
    ASSERT_TRUE(with_other) << with_other.error().text();
    r.auth = BearerAuth{"", "Bearer"};
    EXPECT_EQ(*with_other, r);
}

struct TextCase {
    std::string_view text;
    std::string_view error;  // empty: reads
};

// A request text whose containers nest `levels` deep, the request object being the first level
// (the auth object the second).
std::string nested(int levels) {
    std::string s = R"({"name":"a","auth":{"type":"none","x":)";
    for (int i = 2; i < levels; ++i) s += "[";
    for (int i = 2; i < levels; ++i) s += "]";
    return s + "}}";
}

TEST(RequestText, TheReaderRefusesWhatIsNotARequest) {
    const std::string deepest = nested(127), too_deep = nested(128);
    const TextCase cases[] = {
        {R"({"name":"a","extra":[{"b":[1,{}]}],"kind":"http","seq":4294967295})", ""},
        {R"( ["a"] )", ""},
        {R"({"name":"a","settings":{"timeoutMs":null,"repeat":[]}})", ""},
        {deepest, ""},
        {too_deep, "recursion limit exceeded"},
        {"{}", "missing field `name`"},
        {"[]", "invalid length 0, expected struct Request with 23 elements"},
        {R"({"name":"a","name":"b"})", "duplicate field `name`"},
        {R"({"name":"a","kind":"HTTP"})", "unknown variant `HTTP`, expected one of"},
        {R"({"name":"a","seq":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"name":"a","seq":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"name":"a","seq":1.5})", "invalid type: floating point `1.5`, expected u32"},
        // A null is the unit value, as in a workspace file.
        {R"({"name":"a","headers":null})", "invalid type: unit value, expected a sequence"},
        {R"({"name":"a","body":null})", "invalid type: unit value, expected struct Body"},
        {R"({"name":"a","websocket":{"onConnect":[null]}})",
         "invalid type: unit value, expected internally tagged enum ConnectStep"},
        // An enumeration member that is neither a string nor an object wants a variant identifier.
        {R"({"name":"a","settings":{"httpVersion":2}})", "invalid type: integer `2`, expected variant identifier"},
        {R"({"name":"a","kind":null})", "invalid type: unit value, expected variant identifier"},
        {R"({"name":"a","body":{"type":["json"]}})", "invalid type: sequence, expected variant identifier"},
        {R"({"name":"a","mcp":{"call":true}})", "invalid type: boolean `true`, expected variant identifier"},
        {R"({"name":"a","settings":{"httpVersion":{"http2":1}}})", "invalid type: integer `1`, expected unit"},
        {R"({"name":"a"} {})", "trailing characters"},
        {R"({"name":"a"} x)", "trailing characters"},
        {R"({"name":"a","auth":{"type":2}})", "invalid type: integer `2`, expected variant identifier"},
        {R"({"name":"a","auth":{"type":"basic","type":"basic"}})", "duplicate field `type`"},
        {R"({"name":"a","websocket":{"onConnect":[{"type":"send"}]}})", "missing field `message`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        auto r = read_request_text(c.text, unbracket);
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error().text();
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
    }
}

// The text the request's JSON value gives written compact, its credentials protected first: the
// bytes a history row has always held for the request.
std::string value_text(Request r) {
    for_each_auth_secret(r.auth, [](std::string_view, std::string& v) {
        if (!v.empty()) v = bracket(v);
    });
    std::string out;
    append_compact_json(out, r.to_value());
    return out;
}

// Every text member set, with characters the writer escapes and one it copies.
constexpr std::string_view kOdd = "q\"b\\t\t\x01\x1f/é{{$x}}";

template <std::size_t... I>
std::vector<Auth> every_scheme(std::index_sequence<I...>) {
    std::vector<Auth> out(sizeof...(I));
    (static_cast<Auth::variant_type&>(out[I]).template emplace<I>(), ...);
    return out;
}

Request full_request() {
    Request r;
    r.name = std::string(kOdd);
    r.kind = RequestKind::socketio;
    r.seq = std::numeric_limits<std::uint32_t>::max();
    r.method = "PATCH";
    r.url = "http://127.0.0.1:1/{{$guid}}";
    const std::vector<KeyValue> rows = {{"a", std::string(kOdd), false, "d"}, {"b", "", true, ""}};
    r.disabled_params = r.path_params = r.param_descriptions = r.headers = rows;
    r.body.type = BodyType::multipart;
    r.body.text = "t";
    r.body.content_type = "";
    r.body.form = rows;
    r.body.multipart = {{"k", "v", true, "", false}, {"k2", "", false, std::nullopt, true}};
    r.body.file = "f.bin";
    r.body.graphql = {"query", "{}", "", GraphqlTransport::sse, "ws://127.0.0.1:2", "{}"};
    r.auth = ApiKeyAuth{"X-Key", "secret", AuthLocation::query};
    r.settings = {std::numeric_limits<std::uint64_t>::max(),
                  false,
                  0,
                  true,
                  HttpVersionPref::http3,
                  false,
                  RepeatUntil{"", 1, 0},
                  StreamUntil{"done", 0, 1}};
    r.socket = {Framing::length_prefixed, 4, LineEnding::cr_lf, true};
    r.dns = {"127.0.0.1:53", false};
    r.mqtt.client_id = "c";
    r.mqtt.version = MqttVersion::v5;
    r.mqtt.clean_session = false;
    r.mqtt.subscriptions = {{"a/#", 2, false}, {"b", 0, true}};
    r.grpc.proto_files = {"a.proto", std::string(kOdd)};
    r.grpc.import_paths = {"p"};
    r.grpc.end_after_steps = true;
    r.grpc.chunk_field = "data";
    r.socketio.path = "/socket.io";
    r.socketio.auth = "{}";
    r.socketio.transport = SocketIoTransport::polling;
    r.socketio.event = "e";
    r.socketio.ack = true;
    r.socketio.messages = {{"", MessageFormat::binary, "", "ev", true}, {"m", MessageFormat::text, "x", "", false}};
    r.socketio.on_connect = {SendStep{"m"}, WaitStep{}, WaitStep{MatchKind::regex, "^ok", 1, "e"}, RepeatStep{"m", 0}};
    r.socketio.on_message = {
        MessageScript{}, MessageScript{"n", MessageDirection::both, "e", MatchKind::json, "$.a", "tv.log(1)", false}};
    r.socketio.auto_ack = "[1]";
    r.grpc.messages = r.websocket.messages = r.socketio.messages;
    r.grpc.on_connect = r.websocket.on_connect = r.socketio.on_connect;
    r.websocket.subprotocols = {"chat"};
    r.websocket.on_message = r.socketio.on_message;
    r.websocket.reply_key = "$.id";
    r.mcp = {McpTransport::stdio, rows, "/tmp", McpCallKind::prompt, "p", "{}"};
    r.scripts = {"pre", ""};
    r.docs = std::string(kOdd);
    r.openapi = OpenApiOperation{"getPet", true};
    r.examples = {{"ok", 201, rows, "b", "u"}, {"", 200, {}, "", ""}};
    return r;
}

// The writer gives the bytes of the request's JSON value for requests with every kind of body,
// every authentication scheme and every connection option.
TEST(RequestText, TheWriterGivesTheBytesOfTheRequestsValue) {
    std::vector<std::pair<std::string, Request>> cases;
    for (const auto& entry : fs::directory_iterator(kRequests)) {
        auto request = read_request_file(entry.path());
        ASSERT_TRUE(request) << request.error().message;
        cases.emplace_back(entry.path().filename().string(), std::move(*request));
    }
    Request bare;
    bare.name = "a";
    cases.emplace_back("bare", bare);
    for (auto& auth : every_scheme(std::make_index_sequence<std::variant_size_v<Auth::variant_type>>{})) {
        Request r = bare;
        r.auth = auth;
        cases.emplace_back("default " + std::string(auth.type_name()), r);
    }
    for (const auto type : {BodyType::none, BodyType::json, BodyType::text, BodyType::xml, BodyType::form_urlencoded,
                            BodyType::multipart, BodyType::binary, BodyType::graphql}) {
        Request r = bare;
        r.body.type = type;
        cases.emplace_back("body " + std::string(rec::enum_name(type)), r);
    }
    Request full = full_request();
    cases.emplace_back("full", full);
    for (auto auth : {Auth{AwsSigV4Config{}}, Auth{OAuth1Config{}}, Auth{JwtConfig{}}}) {
        std::visit(
            [](auto& scheme) {
                if constexpr (requires { scheme.location; }) scheme.location = AuthLocation::query;
            },
            static_cast<Auth::variant_type&>(auth));
        full.auth = auth;
        cases.emplace_back("full " + std::string(auth.type_name()) + " in the query", full);
    }
    full.auth = OAuth2Config{};
    std::get<OAuth2Config>(static_cast<Auth::variant_type&>(full.auth)).client_auth = OAuth2ClientAuth::body;
    cases.emplace_back("full oauth2 body", full);

    for (const auto& [label, request] : cases) {
        SCOPED_TRACE(label);
        EXPECT_EQ(write_request_text(request, bracket), value_text(request));
    }
    EXPECT_GE(cases.size(), 55u);
}

// Appended after what the buffer holds, the text is the request's value written compact, its
// credentials as they stand: a dynamic value in the auth record is there to be found.
TEST(RequestText, TheAppendedTextKeepsTheCredentialsAsTheyStand) {
    Request r = full_request();
    r.auth = BearerAuth{"{{$timestamp}}", "Bearer"};
    std::string value;
    append_compact_json(value, r.to_value());
    std::string out = "[";
    append_request_text(out, r);
    EXPECT_EQ(out, "[" + value);
    EXPECT_NE(out.find(R"("auth":{"type":"bearer","token":"{{$timestamp}}")"), std::string::npos);
    EXPECT_EQ(write_request_text(r, [](std::string_view) { return std::string("x"); }).find("{{$timestamp}}"),
              std::string::npos);
}

struct MemberCase {
    std::string_view label;
    void (*write)(JsonMapWriter&);
    std::string_view text;
};

// Each member writer: its key, a comma only after a first member, and the members its record
// writes, left out at their defaults.
TEST(RequestText, TheMemberWritersWriteOneMemberEach) {
    const MemberCase cases[] = {
        {"dns with a server",
         [](JsonMapWriter& m) {
             RequestJson::field_dns(m, {"127.0.0.1", true});
         },
         R"({"dns":{"server":"127.0.0.1"}})"},
        {"dns without recursion",
         [](JsonMapWriter& m) {
             RequestJson::field_dns(m, {"", false});
         },
         R"({"dns":{"recursion":false}})"},
        {"a default record is an empty object", [](JsonMapWriter& m) { RequestJson::field_socket(m, {}); },
         R"({"socket":{}})"},
        {"settings",
         [](JsonMapWriter& m) {
             RequestSettings s;
             s.verify_tls = false;
             RequestJson::field_settings(m, s);
         },
         R"({"settings":{"verifyTls":false}})"},
        {"repeat writes all three members",
         [](JsonMapWriter& m) {
             RequestSettings s;
             s.repeat = RepeatUntil{};
             s.stream = StreamUntil{};
             RequestJson::field_settings(m, s);
         },
         R"({"settings":{"repeat":{"condition":"","intervalMs":1000,"timeoutMs":30000},)"
         R"("stream":{"maxEvents":100,"timeoutMs":10000}}})"},
        {"mqtt keeps its keep-alive and qos",
         [](JsonMapWriter& m) {
             MqttOptions o;
             o.keep_alive_secs = 60;
             RequestJson::field_mqtt(m, o);
         },
         R"({"mqtt":{"keepAliveSecs":60,"qos":0}})"},
        {"a wait step always has its match",
         [](JsonMapWriter& m) {
             WaitStep any;
             any.match = MatchKind::any;
             RequestJson::field_on_connect(m, {any, RepeatStep{"p", 0}});
         },
         R"({"onConnect":[{"type":"wait","match":"any"},{"type":"repeat","message":"p","everyMs":0}]})"},
        {"a message script with its script alone",
         [](JsonMapWriter& m) {
             MessageScript s;
             s.script = "x";
             RequestJson::field_on_message(m, {s});
         },
         R"({"onMessage":[{"script":"x"}]})"},
        {"a saved message with an empty name",
         [](JsonMapWriter& m) { RequestJson::field_messages(m, {SavedMessage{}}); },
         R"({"messages":[{"name":"","text":""}]})"},
        {"a multipart part with a file, switched off",
         [](JsonMapWriter& m) {
             Body b;
             b.multipart = {{"k", "v", true, std::nullopt, false}};
             RequestJson::field_body(m, b);
         },
         R"({"body":{"type":"none","multipart":[{"key":"k","value":"v","file":true,"enabled":false}]}})"},
        {"the second member after a comma",
         [](JsonMapWriter& m) {
             RequestJson::field_seq(m, 7);
             RequestJson::field_key_values(m, "headers", {{"a", "\t", false, "d"}, {"b", "", true, ""}});
         },
         R"({"seq":7,"headers":[{"key":"a","value":"\t","enabled":false,"description":"d"},{"key":"b","value":""}]})"},
        {"auth",
         [](JsonMapWriter& m) {
             RequestJson::field_auth(m, BearerAuth{"t", "Bearer"});
         },
         R"({"auth":{"type":"bearer","token":"t","prefix":"Bearer"}})"},
        {"an example",
         [](JsonMapWriter& m) {
             RequestJson::field_examples(m, {{"ok", 200, {}, "", ""}});
         },
         R"({"examples":[{"name":"ok","status":200}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string out;
        JsonMapWriter map(out);
        c.write(map);
        map.end();
        EXPECT_EQ(out, c.text);
    }
}

}  // namespace
}  // namespace tavrel::workspace::files
