#include "workspace/model/request.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>

#include "core/json/write.hpp"
#include "testsupport/json.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/files/request_text.hpp"
#include "workspace/files/workspace_files.hpp"
#include "workspace/tests/model/read_cases.hpp"

namespace tavrel::workspace {
namespace {

using testing::ReadCase;

constexpr ReadCase kRequestCases[] = {
    {R"({"name":"a"})", R"({"name":"a","seq":0,"method":"GET","url":""})"},
    {R"(["a"])", R"({"name":"a","seq":0,"method":"GET","url":""})"},
    {R"({"name":"a","method":"patch","id":"x","folder":{"deep":[null]}})",
     R"({"name":"a","seq":0,"method":"patch","url":""})"},
    {R"({"name":"a","kind":{"grpc":null}})", R"({"name":"a","kind":"grpc","seq":0,"method":"GET","url":""})"},
    // A kind's own section is left out while it is default; another kind's section is written.
    {R"({"name":"a","kind":"websocket","websocket":{}})",
     R"({"name":"a","kind":"websocket","seq":0,"method":"GET","url":""})"},
    {R"({"name":"a","mqtt":{"keepAliveSecs":60}})",
     R"({"name":"a","seq":0,"method":"GET","url":"","mqtt":{"keepAliveSecs":60,"qos":0}})"},
    {R"({"name":"a","openapi":null,"scripts":["pre"]})",
     R"({"name":"a","seq":0,"method":"GET","url":"","scripts":{"preRequest":"pre"}})"},
    {R"({"name":"a","settings":{"verifyTls":false},"body":{"type":"none"}})",
     R"({"name":"a","seq":0,"method":"GET","url":"","settings":{"verifyTls":false}})"},
    {R"({"name":"a","examples":[{"name":"ok"},["nf",404]]})",
     R"({"name":"a","seq":0,"method":"GET","url":"","examples":[{"name":"ok","status":200},{"name":"nf","status":404}]})"},
    {R"({"name":"a","auth":{"token":"t","type":"bearer"}})",
     R"({"name":"a","seq":0,"method":"GET","url":"","auth":{"type":"bearer","token":"t","prefix":"Bearer"}})"},
    {R"({"name":"a","auth":{"type":"inherit"}})", R"({"name":"a","seq":0,"method":"GET","url":""})"},
    // From the stored text the null is "unit value" (StoredTextDescribesANullAuthAsUnitValue).
    {R"({"name":"a","auth":null})", "invalid type: null, expected internally tagged enum Auth", false},
    {R"({"name":"a","auth":{"type":"Bearer"}})",
     "unknown variant `Bearer`, expected one of `inherit`, `none`, `basic`, `bearer`, `apiKey`, `oauth2`, `digest`, "
     "`ntlm`, `awsSigV4`, `oauth1`, `jwt`, `hawk`, `akamaiEdgeGrid`, `asap`"},
    {R"({})", "missing field `name`"},
    {R"([])", "invalid length 0, expected struct Request with 23 elements"},
    {R"(["a","http",0,"GET","",[],[],[],[],{},{"type":"inherit"},{},{},{},{},{},{},{},{},{},"",null,[],0])",
     "invalid length 24, expected fewer elements in array", false},
    {R"("abc")", "invalid type: string \"abc\", expected struct Request"},
    {R"({"name":"a","kind":"Http"})",
     "unknown variant `Http`, expected one of `http`, `websocket`, `sse`, `tcp`, `udp`, `dns`, `mqtt`, `grpc`, "
     "`socketio`, `mcp`"},
    {R"({"name":"a","kind":{"mqtt":true}})", "invalid type: boolean `true`, expected unit"},
    {R"({"name":"a","kind":3})", "invalid type: integer `3`, expected string or map"},
    {R"({"name":"a","seq":-1})", "invalid value: integer `-1`, expected u32"},
    {R"({"name":"a","seq":2.5})", "invalid type: floating point `2.5`, expected u32"},
    {R"({"name":"a","body":null})", "invalid type: null, expected struct Body"},
    {R"({"name":"a","settings":null})", "invalid type: null, expected struct RequestSettings"},
    {R"({"name":"a","scripts":7})", "invalid type: integer `7`, expected struct Scripts"},
    {R"({"name":"a","scripts":["a","b","c"]})", "invalid length 3, expected fewer elements in array", false},
    {R"({"name":"a","headers":null})", "invalid type: null, expected a sequence"},
    {R"({"name":"a","openapi":{"removed":true}})", "missing field `operation`"},
    {R"({"name":"a","examples":{}})", "invalid type: map, expected a sequence"},
    {R"({"name":"a","examples":[{"name":"x","status":70000}]})", "invalid value: integer `70000`, expected u16"},
    {R"({"name":"a","examples":[["ok",200,[],"","",1]]})", "invalid length 6, expected fewer elements in array", false},
    // The entry's fault wins over the missing name.
    {R"({"headers":5})", "invalid type: integer `5`, expected a sequence"},
    {R"({"name":"a","websocket":{"onConnect":[{"type":"close"}]}})",
     "unknown variant `close`, expected one of `send`, `wait`, `repeat`"},
};

TEST(Request, ReadsAndWritesBack) { testing::check_reads<Request>(kRequestCases); }

TEST(Request, EveryReaderGivesAnAbsentMethodTheDefault) {
    EXPECT_EQ(default_http_method(), "GET");
    EXPECT_EQ(Request{}.method, default_http_method());
    auto from_json = Request::from_value(testsupport::parse(R"({"name":"a"})"));
    ASSERT_TRUE(from_json) << from_json.error().message;
    EXPECT_EQ(from_json->method, default_http_method());
    auto from_history = files::read_request_text(R"({"name":"a"})", [](std::string_view) { return std::nullopt; });
    ASSERT_TRUE(from_history) << from_history.error().message;
    EXPECT_EQ(from_history->method, default_http_method());
    const testsupport::TempDir tmp("tavrel-default-method");
    std::ofstream(tmp.path / "a.yaml") << "name: a\n";
    auto from_file = files::read_request_file(tmp.path / "a.yaml");
    ASSERT_TRUE(from_file) << from_file.error().message;
    EXPECT_EQ(from_file->method, default_http_method());
}

// A clone is a deep copy: lists, auth, option sections and examples of the clone change without
// touching the request it came from.
TEST(Request, CloneIsEqualAndIndependent) {
    Request r;
    r.name = "r";
    r.url = "http://127.0.0.1/";
    KeyValue header;
    header.key = "A";
    header.value = "1";
    r.headers.push_back(header);
    BearerAuth bearer;
    bearer.token = "t";
    r.auth = bearer;
    r.websocket.subprotocols = {"chat"};
    Example ok;
    ok.name = "ok";
    r.examples.push_back(ok);
    const Request before = r;
    Request copy = r.clone();
    EXPECT_EQ(copy, r);
    copy.headers[0].value = "2";
    std::get<BearerAuth>(copy.auth).token = "other";
    copy.websocket.subprotocols.push_back("x");
    copy.examples[0].body = "changed";
    EXPECT_EQ(r, before);
    EXPECT_NE(copy, r);
}

TEST(Request, MatchFieldKnowsEveryKeyInOrder) {
    constexpr std::string_view keys[] = {"name",       "kind",
                                         "seq",        "method",
                                         "url",        "disabledParams",
                                         "pathParams", "paramDescriptions",
                                         "headers",    "body",
                                         "auth",       "settings",
                                         "socket",     "dns",
                                         "mqtt",       "grpc",
                                         "socketio",   "websocket",
                                         "mcp",        "scripts",
                                         "docs",       "openapi",
                                         "examples"};
    for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(Request::match_field(keys[i]), i) << keys[i];
    for (std::string_view other : {"", "id", "folder", "Name", "names", "socketIo", "example"})
        EXPECT_EQ(Request::match_field(other), 23u) << other;
}

// The scripts of a request, a folder or the workspace settings.
TEST(Request, ScriptsReadFromAnObjectOrAPositionalArray) {
    const auto read = [](std::string_view text) -> std::string {
        auto r = Scripts::from_value(testsupport::parse(text));
        if (!r) return r.error().text();
        return r->pre_request + "|" + r->post_response;
    };
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({})", "|"},
        {R"({"preRequest":"a","postResponse":"b","x":[1]})", "a|b"},
        {R"(["pre"])", "pre|"},
        {R"([])", "|"},
        {R"(["a","b"])", "a|b"},
        {R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
        {R"({"preRequest":null})", "invalid type: null, expected a string"},
        {R"({"postResponse":1})", "invalid type: integer `1`, expected a string"},
        {R"(null)", "invalid type: null, expected struct Scripts"},
        {R"("pre")", "invalid type: string \"pre\", expected struct Scripts"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(read(text), want) << text;
}

TEST(Request, StoredTextDescribesANullAuthAsUnitValue) {
    struct Case {
        std::string_view in;
        std::string_view error;
    };
    constexpr Case cases[] = {
        {R"({"name":"a","auth":null})", "invalid type: unit value, expected internally tagged enum Auth"},
        {R"({"auth":null,"name":"a"})", "invalid type: unit value, expected internally tagged enum Auth"},
        {R"({"name":"a","auth":{"type":"ntlm","domain":null}})", "invalid type: unit value, expected a string"},
        {R"({"name":"a","auth":{"type":null}})", "invalid type: unit value, expected variant identifier"},
        // A request stored as an array: the auth is its eleventh element.
        {R"(["a","http",0,"GET","",[],[],[],[],{},null])",
         "invalid type: unit value, expected internally tagged enum Auth"},
        {R"(["a","http",0,"GET","",[],[],[],[],{},["basic",null]])", "invalid type: unit value, expected a string"},
        // Outside the auth a null keeps its word.
        {R"({"name":"a","auth":{"type":"none"},"body":null})", "invalid type: null, expected struct Body"},
        {R"({"name":null,"auth":{"type":"none"}})", "invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = rec::from_text<Request>(c.in);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.error);
    }
    auto ok = rec::from_text<Request>(R"(["a","http",0,"GET","",[],[],[],[],{},["basic","u"]])");
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->auth, Auth(BasicAuth{"u", ""}));
}

// The compact text holds every string of the request, so a dynamic value ("{{$") wherever it is
// typed is found by a plain search of the text; a near miss is not.
TEST(Request, CompactTextHoldsEveryDynamicValue) {
    struct Case {
        std::string_view request;
        bool dynamic;
    };
    constexpr Case cases[] = {
        {R"({"name":"a","headers":[{"key":"X-Id","value":"{{$guid}}"}]})", true},
        {R"({"name":"a","body":{"type":"formUrlencoded","form":[{"key":"k","value":"{{$timestamp}}"}]}})", true},
        {R"({"name":"a","body":{"type":"multipart","multipart":[{"key":"k","value":"{{$randomInt}}"}]}})", true},
        {R"({"name":"a","kind":"websocket","websocket":{"messages":[{"name":"m","text":"{{$guid}}"}]}})", true},
        {R"({"name":"a","scripts":{"preRequest":"pm.variables.set('id', '{{$guid}}');"}})", true},
        {R"({"name":"a","auth":{"type":"bearer","token":"{{$guid}}"}})", true},
        {R"({"name":"a","url":"http://127.0.0.1/{{ $guid}}","headers":[{"key":"X","value":"{{guid}}"}]})", false},
        {R"({"name":"a","docs":"{ {$guid}}"})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto r = rec::from_text<Request>(c.request);
        ASSERT_TRUE(r) << r.error().message;
        const auto text = json::write_compact(r->to_value());
        EXPECT_EQ(text.find("{{$") != std::string::npos, c.dynamic) << text;
    }
}

// The compact text byte for byte: no blank anywhere, the escapes of JSON strings (control
// characters as \u00xx in lower case), other text copied as UTF-8, parts only with what differs.
TEST(Request, CompactTextIsExact) {
    struct Case {
        std::string_view request;
        std::string_view text;
    };
    constexpr Case cases[] = {
        {R"({"name":"a","headers":[{"key":"X","value":"q\"n\nt\tu\u001fé{$/"}]})",
         R"({"name":"a","seq":0,"method":"GET","url":"","headers":[{"key":"X","value":"q\"n\nt\tu\u001fé{$/"}]})"},
        {R"({"name":"a","dns":{"server":"127.0.0.1","recursion":true}})",
         R"({"name":"a","seq":0,"method":"GET","url":"","dns":{"server":"127.0.0.1"}})"},
        {R"({"name":"a","dns":{"server":"","recursion":false}})",
         R"({"name":"a","seq":0,"method":"GET","url":"","dns":{"recursion":false}})"},
        {R"({"name":"a","settings":{"verifyTls":false}})",
         R"({"name":"a","seq":0,"method":"GET","url":"","settings":{"verifyTls":false}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto r = rec::from_text<Request>(c.request);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(json::write_compact(r->to_value()), c.text);
    }
}

TEST(Request, KeyGivenTwiceInTextIsRefused) {
    auto r = rec::from_text<Request>(R"({"name":"a","kind":"http","kind":"sse"})");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "duplicate field `kind`");
}

TEST(Request, NestingLimitEndsTheRead) {
    std::string text = R"({"name":"a","auth":{"type":"none","x":)";
    text.append(200, '[');
    auto r = rec::from_text<Request>(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

// One request of every kind, each with its own section set, written and read back through
// both the value and the text reader.
Request request_of(RequestKind kind) {
    Request r;
    r.name = "r";
    r.kind = kind;
    r.url = "https://example.test/{{path}}";
    switch (kind) {
        case RequestKind::http:
        case RequestKind::sse:
            r.settings.stream = StreamUntil{"done", 5, 1000};
            r.headers = {{"Accept", "text/event-stream", true, ""}};
            break;
        case RequestKind::websocket:
            r.websocket.subprotocols = {"chat"};
            r.websocket.messages = {{"hello", MessageFormat::json, "{\"a\":1}", "", false}};
            r.websocket.on_connect = {SendStep{"hello"}, WaitStep{MatchKind::regex, "^ok", 250, ""},
                                      RepeatStep{"hello", 30000}};
            r.websocket.on_message = {
                {"log", MessageDirection::both, "", MatchKind::any, "", "console.log(msg)", false}};
            break;
        case RequestKind::tcp:
        case RequestKind::udp:
            r.socket = {Framing::length_prefixed, 4, LineEnding::cr_lf, kind == RequestKind::udp};
            break;
        case RequestKind::dns: r.dns = {"1.1.1.1", false}; break;
        case RequestKind::mqtt:
            r.mqtt.version = MqttVersion::v5;
            r.mqtt.subscriptions = {{"sensors/#", 1, true}, {"off", 2, false}};
            r.mqtt.retain = true;
            break;
        case RequestKind::grpc:
            r.grpc.proto_files = {"svc.proto"};
            r.grpc.on_connect = {WaitStep{}};
            r.grpc.end_after_steps = true;
            r.grpc.chunk_field = "data";
            break;
        case RequestKind::socketio:
            r.socketio.path = "";
            r.socketio.transport = SocketIoTransport::polling;
            r.socketio.messages = {{"m", MessageFormat::text, "[1]", "chat", true}};
            r.socketio.auto_ack = "[]";
            break;
        case RequestKind::mcp:
            r.mcp = {McpTransport::stdio,
                     {{"TOKEN", "{{token}}", false, "secret"}},
                     "tools",
                     McpCallKind::resource,
                     "file:///a",
                     "{}"};
            break;
    }
    return r;
}

void expect_round_trip(const Request& r) {
    const Json written = r.to_value();
    auto from_value = Request::from_value(written);
    ASSERT_TRUE(from_value) << from_value.error().message << "\n" << written.dump();
    EXPECT_TRUE(*from_value == r) << written.dump();
    auto from_text = rec::from_text<Request>(written.dump());
    ASSERT_TRUE(from_text) << from_text.error().text();
    EXPECT_TRUE(*from_text == r) << written.dump();
}

TEST(Request, EveryKindRoundTrips) {
    for (std::size_t i = 0; i < enum_names(RequestKind{}).size(); ++i) {
        const auto kind = static_cast<RequestKind>(i);
        SCOPED_TRACE(rec::enum_name(kind));
        expect_round_trip(request_of(kind));
    }
}

TEST(Request, EveryBodyKindRoundTrips) {
    for (std::size_t i = 0; i < enum_names(BodyType{}).size(); ++i) {
        const auto type = static_cast<BodyType>(i);
        SCOPED_TRACE(rec::enum_name(type));
        Request r;
        r.name = "b";
        r.method = "POST";
        r.body.type = type;
        switch (type) {
            case BodyType::none: break;
            case BodyType::json:
            case BodyType::text:
            case BodyType::xml:
                r.body.text = "<a>\"\\\u00e9</a>";
                r.body.content_type = "application/vnd.test";
                break;
            case BodyType::form_urlencoded: r.body.form = {{"a", "1", true, ""}, {"b", "", false, "off"}}; break;
            case BodyType::multipart:
                r.body.multipart = {{"f", "a.png", true, "image/png", true}, {"t", "x", false, std::nullopt, false}};
                break;
            case BodyType::binary: r.body.file = "blob.bin"; break;
            case BodyType::graphql:
                r.body.graphql = {"query { a }", "{\"x\":1}", "Op", GraphqlTransport::websocket_legacy, "wss://s", ""};
                break;
        }
        expect_round_trip(r);
    }
}

// Random requests, seeded so a failure repeats: whatever is built is written and reads back equal.
class RequestGen {
public:
    explicit RequestGen(std::uint32_t seed) : rng_(seed) {}

    Request request() {
        Request r;
        r.name = text();
        r.kind = pick<RequestKind>(10);
        r.seq = static_cast<std::uint32_t>(rng_());
        if (coin()) r.method = text();
        r.url = text();
        r.disabled_params = rows();
        r.path_params = rows();
        r.param_descriptions = rows();
        r.headers = rows();
        r.body.type = pick<BodyType>(8);
        if (coin()) r.body.text = text();
        if (coin()) r.body.content_type = text();
        r.body.form = rows();
        for (int i = count(); i > 0; --i)
            r.body.multipart.push_back({text(), text(), coin(), coin() ? std::optional(text()) : std::nullopt, coin()});
        if (coin()) r.body.file = text();
        if (coin())
            r.body.graphql = {text(), text(), coin() ? std::optional(text()) : std::nullopt, pick<GraphqlTransport>(3),
                              text(), text()};
        switch (rng_() % 4) {
            case 0: break;  // inherit
            case 1: r.auth = NoAuth{}; break;
            case 2: r.auth = BearerAuth{text(), text()}; break;
            default: r.auth = BasicAuth{text(), text()}; break;
        }
        if (coin()) r.settings.timeout_ms = rng_();
        if (coin()) r.settings.follow_redirects = coin();
        if (coin()) r.settings.max_redirects = static_cast<std::uint32_t>(rng_());
        if (coin()) r.settings.verify_tls = coin();
        if (coin()) r.settings.http_version = pick<HttpVersionPref>(4);
        if (coin()) r.settings.decompress = coin();
        if (coin()) r.settings.repeat = RepeatUntil{text(), rng_(), rng_()};
        if (coin()) r.settings.stream = StreamUntil{text(), static_cast<std::uint32_t>(rng_()), rng_()};
        if (coin()) r.socket = {pick<Framing>(3), static_cast<std::uint8_t>(rng_()), pick<LineEnding>(3), coin()};
        if (coin()) r.dns = {text(), coin()};
        if (coin()) {
            r.mqtt = {text(),
                      pick<MqttVersion>(2),
                      coin(),
                      static_cast<std::uint16_t>(rng_()),
                      {},
                      text(),
                      static_cast<std::uint8_t>(rng_()),
                      coin()};
            for (int i = count(); i > 0; --i)
                r.mqtt.subscriptions.push_back({text(), static_cast<std::uint8_t>(rng_()), coin()});
        }
        if (coin()) r.grpc = {strings(), strings(), messages(), steps(), coin(), text()};
        if (coin())
            r.socketio = {text(),    text(), pick<SocketIoTransport>(3), text(), coin(), messages(), steps(),
                          scripts(), text()};
        if (coin()) r.websocket = {strings(), messages(), steps(), scripts(), text()};
        if (coin()) r.mcp = {pick<McpTransport>(4), rows(), text(), pick<McpCallKind>(3), text(), text()};
        if (coin()) r.scripts = {text(), text()};
        if (coin()) r.docs = text();
        if (coin()) r.openapi = OpenApiOperation{text(), coin()};
        for (int i = count(); i > 0; --i)
            r.examples.push_back({text(), static_cast<std::uint16_t>(rng_()), rows(), text(), text()});
        return r;
    }

private:
    bool coin() { return rng_() % 2 == 0; }
    int count() { return static_cast<int>(rng_() % 3); }
    template <class E>
    E pick(std::uint32_t n) {
        return static_cast<E>(rng_() % n);
    }
    std::string text() {
        static constexpr std::string_view pieces[] = {
            "", "a", "GET", "\"", "\\", "\n", "\t", "\x01", "\u00e9", "\U0001F600", "{{v}}", " ", "/socket.io/", "0"};
        std::string s;
        for (int i = static_cast<int>(rng_() % 4); i > 0; --i) s += pieces[rng_() % std::size(pieces)];
        return s;
    }
    std::vector<std::string> strings() {
        std::vector<std::string> v;
        for (int i = count(); i > 0; --i) v.push_back(text());
        return v;
    }
    std::vector<KeyValue> rows() {
        std::vector<KeyValue> v;
        for (int i = count(); i > 0; --i) v.push_back({text(), text(), coin(), text()});
        return v;
    }
    std::vector<SavedMessage> messages() {
        std::vector<SavedMessage> v;
        for (int i = count(); i > 0; --i) v.push_back({text(), pick<MessageFormat>(3), text(), text(), coin()});
        return v;
    }
    std::vector<MessageScript> scripts() {
        std::vector<MessageScript> v;
        for (int i = count(); i > 0; --i)
            v.push_back({text(), pick<MessageDirection>(3), text(), pick<MatchKind>(5), text(), text(), coin()});
        return v;
    }
    std::vector<ConnectStep> steps() {
        std::vector<ConnectStep> v;
        for (int i = count(); i > 0; --i) {
            switch (rng_() % 3) {
                case 0: v.emplace_back(std::in_place_type<SendStep>, text()); break;
                case 1:
                    v.emplace_back(std::in_place_type<WaitStep>, pick<MatchKind>(5), text(), rng_() % 10000, text());
                    break;
                default: v.emplace_back(std::in_place_type<RepeatStep>, text(), rng_()); break;
            }
        }
        return v;
    }

    std::mt19937_64 rng_;
};

TEST(Request, GeneratedRequestsRoundTrip) {
    RequestGen gen(20261217);
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        expect_round_trip(gen.request());
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace tavrel::workspace
