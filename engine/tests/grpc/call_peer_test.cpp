// gRPC calls against grpc.testing's TestService served by grpc-js (engine/tests/peers-grpc, npm ci
// by scripts/bootstrap) on 127.0.0.1, with the schema compiled from Debian's grpc-proto; nginx
// for an answer that is not gRPC, a TLS target on the plaintext port for the hint, and Node's own
// HTTP/2 server (raw_h2.js) for a server that never answers, one that stalls its error page and a
// reflection service that answers with many files, lists many services or ends with a status.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "engine/grpc/call.hpp"
#include "engine/grpc/message.hpp"
#include "engine/grpc/reflection.hpp"
#include "engine/http/tls.hpp"
#include "engine/tests/http/test_peers.hpp"
#include "testsupport/nginx.hpp"

namespace tavrel::engine::grpc {
namespace {

namespace fs = std::filesystem;
using http::testing::run_task;

fs::path peers_dir() { return fs::path(__FILE__).parent_path().parent_path() / "peers-grpc"; }

struct GrpcPeer {
    std::uint16_t port = testsupport::free_port();
    testsupport::Child child;
    explicit GrpcPeer(std::vector<std::string> flags = {}) {
        std::vector<std::string> argv{http::testing::need_program("node"), (peers_dir() / "test_service.js").string(),
                                      std::to_string(port)};
        argv.insert(argv.end(), flags.begin(), flags.end());
        child = testsupport::Child(argv);
        EXPECT_TRUE(testsupport::wait_for_port(port))
            << "grpc-js did not start (the npm ci of scripts/bootstrap installs engine/tests/peers-grpc)";
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(port); }
};

struct GrpcCalls : ::testing::Test {
    core::Runtime rt{2, 1};
    http::TlsConfigCache tls;
    GrpcSchema schema = [] {
        auto s = load_proto_files(
            {{"/usr/share/grpc-proto/grpc/testing/test.proto"}, {"/usr/share/grpc-proto"}, std::nullopt});
        EXPECT_TRUE(s) << s.error().message;
        return *s;
    }();
    GrpcMethod method(const char* name) {
        auto m = find_grpc_method(schema, std::string("grpc.testing.TestService/") + name);
        EXPECT_TRUE(m) << m.error().message;
        return *m;
    }
    Result<UnaryOutcome> invoke(const std::string& target, const char* name, std::string json, Metadata md = {},
                                http::ClientOptions options = {}) {
        return run_task(rt, grpc_invoke(target, std::move(md), std::move(options), method(name), std::move(json), tls));
    }
    std::shared_ptr<GrpcCall> start(const std::string& target, const char* name, Metadata md = {}) {
        auto c = run_task(rt, GrpcChannel::call(target, std::move(md), {}, method(name), tls));
        EXPECT_TRUE(c) << c.error().message;
        return c ? *c : nullptr;
    }
    GrpcCallEvent next(GrpcCall& call) {
        auto e = run_task(rt, call.next_event());
        EXPECT_TRUE(e);
        return e ? *e : GrpcCallEvent{GrpcDecodeErrorEvent{"no event"}};
    }
    // Events up to and with `Finished`.
    std::vector<GrpcCallEvent> drain(GrpcCall& call) {
        std::vector<GrpcCallEvent> out;
        for (;;) {
            auto e = run_task(rt, call.next_event());
            if (!e) break;
            out.push_back(*e);
        }
        return out;
    }
};

// raw_h2.js in one of its modes.
struct RawH2Peer {
    std::uint16_t port = testsupport::free_port();
    testsupport::Child child;
    explicit RawH2Peer(const char* mode) {
        child = testsupport::Child(
            {http::testing::need_program("node"), (peers_dir() / "raw_h2.js").string(), std::to_string(port), mode});
        EXPECT_TRUE(testsupport::wait_for_port(port));
    }
    std::string target() const { return "127.0.0.1:" + std::to_string(port); }
};

std::string find(const Metadata& md, const std::string& key) {
    for (const auto& [k, v] : md)
        if (k == key) return v;
    return "<none>";
}

TEST_F(GrpcCalls, UnaryCallsWithStatusesAndEchoedMetadata) {
    GrpcPeer peer;
    struct Case {
        const char* name;
        const char* json;
        std::uint32_t code;
        const char* message;
        std::size_t messages;
    };
    const Case cases[] = {
        {"UnaryCall", R"({"responseSize": 3})", 0, "", 1},
        {"EmptyCall", "", 0, "", 1},
        {"UnaryCall", R"({"responseStatus": {"code": 5, "message": "gone for good"}})", 5, "gone for good", 0},
        {"UnimplementedCall", "", 12, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto r = invoke(peer.target(), c.name, c.json,
                        {{"x-grpc-test-echo-initial", "hello"}, {"x-grpc-test-echo-trailing-bin", "\x01\x02\x03"}});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status.code, c.code) << r->status.message;
        if (*c.message) EXPECT_EQ(r->status.message, c.message);
        EXPECT_FALSE(r->status.local);
        EXPECT_EQ(r->messages.size(), c.messages);
        if (c.code == 0) {
            EXPECT_EQ(find(r->headers, "x-grpc-test-echo-initial"), "hello");
            EXPECT_EQ(find(r->trailers, "x-grpc-test-echo-trailing-bin"), "AQID");
            EXPECT_EQ(find(r->trailers, "grpc-status"), "0");
        }
    }
    auto sized = invoke(peer.target(), "UnaryCall", R"({"responseSize": 3})");
    ASSERT_TRUE(sized && sized->messages.size() == 1);
    EXPECT_NE(sized->messages[0].json.find("\"body\": \"YWFh\""), std::string::npos) << sized->messages[0].json;
    EXPECT_TRUE(sized->messages[0].received);
    EXPECT_GT(sized->timing.total_ms, 0);
}

TEST_F(GrpcCalls, GzipAnswersAreDecompressed) {
    GrpcPeer peer({"--gzip"});
    auto r = invoke(peer.target(), "UnaryCall", R"({"responseSize": 100000})");
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->status.code, 0u) << r->status.message;
    ASSERT_EQ(r->messages.size(), 1u);
    EXPECT_GT(r->messages[0].size, 100000u);
}

TEST_F(GrpcCalls, StreamingCallsInAllShapes) {
    GrpcPeer peer;
    // Server streaming: one request, three answers in order.
    auto out = start(peer.target(), "StreamingOutputCall");
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->send_json(R"({"responseParameters": [{"size": 1}, {"size": 2}, {"size": 3}]})"));
    out->close_send();
    out->close_send();  // harmless twice
    auto sent = out->send_json("{}");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "The stream was ended; start a new call to send more messages");
    std::vector<std::string> bodies;
    std::optional<GrpcStatus> final;
    bool headers_first = false;
    for (auto& e : drain(*out)) {
        if (std::holds_alternative<GrpcHeadersEvent>(e)) headers_first = bodies.empty();
        if (auto* m = std::get_if<GrpcMessageEvent>(&e); m && m->received) bodies.push_back(m->json);
        if (auto* f = std::get_if<GrpcFinishedEvent>(&e)) final = f->status;
    }
    EXPECT_TRUE(headers_first);
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_NE(bodies[0].find("\"YQ==\""), std::string::npos);
    EXPECT_NE(bodies[2].find("\"YWFh\""), std::string::npos);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->code, 0u);

    // Bidirectional: each answer arrives while the request stream is still open.
    auto duplex = start(peer.target(), "FullDuplexCall");
    ASSERT_TRUE(duplex);
    const std::pair<int, const char*> rounds[] = {{2, "\"YWE=\""}, {4, "\"YWFhYQ==\""}};
    for (const auto& [size, body] : rounds) {
        ASSERT_TRUE(duplex->send_json(fmt::format(R"({{"responseParameters": [{{"size": {}}}]}})", size)));
        std::optional<GrpcMessageEvent> answer;
        while (!answer) {
            auto e = next(*duplex);
            if (auto* m = std::get_if<GrpcMessageEvent>(&e); m && m->received) answer = *m;
            ASSERT_FALSE(std::holds_alternative<GrpcFinishedEvent>(e));
        }
        EXPECT_NE(answer->json.find(body), std::string::npos) << answer->json;
    }
    duplex->close_send();
    auto rest = drain(*duplex);
    ASSERT_FALSE(rest.empty());
    EXPECT_EQ(std::get<GrpcFinishedEvent>(rest.back()).status.code, 0u);

    // Client streaming: three requests, one answer with their total.
    auto in = start(peer.target(), "StreamingInputCall");
    ASSERT_TRUE(in);
    for (const char* body : {"YQ==", "YWE=", "YWFh"})
        ASSERT_TRUE(in->send_json(fmt::format(R"({{"payload": {{"body": "{}"}}}})", body)));
    in->close_send();
    std::string answer;
    for (auto& e : drain(*in))
        if (auto* m = std::get_if<GrpcMessageEvent>(&e); m && m->received) answer = m->json;
    EXPECT_EQ(answer, "{\n  \"aggregatedPayloadSize\": 6\n}");
}

// A call holds at most 64 MiB of received messages nobody took, and at most 4096 messages however
// small: beyond either it stops reading its connection, so the server's stream stalls (no window
// is granted) until they are taken. One call asks for more than that and is left alone while
// another reads twice as much; once that one has it all, the first has not ended, and taking its
// messages lets the rest come.
TEST_F(GrpcCalls, UntakenMessagesHoldTheServerBack) {
    struct Case {
        const char* name;
        std::size_t message_bytes;
        std::size_t held_messages;
    };
    const Case cases[] = {
        {"120 MiB", 1048576, 120},
        {"three times 4096 empty messages", 0, 3 * max_unread_messages},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GrpcPeer peer;
        auto parameters = [&](std::size_t n) {
            std::string params = R"({"responseParameters": [)";
            const auto one = fmt::format(R"({{"size": {}}})", c.message_bytes);
            for (std::size_t i = 0; i < n; ++i) params += (i ? ", " : "") + one;
            return params + "]}";
        };
        auto held = start(peer.target(), "StreamingOutputCall");
        auto read = start(peer.target(), "StreamingOutputCall");
        ASSERT_TRUE(held && read);
        ASSERT_TRUE(held->send_json(parameters(c.held_messages)));
        held->close_send();
        ASSERT_TRUE(read->send_json(parameters(2 * c.held_messages)));
        read->close_send();
        struct Taken {
            std::size_t received = 0;
            std::optional<std::uint32_t> code;
        };
        auto take_all = [this](GrpcCall& call) {
            Taken t;
            for (;;) {
                auto e = run_task(rt, call.next_event());
                if (!e) break;
                if (auto* m = std::get_if<GrpcMessageEvent>(&*e); m && m->received) ++t.received;
                if (auto* f = std::get_if<GrpcFinishedEvent>(&*e)) t.code = f->status.code;
            }
            return t;
        };
        const auto all = take_all(*read);
        EXPECT_EQ(all.received, 2 * c.held_messages);
        EXPECT_EQ(all.code, 0u);
        EXPECT_FALSE(held->ended());
        const auto late = take_all(*held);
        EXPECT_EQ(late.received, c.held_messages);
        EXPECT_EQ(late.code, 0u);
    }
}

TEST_F(GrpcCalls, CancelEndsTheCallLocally) {
    GrpcPeer peer;
    auto call = start(peer.target(), "FullDuplexCall");
    ASSERT_TRUE(call);
    call->cancel();
    auto events = drain(*call);
    ASSERT_FALSE(events.empty());
    const auto& f = std::get<GrpcFinishedEvent>(events.back());
    EXPECT_EQ(f.status.code, 1u);
    EXPECT_EQ(f.status.message, "Cancelled");
    EXPECT_TRUE(f.status.local);
    auto sent = call->send_json("{}");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "The call has ended");
}

TEST_F(GrpcCalls, AnswersThatAreNotGrpc) {
    GrpcPeer peer;
    // TLS asked of a plaintext HTTP/2 port: the handshake fails with the hint.
    auto tls_on_plain = invoke("grpcs://" + peer.target(), "EmptyCall", "");
    ASSERT_FALSE(tls_on_plain);
    EXPECT_EQ(tls_on_plain.error().kind, ErrorKind::tls);
    EXPECT_TRUE(tls_on_plain.error().message.ends_with(" The server may not use TLS: try grpc:// instead of grpcs://."))
        << tls_on_plain.error().message;

    // nginx over HTTP/2 answering its HTML 404 page.
    auto dir = http::testing::temp_dir("grpc-nginx");
    const auto port = testsupport::free_port();
    fs::create_directories(dir / "www");
    testsupport::write_nginx_conf(
        dir, fmt::format("server {{ listen 127.0.0.1:{} http2; root {}; }}", port, (dir / "www").string()));
    auto nginx = testsupport::start_nginx(dir);
    ASSERT_TRUE(testsupport::wait_for_port(port));
    auto r = invoke(fmt::format("grpc://127.0.0.1:{}", port), "EmptyCall", "");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status.code_name, "UNIMPLEMENTED");
    EXPECT_TRUE(r->status.message.starts_with(
        "HTTP 404 Not Found from the server (not a gRPC answer): <html> <head><title>404 Not Found</title></head>"))
        << r->status.message;
    EXPECT_TRUE(r->status.local);

    // An authority that cannot stand in a URI is refused before anything is sent; a good one is
    // what the server sees.
    // A port must be a number that fits 16 bits.
    struct Case {
        const char* authority;
        const char* fault;  // none: sent
    };
    const Case cases[] = {
        {"a b", "invalid uri character"},
        {"x/y", "invalid uri character"},
        {"svc.test:1", nullptr},
        {"svc:65535", nullptr},
        {"svc:65536", "invalid port"},
        {"svc:99999", "invalid port"},
        {"svc:abc", "invalid port"},
        {"svc:8o", "invalid port"},
        {"[::1]:65535", nullptr},
        {"[::1]:65536", "invalid port"},
        {"[::1]", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authority);
        auto r = invoke(peer.target(), "EmptyCall", "", {{"host", c.authority}});
        if (!c.fault) {
            ASSERT_TRUE(r) << r.error().message;
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (EngineError{fmt::format("Invalid gRPC target '{}/grpc.testing.TestService/EmptyCall': {}",
                                                      c.authority, c.fault),
                                          ErrorKind::invalid_request}));
    }

    // Nothing listening: the start fails with the connect error.
    auto refused = invoke(fmt::format("grpc://127.0.0.1:{}", testsupport::free_port()), "EmptyCall", "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::connect);
}

// A TCP peer on 127.0.0.1 that answers the first connection's first bytes with `reply` and
// closes it.
struct OneReplyPeer {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor{io, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    std::uint16_t port = acceptor.local_endpoint().port();  // read before the thread takes the acceptor
    std::thread thread;
    explicit OneReplyPeer(std::string reply)
        : thread([this, reply = std::move(reply)] {
              boost::system::error_code ec;
              auto socket = acceptor.accept(ec);
              if (ec) return;
              char greeting[512];
              (void)socket.read_some(boost::asio::buffer(greeting), ec);
              boost::asio::write(socket, boost::asio::buffer(reply), ec);
              socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
          }) {}
    ~OneReplyPeer() { thread.join(); }
    std::string target() const { return fmt::format("grpcs://127.0.0.1:{}", port); }
};

// Only an answer in plain text gets the hint to drop TLS; a TLS record that goes wrong does not.
TEST_F(GrpcCalls, OnlyAPlainTextAnswerToTheTlsGreetingGetsTheHint) {
    const std::string hint = " The server may not use TLS: try grpc:// instead of grpcs://.";
    struct Case {
        const char* what;
        std::string reply;
        bool hinted;
    };
    const Case cases[] = {
        {"an HTTP/1.1 answer", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", true},
        {"a handshake record longer than any record", std::string("\x16\x03\x03\xff\xff", 5) + std::string(64, '\0'),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OneReplyPeer peer(c.reply);
        auto r = invoke(peer.target(), "EmptyCall", "");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, ErrorKind::tls) << r.error().message;
        EXPECT_EQ(r.error().message.ends_with(hint), c.hinted) << r.error().message;
    }
}

TEST_F(GrpcCalls, UnaryDeadlineEndsACallTheServerNeverAnswers) {
    RawH2Peer silent("silent");
    for (const auto& [ms, said] :
         {std::pair{1500, "No answer within 1500ms"}, std::pair{1000, "No answer within 1s"}}) {
        SCOPED_TRACE(said);
        http::ClientOptions options;
        options.timeout = std::chrono::milliseconds(ms);
        auto r = invoke(silent.target(), "EmptyCall", "", {}, options);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status.code, 4u);
        EXPECT_EQ(r->status.code_name, "DEADLINE_EXCEEDED");
        EXPECT_EQ(r->status.message, said);
        EXPECT_TRUE(r->status.local);
        // The head that came before the deadline stays, and it shows the time left that was sent.
        const auto seen = find(r->headers, "x-seen-grpc-timeout");
        ASSERT_TRUE(seen.ends_with("m")) << seen;
        const auto left = std::stoll(seen.substr(0, seen.size() - 1));
        EXPECT_GT(left, 0);
        EXPECT_LE(left, ms);
    }
    // A streaming call carries no deadline, even with a request time-out set.
    http::ClientOptions options;
    options.timeout = std::chrono::milliseconds(1500);
    auto call = run_task(rt, GrpcChannel::call(silent.target(), {}, options, method("FullDuplexCall"), tls));
    ASSERT_TRUE(call) << call.error().message;
    auto head = next(**call);
    ASSERT_TRUE(std::holds_alternative<GrpcHeadersEvent>(head));
    EXPECT_EQ(find(std::get<GrpcHeadersEvent>(head).metadata, "x-seen-grpc-timeout"), "none");
    (*call)->cancel();
}

// A time-out too long for the clock to reach bounds nothing: connecting and reflecting go on
// as without one. The last time-out the clock can hold still works as one.
TEST_F(GrpcCalls, ATimeOutBeyondTheClockNeverFires) {
    GrpcPeer peer;
    using ms = std::chrono::milliseconds;
    for (const auto limit : {ms(9'000'000'000'000), ms(9'300'000'000'000), ms::max()}) {
        SCOPED_TRACE(limit.count());
        http::ClientOptions options;
        options.timeout = limit;
        auto call = run_task(rt, GrpcChannel::call(peer.target(), {}, options, method("EmptyCall"), tls));
        ASSERT_TRUE(call) << call.error().message;
        ASSERT_TRUE((*call)->send_json("{}"));
        (*call)->close_send();
        const auto events = drain(**call);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(std::get<GrpcFinishedEvent>(events.back()).status.code, 0u);
        auto schema = run_task(rt, grpc_reflect_with_timeout(peer.target(), {}, options, tls));
        ASSERT_TRUE(schema) << schema.error().message;
        EXPECT_EQ(schema->source, "reflection v1");
    }
}

// A call whose answer never began has no first byte and no download.
TEST_F(GrpcCalls, ACallWithoutAHeadHasNoDownloadTime) {
    RawH2Peer headless("headless");
    auto call = run_task(rt, GrpcChannel::call(headless.target(), {}, {}, method("FullDuplexCall"), tls));
    ASSERT_TRUE(call) << call.error().message;
    (*call)->cancel();
    auto events = drain(**call);
    ASSERT_FALSE(events.empty());
    const auto* f = std::get_if<GrpcFinishedEvent>(&events.back());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->status.message, "Cancelled");
    EXPECT_EQ(f->timing.ttfb_ms, 0.0);
    EXPECT_EQ(f->timing.download_ms, 0.0);
    EXPECT_GT(f->timing.total_ms, 0.0);
}

TEST_F(GrpcCalls, AnErrorPageThatStallsIsReadOnlyBriefly) {
    RawH2Peer stall("stall");
    auto r = invoke(stall.target(), "EmptyCall", "");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status.code_name, "UNIMPLEMENTED");
    EXPECT_EQ(r->status.message,
              "HTTP 404 Not Found from the server (not a gRPC answer): <html> <body>Not here</body>");
    EXPECT_TRUE(r->status.local);
}

TEST_F(GrpcCalls, TlsCallsReportTheSessionAndThePeer) {
    auto dir = http::testing::temp_dir("grpc-tls");
    const auto cert = http::testing::make_cert(dir, "server", "localhost", "DNS:localhost,IP:127.0.0.1");
    GrpcPeer peer({"--tls", cert.cert.string(), cert.key.string()});
    http::ClientOptions options;
    options.tls_files.ca_cert_path = cert.cert.string();
    auto r =
        invoke("grpcs://127.0.0.1:" + std::to_string(peer.port), "UnaryCall", R"({"responseSize": 1})", {}, options);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->status.code, 0u) << r->status.message;
    ASSERT_TRUE(r->tls);
    EXPECT_TRUE(r->tls->version.starts_with("TLS 1.")) << r->tls->version;
    EXPECT_EQ(r->tls->alpn, "h2");
    ASSERT_TRUE(r->tls->certificate);
    EXPECT_NE(r->tls->certificate->subject.find("localhost"), std::string::npos) << r->tls->certificate->subject;
    EXPECT_TRUE(r->remote_address.ends_with(":" + std::to_string(peer.port))) << r->remote_address;
    EXPECT_EQ(r->request_size, 2u);  // responseSize = 1: one tag byte and one varint byte

    GrpcPeer plain;
    auto p = invoke(plain.target(), "EmptyCall", "");
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_FALSE(p->tls);
    EXPECT_EQ(p->remote_address, "127.0.0.1:" + std::to_string(plain.port));
}

// The C-core stack of python3-grpcio: a large answer, and a status with its details.
TEST_F(GrpcCalls, SecondStackLargeMessagesAndStatusDetails) {
    const auto port = testsupport::free_port();
    testsupport::Child python({"/usr/bin/python3", (peers_dir() / "python_service.py").string(), std::to_string(port)});
    ASSERT_TRUE(testsupport::wait_for_port(port)) << "python3-grpcio is missing (see scripts/bootstrap)";
    const auto target = fmt::format("grpc://127.0.0.1:{}", port);
    auto big = invoke(target, "UnaryCall", R"({"responseSize": 8000000})");
    ASSERT_TRUE(big) << big.error().message;
    ASSERT_EQ(big->status.code, 0u) << big->status.message;
    ASSERT_EQ(big->messages.size(), 1u);
    EXPECT_EQ(big->messages[0].size, 8000000u + 10);  // the body with two tags and two 4-byte lengths
    auto gone = invoke(target, "EmptyCall", "");
    ASSERT_TRUE(gone) << gone.error().message;
    EXPECT_EQ(gone->status.code_name, "NOT_FOUND");
    EXPECT_EQ(gone->status.message, "nothing here");
    EXPECT_FALSE(gone->status.local);
    // A google.rpc.Status (code 5, "gone") without details.
    EXPECT_EQ(gone->status.details, "[]");
}

TEST_F(GrpcCalls, SchemaFromServerReflection) {
    GrpcPeer peer;
    auto s = run_task(rt, grpc_reflect_with_timeout(peer.target(), {}, {}, tls));
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->source, "reflection v1");
    // grpc-js lists every service of the loaded files, TestService first, never the reflection one.
    ASSERT_FALSE(s->services.empty());
    EXPECT_EQ(s->services[0], "grpc.testing.TestService");
    for (const auto& name : s->services) EXPECT_FALSE(name.starts_with("grpc.reflection.")) << name;
    EXPECT_TRUE(s->files.empty());
    const auto info = s->describe();
    ASSERT_EQ(info.size(), s->services.size());
    // The same methods and templates as the schema compiled from the .proto files.
    const auto compiled = schema.describe();
    ASSERT_EQ(info[0].methods.size(), compiled[0].methods.size());
    for (std::size_t i = 0; i < compiled[0].methods.size(); ++i) {
        EXPECT_EQ(info[0].methods[i].path, compiled[0].methods[i].path);
        EXPECT_EQ(info[0].methods[i].template_json, compiled[0].methods[i].template_json);
    }
    // The reflected schema calls the server just like the compiled one.
    auto m = find_grpc_method(*s, "grpc.testing.TestService/UnaryCall");
    ASSERT_TRUE(m) << m.error().message;
    auto r = run_task(rt, grpc_invoke(peer.target(), {}, {}, *m, R"({"responseSize": 2})", tls));
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->messages.size(), 1u);
    EXPECT_NE(r->messages[0].json.find("\"YWE=\""), std::string::npos);
    auto missing = find_grpc_method(*s, "grpc.testing.Nope/X");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Service 'grpc.testing.Nope' is not in the reflection v1 (reload the services, or check the name)");

    GrpcPeer plain({"--no-reflection"});
    auto none = run_task(rt, grpc_reflect_with_timeout(plain.target(), {}, {}, tls));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message,
              "The server does not offer reflection (grpc.reflection.v1 or v1alpha). Add the service's .proto files in "
              "the Proto files tab.");
    EXPECT_EQ(none.error().kind, ErrorKind::protocol);

    // A server that only knows the older protocol is read through it.
    GrpcPeer older({"--v1alpha-only"});
    auto alpha = run_task(rt, grpc_reflect_with_timeout(older.target(), {}, {}, tls));
    ASSERT_TRUE(alpha) << alpha.error().message;
    EXPECT_EQ(alpha->source, "reflection v1alpha");
    ASSERT_FALSE(alpha->services.empty());
    EXPECT_EQ(alpha->services[0], "grpc.testing.TestService");
    auto am = find_grpc_method(*alpha, "grpc.testing.TestService/UnaryCall");
    ASSERT_TRUE(am) << am.error().message;
    auto ar = run_task(rt, grpc_invoke(older.target(), {}, {}, *am, R"({"responseSize": 2})", tls));
    ASSERT_TRUE(ar) << ar.error().message;
    EXPECT_EQ(ar->status.code, 0u) << ar->status.message;
}

// A reflection stream that ends with any status but UNIMPLEMENTED, OK included, fails the
// reflection with that status; the versions after it are not tried.
TEST_F(GrpcCalls, AReflectionStreamEndedByAStatusFails) {
    struct Case {
        const char* mode;
        const char* error;
    };
    const Case cases[] = {
        {"status-7-no-entry", "Reflection failed with PERMISSION_DENIED: no entry"},
        {"status-13", "Reflection failed with INTERNAL"},
        {"status-0", "Reflection failed with OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        RawH2Peer peer(c.mode);
        auto s = run_task(rt, grpc_reflect_with_timeout(peer.target(), {}, {}, tls));
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, c.error);
        EXPECT_EQ(s.error().kind, ErrorKind::protocol);
    }
}

// One reflection may collect 5000 distinct files and make 10000 requests; one more of either
// ends it.
TEST_F(GrpcCalls, ReflectionStopsAtItsFileAndRequestLimits) {
    struct Case {
        const char* mode;
        std::size_t services;
        const char* error;
    };
    const Case cases[] = {
        {"files-5000", 1, nullptr},
        {"files-5001", 0,
         "Reflection sent more than 5000 files or 128 MB of definitions; add the .proto files instead"},
        // The list and one description for each listed service.
        {"services-9999", 9999, nullptr},
        {"services-10000", 0, "Reflection needed more than 10000 requests; add the .proto files instead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        RawH2Peer peer(c.mode);
        auto s = run_task(rt, grpc_reflect_with_timeout(peer.target(), {}, {}, tls));
        if (!c.error) {
            ASSERT_TRUE(s) << s.error().message;
            EXPECT_EQ(s->services.size(), c.services);
            continue;
        }
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, c.error);
        EXPECT_EQ(s.error().kind, ErrorKind::protocol);
    }
}

}  // namespace
}  // namespace tavrel::engine::grpc
