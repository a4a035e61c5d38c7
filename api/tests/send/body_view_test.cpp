// The body view of a send result, the JSON re-indenter, the kept responses and the console's
// bounds: pure functions and stores, tested directly.
#include <gtest/gtest.h>

#include <set>

#include "api/send/console.hpp"
#include "api/send/cookie_jars.hpp"
#include "api/send/history_record.hpp"
#include "api/send/response_body.hpp"
#include "core/text/base64.hpp"

namespace tavrel::api::send {
namespace {

TEST(BodyView, KindFollowsContentTypeThenSniffing) {
    struct Case {
        const char* type;  // nullptr: no header
        std::string body;
        const char* kind;
    };
    const std::string valid_then_bad = std::string(8192, 'a') + "\xff";
    const std::string cut_at_window = std::string(8191, 'a') + "\xe2\x82\xac";
    const Case cases[] = {
        {"IMAGE/PNG", "\x89PNG", "image"},
        {"image/svg+xml", "<svg/>", "text"},
        {"text/plain", "\xff\xfe", "text"},
        {"application/octet-stream", "plain words", "text"},
        {"application/octet-stream", std::string("a\0b", 3), "binary"},
        {nullptr, valid_then_bad, "text"},
        {nullptr, cut_at_window, "text"},
        {nullptr, std::string(8189, 'a') + "\xf0\x9f\x98\x80", "text"},  // three bytes of it in the window
        {nullptr, std::string(8188, 'a') + "\xf0\x9f\x98\xff", "binary"},
        {nullptr, "\xff\xfe", "binary"},
        {nullptr, "", "text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type ? c.type : "(none)");
        engine::http::Headers h;
        if (c.type) h.emplace_back("Content-Type", c.type);
        const auto v = body_view(c.body, h);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(v.size, c.body.size());
    }
    EXPECT_EQ(body_view(valid_then_bad, {}).text->substr(8192), "\xef\xbf\xbd");
    const auto empty = body_view("", {});
    EXPECT_EQ(empty.text, "");
    EXPECT_FALSE(empty.display_truncated);
}

TEST(BodyView, LimitsCutTheViewNotTheBody) {
    struct Case {
        const char* type;
        std::size_t size;
        std::size_t shown;  // bytes in the text or the base64 form
        bool truncated;
    };
    const Case cases[] = {
        {"image/png", max_view_image, max_view_image, false},
        {"image/png", max_view_image + 1, 0, true},
        {"application/octet-stream", max_view_binary, max_view_binary, false},
        {"application/octet-stream", max_view_binary + 1, max_view_binary, true},
        {"text/plain", max_view_text, max_view_text, false},
        {"text/plain", max_view_text + 1, max_view_text, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.type << " " << c.size);
        const std::string body(c.size, c.type[0] == 'a' ? '\0' : 'x');
        const auto v = body_view(body, {{"content-type", c.type}});
        EXPECT_EQ(v.size, c.size);
        EXPECT_EQ(v.display_truncated, c.truncated);
        if (v.kind == "text") {
            EXPECT_EQ(v.text.value_or("").size(), c.shown);
        } else if (c.shown == 0) {
            EXPECT_FALSE(v.base64);
        } else {
            EXPECT_TRUE(v.base64 == text::base64_encode(std::string_view(body).substr(0, c.shown)));
        }
    }

    std::string json = "[" + std::string(max_pretty_source - 2, ' ') + "]";
    EXPECT_TRUE(body_view(json, {{"Content-Type", "application/json"}}).pretty);
    json.insert(1, " ");
    EXPECT_FALSE(body_view(json, {{"Content-Type", "application/json"}}).pretty);
}

TEST(ReindentJson, WalksValuesAndKeepsStringsAsWritten) {
    struct Case {
        const char* in;
        std::optional<std::string> out;
    };
    const Case cases[] = {
        {"[1,[2,3],{}]", "[\n  1,\n  [\n    2,\n    3\n  ],\n  {}\n]"},
        {"[ ]", "[]"},
        {"[1,", std::nullopt},
        {R"({"a":"x,:{}\"y"})", "{\n  \"a\": \"x,:{}\\\"y\"\n}"},
        {"  1.50e3  ", "1.50e3"},
        {"[1] x", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(reindent_json(c.in), c.out);
    }
}

TEST(KeptResponses, KeepsThirtyAndTheNewestWhateverItsSize) {
    KeptResponses kept;
    for (int i = 0; i < 31; ++i) kept.keep(std::to_string(i), std::make_shared<const std::string>("b"));
    EXPECT_FALSE(kept.get("0"));
    EXPECT_TRUE(kept.get("1"));
    auto held = kept.get("30");
    kept.keep("big", std::make_shared<const std::string>(max_kept_bytes + 1, 'x'));
    EXPECT_FALSE(kept.get("30"));
    EXPECT_TRUE(kept.get("big"));
    EXPECT_EQ(*held, "b");  // a reader keeps its body after eviction
    auto text = response_text(kept, "big", false);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().code, ErrorCode::too_large);

    // Bodies that fill the bytes exactly are all kept; one byte more drops the oldest.
    const auto half = std::make_shared<const std::string>(max_kept_bytes / 2, 'h');
    KeptResponses full;
    full.keep("a", half);
    full.keep("b", half);
    EXPECT_TRUE(full.get("a"));
    full.keep("c", std::make_shared<const std::string>("1"));
    EXPECT_FALSE(full.get("a"));
    EXPECT_TRUE(full.get("b"));

    // A body of 1 MB is the largest kept as an example.
    for (const auto size : {max_response_text, max_response_text + 1}) {
        const auto id = std::to_string(size);
        full.keep(id, std::make_shared<const std::string>(size, 't'));
        const auto t = response_text(full, id, false);
        EXPECT_EQ(t.has_value(), size == max_response_text) << size;
    }
}

TEST(HistoryBodyCache, KeepsFiftyBodiesOfAtMost32768Characters) {
    HistoryBodyCache cache;
    BodyView long_text;
    long_text.text = std::string(40'000, 'a');
    auto first = history_body(200, "OK", {}, long_text);
    first.row_id = 1;
    EXPECT_EQ(first.body->size(), max_history_body_chars);
    EXPECT_TRUE(first.truncated);
    cache.push(first);
    BodyView image;
    image.kind = "image";
    for (std::int64_t id = 2; id <= 51; ++id) {
        auto e = history_body(200, "OK", {}, image);
        e.row_id = id;
        cache.push(e);
    }
    EXPECT_FALSE(cache.find(1));
    ASSERT_TRUE(cache.find(2));
    EXPECT_FALSE(cache.find(2)->body);
    EXPECT_FALSE(cache.find(2)->truncated);

    BodyView multibyte;  // characters, not bytes, are counted
    multibyte.text = std::string(max_history_body_chars, '\xc3');
    multibyte.text->clear();
    for (std::size_t i = 0; i < max_history_body_chars; ++i) *multibyte.text += "\u00e9";
    const auto whole = history_body(200, "OK", {}, multibyte);
    EXPECT_EQ(whole.body->size(), 2 * max_history_body_chars);
    EXPECT_FALSE(whole.truncated);
}

TEST(RandomUuid, IsVersionFourLowerCase) {
    const auto id = random_uuid();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_NE(random_uuid(), id);
    // Ids keep coming distinct and well formed past one draw of random bytes (256 ids).
    std::set<std::string> seen{id};
    for (int i = 0; i < 600; ++i) {
        const auto next = random_uuid();
        ASSERT_EQ(next[14], '4');
        ASSERT_TRUE(seen.insert(next).second) << next;
    }
}

TEST(Console, ABodyOfTheLimitIsKeptWholeWhateverTheBufferHoldsPastIt) {
    // The body is a view into a longer buffer whose next byte continues a character: the body
    // itself ends on a boundary, so nothing is taken off.
    const std::string buffer = std::string(max_console_body, 'a') + "\x80\x80";
    EXPECT_EQ(body_text(std::string_view(buffer).substr(0, max_console_body)), std::string(max_console_body, 'a'));
    // One byte longer, the cut falls inside the character and goes back to its start.
    const std::string split = std::string(max_console_body - 1, 'a') + "\xc3\xa9";
    EXPECT_EQ(body_text(split), std::string(max_console_body - 1, 'a'));
    EXPECT_EQ(body_text(std::string_view(split).substr(0, max_console_body - 1)),
              std::string(max_console_body - 1, 'a'));
}

TEST(Console, CutsTextsAndEvictsOldestKeepingIdsGoing) {
    EXPECT_EQ(cut_text(std::string(20'000, 'a')), std::string(16'384, 'a') + "\u2026 (cut)");
    const std::string around = std::string(16'383, 'a') + "\xc3\xa9" + "zz";
    EXPECT_EQ(cut_text(around), std::string(16'383, 'a') + "\u2026 (cut)");
    EXPECT_EQ(cut_text(std::string(16'384, 'a')), std::string(16'384, 'a'));  // the last length kept whole
    // Stray continuation bytes take at most three bytes off, never the whole text.
    EXPECT_EQ(cut_text(std::string(20'000, '\x80')), std::string(16'381, '\x80') + "\u2026 (cut)");

    auto store = std::make_shared<ConsoleStore>(nullptr);
    Console ctx{store, nullptr, ConsoleSource::user, std::nullopt};
    ExchangeItem item;
    item.protocol = "HTTP";
    item.method = "GET";
    item.url = "http://a/";
    item.status = 200;
    ctx.exchange(item, std::make_shared<ExchangeDetails>());
    for (std::size_t i = 0; i < max_console_entries; ++i) ctx.push("log", "x");
    EXPECT_FALSE(store->details(1));
    EXPECT_EQ(store->list().size(), max_console_entries);
    store->clear();
    ctx.with_label("   ").push("info", "after");
    const auto list = store->list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], max_console_entries + 2);
    EXPECT_TRUE(list[0]["request"].is_null());

    // By bytes: entries that fill the store exactly stay, one more drops the oldest, and the
    // newest stays whatever its size.
    ConsoleStore sized(nullptr);
    const auto half = LogItem{"log", std::string(max_console_bytes / 2 - 128, 'm')};
    sized.push(ConsoleSource::user, std::nullopt, half, nullptr);
    sized.push(ConsoleSource::user, std::nullopt, half, nullptr);
    EXPECT_EQ(sized.list().size(), 2u);
    sized.push(ConsoleSource::user, std::nullopt, LogItem{"log", ""}, nullptr);
    EXPECT_EQ(sized.list().size(), 2u);
    EXPECT_EQ(sized.list()[0]["id"], 2);
    ConsoleStore one(nullptr);
    one.push(ConsoleSource::user, std::nullopt, LogItem{"log", std::string(max_console_bytes, 'm')}, nullptr);
    EXPECT_EQ(one.list().size(), 1u);
}

// An entry with details weighs 256 more than one without, whether or not they hold a status.
TEST(Console, DetailsAddToTheSizeEstimateWithOrWithoutAStatus) {
    auto store = std::make_shared<ConsoleStore>(nullptr);
    Console ctx{store, nullptr, ConsoleSource::user, std::nullopt};
    ExchangeItem item;
    item.protocol = "HTTP";
    item.method = "GET";
    item.url = "http://a/";
    item.error = "refused";
    ctx.exchange(item, nullptr);
    ctx.exchange(item, std::make_shared<ExchangeDetails>());
    auto with_status = std::make_shared<ExchangeDetails>();
    with_status->status = 200;
    ctx.exchange(item, with_status);
    const auto entries = store->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].size, 128u + item.url.size() + item.error->size());
    EXPECT_EQ(entries[1].size, entries[0].size + 256);
    EXPECT_EQ(entries[2].size, entries[1].size);
}

// An entry is kept as it was written, with the redactions of its writer beside it: whoever shows it
// elsewhere masks the secret values and their form encoding with them.
TEST(Console, KeepsEntriesAsWrittenWithTheirWritersRedactions) {
    auto store = std::make_shared<ConsoleStore>(nullptr);
    auto redactions = std::make_shared<std::vector<Redaction>>();
    add_redaction(*redactions, "key", "a b&c");
    add_redaction(*redactions, "short", "ab");
    Console ctx{store, redactions, ConsoleSource::user, std::nullopt};
    const std::string line = "q=a+b%26c and a b&c and ab";
    ctx.push("log", line);
    EXPECT_EQ(store->list()[0]["item"]["message"], line);
    const auto entries = store->entries();
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].redactions.get(), redactions.get());
    EXPECT_EQ(redact(line, *entries[0].redactions), "q={{key}} and {{key}} and ab");
    Console bare{store, nullptr, ConsoleSource::user, std::nullopt};
    bare.push("log", line);
    EXPECT_EQ(store->entries().back().redactions, nullptr);
}

// The details of an exchange are the record's own form: the connection facts beside the request
// and the response, bodies as previews with their full size, headers, bodies and redirects as they
// went (the user's own record). A send that failed has no response but still its request.
TEST(Console, DetailsAnswerTheRecordFormWithBodyPreviews) {
    auto store = std::make_shared<ConsoleStore>(nullptr);
    auto redactions = std::make_shared<std::vector<Redaction>>();
    add_redaction(*redactions, "token", "s3cr3t-value");
    Console ctx{store, redactions, ConsoleSource::user, std::nullopt};

    engine::http::EngineRequest req;
    req.method = "POST";
    req.url = "http://127.0.0.1:9/a";
    req.headers = {{"X-Key", "s3cr3t-value"}};
    req.body = std::make_shared<const std::string>("k=s3cr3t-value");
    engine::http::HttpResponse resp;
    resp.head.status = 200;
    resp.head.status_text = "OK";
    resp.head.http_version = "HTTP/1.1";
    resp.head.headers = {{"Content-Type", "text/plain"}};
    resp.head.url = "http://127.0.0.1:9/b";
    resp.head.connection.remote_ip = "127.0.0.1";
    resp.head.connection.request_headers = req.headers;
    resp.head.redirects = {{"POST", "http://127.0.0.1:9/a", 302, "/b?t=s3cr3t-value"}};
    resp.head.tls = engine::http::TlsFacts{"TLS 1.3", "TLS_AES_128_GCM_SHA256", "h2", std::nullopt};
    resp.timing.total_ms = 12.5;
    resp.body = std::string(max_console_body + 10, 'r');
    const engine::http::Result<engine::http::HttpResponse> answered = resp;
    auto sent = exchange_record(req, answered, std::chrono::milliseconds(1));
    ctx.exchange(std::move(sent.item), std::move(sent.details));

    auto d = store->details(1);
    ASSERT_TRUE(d);
    const Json v = rec::to_value(*d);
    auto back = rec::from_value<results::ConsoleDetails>(v);
    ASSERT_TRUE(back) << v.dump();
    EXPECT_EQ(*back, *d);
    EXPECT_EQ(v["requestHeaders"].dump(), R"([{"name":"X-Key","value":"s3cr3t-value"}])");
    EXPECT_EQ(v["requestBody"].dump(), R"({"text":"k=s3cr3t-value","size":14,"truncated":false})");
    EXPECT_EQ(v["prepared"], false);  // an answer came back: the headers are those sent
    EXPECT_EQ(v["remoteAddr"], "127.0.0.1");
    EXPECT_EQ(v["finalUrl"], "http://127.0.0.1:9/b");
    EXPECT_EQ(v["proxy"], nullptr);
    EXPECT_EQ(v["tls"]["version"], "TLS 1.3");
    EXPECT_EQ(v["tls"]["alpn"], "h2");
    EXPECT_EQ(v["timing"]["totalMs"], 12.5);
    EXPECT_EQ(v["redirects"].dump(),
              R"([{"status":302,"method":"POST","url":"http://127.0.0.1:9/a","location":"/b?t=s3cr3t-value"}])");
    const auto& r = v["response"];
    EXPECT_EQ(r.size(), 5u) << r.dump();  // the connection facts are not inside the response
    EXPECT_EQ(r["status"], 200);
    EXPECT_EQ(r["httpVersion"], "HTTP/1.1");
    EXPECT_EQ(r["body"]["size"], max_console_body + 10);
    EXPECT_EQ(r["body"]["truncated"], true);
    EXPECT_EQ(r["body"]["text"].get<std::string>().size(), max_console_body);

    // The last byte kept whole is not a cut; UTF-8 stays as it is, a zero byte included; bytes
    // that are not UTF-8 are binary when they hold a zero byte, else text with replacements; a cut
    // never splits a character; a long body is truncated whether or not it is text.
    struct BodyCase {
        const char* label;
        std::string body;
        std::optional<std::string> text;
        bool truncated;
    };
    const BodyCase body_cases[] = {
        {"exactly the limit", std::string(max_console_body, 'r'), std::string(max_console_body, 'r'), false},
        {"UTF-8 with a zero byte", std::string("a\0b", 3), std::nullopt, false},
        {"a zero byte last in the kept part", std::string(max_console_body - 1, 'a') + '\0', std::nullopt, false},
        {"a zero byte just past it", std::string(max_console_body, 'a') + '\0', std::string(max_console_body, 'a'),
         true},
        {"PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), std::nullopt, false},
        {"Latin-1", "caf\xe9 cr\xe8me", "caf\uFFFD cr\uFFFDme", false},
        {"long binary", "\x89" + std::string(max_console_body, '\0'), std::nullopt, true},
        {"cut in a character", std::string(max_console_body - 1, 'a') + "\u20ac",
         std::string(max_console_body - 1, 'a'), true},
    };
    for (const auto& c : body_cases) {
        SCOPED_TRACE(c.label);
        resp.body = c.body;
        const engine::http::Result<engine::http::HttpResponse> again = resp;
        auto e = exchange_record(req, again, std::chrono::milliseconds(1));
        ctx.exchange(std::move(e.item), std::move(e.details));
        const Json b = rec::to_value(*store->details(store->entries().back().id))["response"]["body"];
        EXPECT_EQ(b["size"], c.body.size());
        EXPECT_EQ(b["truncated"], c.truncated);
        if (c.text) EXPECT_EQ(b["text"], *c.text);
        else EXPECT_TRUE(b["text"].is_null()) << b.dump();
    }

    // An empty body is no body; one the client already cut at its own limit is truncated, however
    // short the part it kept.
    resp.body.clear();
    const engine::http::Result<engine::http::HttpResponse> empty = resp;
    auto nothing = exchange_record(req, empty, std::chrono::milliseconds(1));
    ctx.exchange(std::move(nothing.item), std::move(nothing.details));
    const Json none = rec::to_value(*store->details(store->entries().back().id))["response"];
    EXPECT_TRUE(none["body"].is_null()) << none.dump();
    resp.body = "first bytes";
    resp.truncated = true;
    const engine::http::Result<engine::http::HttpResponse> limited = resp;
    auto cut = exchange_record(req, limited, std::chrono::milliseconds(1));
    ctx.exchange(std::move(cut.item), std::move(cut.details));
    const Json kept = rec::to_value(*store->details(store->entries().back().id))["response"]["body"];
    EXPECT_EQ(kept.dump(), R"({"text":"first bytes","size":11,"truncated":true})");
    resp.truncated = false;

    // A client that reports no headers written leaves the request's own, as prepared.
    resp.head.connection.request_headers.clear();
    const engine::http::Result<engine::http::HttpResponse> unreported = resp;
    auto own = exchange_record(req, unreported, std::chrono::milliseconds(1));
    ctx.exchange(std::move(own.item), std::move(own.details));
    const Json o = rec::to_value(*store->details(store->entries().back().id));
    EXPECT_EQ(o["requestHeaders"].dump(), R"([{"name":"X-Key","value":"s3cr3t-value"}])");
    EXPECT_EQ(o["prepared"], true);

    const engine::http::Result<engine::http::HttpResponse> refused =
        engine::http::fail(engine::http::ErrorKind::connect, "refused");
    auto failed = exchange_record(req, refused, std::chrono::milliseconds(1));
    ctx.exchange(std::move(failed.item), std::move(failed.details));
    const Json f = rec::to_value(*store->details(store->entries().back().id));
    EXPECT_TRUE(f["response"].is_null());
    EXPECT_EQ(f["prepared"], true);  // nothing came back: the headers are those prepared
    EXPECT_TRUE(f["timing"].is_null());
    EXPECT_EQ(f["redirects"].dump(), "[]");
    EXPECT_EQ(f["remoteAddr"], nullptr);
    EXPECT_EQ(f["requestBody"]["text"], "k=s3cr3t-value");
    EXPECT_EQ(f["requestHeaders"][0]["value"], "s3cr3t-value");
}

// Each URL a redirect shows, the hop's location as the Location header of an answer not followed,
// keeps its user but never its password, as the request's own URL does.
TEST(Console, RedirectLocationsHideTheirPassword) {
    auto store = std::make_shared<ConsoleStore>(nullptr);
    Console ctx{store, nullptr, ConsoleSource::user, std::nullopt};
    struct Case {
        std::string location, shown;
    };
    const Case cases[] = {
        {"http://user:pass@127.0.0.1:9/next", "http://user:****@127.0.0.1:9/next"},
        {"//u:p:w@127.0.0.1/x", "//u:****@127.0.0.1/x"},
        {"http://user@127.0.0.1:9/next", "http://user@127.0.0.1:9/next"},  // no password
        {"/b?x=p:q@r", "/b?x=p:q@r"},                                      // a relative one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        engine::http::EngineRequest req;
        req.method = "GET";
        req.url = "http://a:secret@127.0.0.1:9/a";
        engine::http::HttpResponse resp;
        resp.head.status = 302;
        resp.head.status_text = "Found";
        resp.head.headers = {{"content-type", "text/plain"}, {"LOCATION", c.location}};
        resp.head.url = "http://a:secret@127.0.0.1:9/b";
        resp.head.redirects = {{"GET", "http://a:secret@127.0.0.1:9/a", 302, c.location}};
        const engine::http::Result<engine::http::HttpResponse> answered = resp;
        auto sent = exchange_record(req, answered, std::chrono::milliseconds(1));
        ctx.exchange(std::move(sent.item), std::move(sent.details));
        const Json v = rec::to_value(*store->details(store->entries().back().id));
        EXPECT_EQ(v["redirects"][0]["url"], "http://a:****@127.0.0.1:9/a");
        EXPECT_EQ(v["redirects"][0]["location"], c.shown);
        EXPECT_EQ(v["response"]["headers"][1]["value"], c.shown);
        EXPECT_EQ(v["response"]["headers"][0]["value"], "text/plain");
        EXPECT_EQ(v["finalUrl"], "http://a:****@127.0.0.1:9/b");
    }
}

// An entry without a response takes the time elapsed with every nanosecond of it: a failed
// send, one that ended at its response head and an elapsed time of a clock that ran backwards.
TEST(Console, TimesWithoutAResponseKeepTheirNanoseconds) {
    using std::chrono::nanoseconds;
    engine::http::EngineRequest req;
    req.method = "GET";
    req.url = "http://127.0.0.1:9/";
    engine::http::ResponseHead head;
    head.status = 200;
    struct Case {
        nanoseconds elapsed;
        double ms;
    };
    const Case cases[] = {
        {nanoseconds(1'234'567), 1.234567},        {nanoseconds(1'499), 0.001499}, {nanoseconds(1), 0.000001},
        {nanoseconds(2'000'000'001), 2000.000001}, {nanoseconds(0), 0.0},          {nanoseconds(-5), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed.count());
        EXPECT_DOUBLE_EQ(*failure_record(req, "refused", c.elapsed).item.duration_ms, c.ms);
        EXPECT_DOUBLE_EQ(*head_record(req, head, c.elapsed).item.duration_ms, c.ms);
        const engine::http::Result<engine::http::HttpResponse> failed = std::unexpected(engine::http::EngineError{});
        EXPECT_DOUBLE_EQ(*exchange_record(req, failed, c.elapsed).item.duration_ms, c.ms);
    }
}

TEST(CookieFile, KeepsExpiringCookiesOnlyAndReadsThemBack) {
    engine::http::CookieJar jar;
    jar.store_response_cookies({"https", "example.com", "/"},
                               {"a=1; Max-Age=3600; Secure; HttpOnly; SameSite=Lax", "s=2"});
    const auto text = cookie_file_text(jar);
    const auto j = Json::parse(text);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["domain"], (Json{{"HostOnly", "example.com"}}));
    EXPECT_EQ(j[0]["path"], Json::array({"/", true}));
    EXPECT_TRUE(j[0]["expires"]["AtUtc"].get<std::string>().ends_with("Z"));

    engine::http::CookieJar back;
    load_cookie_file(back, text);
    const auto list = back.list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "a");
    EXPECT_TRUE(list[0].secure);
    EXPECT_TRUE(list[0].http_only);
    EXPECT_EQ(list[0].same_site, "Lax");

    engine::http::CookieJar broken;
    load_cookie_file(broken, "{not json");
    EXPECT_TRUE(broken.list().empty());
}

}  // namespace
}  // namespace tavrel::api::send
