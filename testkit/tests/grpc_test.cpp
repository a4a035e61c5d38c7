// The practice gRPC handler served on an h2c listener, called by python3-grpcio, node's
// @grpc/grpc-js (the engine's gRPC test peers) and curl.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <unistd.h>

#include <google/protobuf/descriptor.h>

#include "testkit/grpc/decode_failure.hpp"
#include "testkit/grpc/practice.hpp"
#include "testkit/grpc/service.hpp"
#include "testkit/tests/support.hpp"

namespace tavrel::testkit {
namespace {

using testing::run;

class GrpcPeer {
public:
    explicit GrpcPeer(grpc::ReflectionOffer offer = grpc::ReflectionOffer::both) : runtime_(2, 1) {
        auto state = std::make_shared<grpc::GrpcPracticeState>();
        auto pool = grpc::practice_pool();
        if (!pool) throw std::runtime_error(pool.error());
        state->pool = *pool;
        state->reflection = offer;
        std::shared_ptr<const grpc::GrpcPracticeState> shared = state;
        servers::http::Service service = [shared](servers::http::ServerRequest request, servers::http::RequestContext) {
            return answer(std::move(request), shared);
        };
        auto started = testing::run_on(runtime_, TestServer::serve(testing::endpoint(), nullptr, std::move(service)));
        if (!started) throw std::runtime_error(started.error());
        server_.emplace(std::move(*started));
    }
    ~GrpcPeer() {
        server_.reset();
        runtime_.stop();
    }
    std::string hostport() const { return "127.0.0.1:" + std::to_string(server_->addr().port()); }

private:
    static core::Task<servers::http::ServiceResult> answer(servers::http::ServerRequest request,
                                                           std::shared_ptr<const grpc::GrpcPracticeState> state) {
        auto handled = grpc::handle_grpc_request(std::move(request), std::move(state));
        co_return co_await std::move(handled);
    }
    core::Runtime runtime_;
    std::optional<TestServer> server_;
};

// The practice gRPC server as the lab starts it.
class EchoServer {
public:
    EchoServer() : runtime_(2, 1) {
        auto started = testing::run_on(runtime_, grpc::start_practice_grpc());
        if (!started) throw std::runtime_error(started.error());
        server_.emplace(std::move(*started));
    }
    ~EchoServer() {
        server_.reset();
        runtime_.stop();
    }
    std::string hostport() const { return "127.0.0.1:" + std::to_string(server_->addr().port()); }

private:
    core::Runtime runtime_;
    std::optional<TestServer> server_;
};

TEST(PracticeGrpc, EchoMethodsAndReflectionWithGrpcio) {
    EchoServer server;
    const auto out =
        run(testing::python() + " " + testing::peers_dir() + "/grpc_echo.py " + server.hostport() + " 2>&1").text;
    EXPECT_EQ(out,
              "v1 services tavrel.test.v1.Echo grpc.reflection.v1.ServerReflection host=\n"
              "v1 files tavrel/test/v1/echo.proto for file_containing_symbol host=h\n"
              "v1 error 5 nope.Nope not found host=\n"
              "v1 error 3 empty request host=\n"
              "v1 error 5 grpc.reflection.v1.ServerReflection not found host=\n"
              "v1 error 5 google/protobuf/any.proto not found host=\n"
              "v1 files tavrel/test/v1/common.proto for file_containing_symbol host=\n"
              "v1alpha services tavrel.test.v1.Echo grpc.reflection.v1alpha.ServerReflection host=\n"
              "v1alpha files tavrel/test/v1/echo.proto for file_containing_symbol host=h\n"
              "v1alpha error 5 nope.Nope not found host=\n"
              "v1alpha error 3 empty request host=\n"
              "v1alpha error 5 grpc.reflection.v1alpha.ServerReflection not found host=\n"
              "v1alpha error 5 google/protobuf/any.proto not found host=\n"
              "v1alpha files tavrel/test/v1/common.proto for file_containing_symbol host=\n"
              "schema tavrel/test/v1/common.proto google/protobuf/empty.proto google/protobuf/timestamp.proto "
              "tavrel/test/v1/echo.proto\n"
              "unary 'hi' 0 True number\n"
              "gzip zip\n"
              "unary bad INVALID_ARGUMENT 'expected one EchoRequest'\n"
              "unary big RESOURCE_EXHAUSTED 'message larger than 4194304 bytes'\n"
              "unary forever DEADLINE_EXCEEDED\n"
              "stream 0 [('hi #1', 0, False), ('hi #2', 1, False), ('hi #3', 2, False)]\n"
              "stream -4 [('hi #1', 0, False), ('hi #2', 1, False), ('hi #3', 2, False)]\n"
              "stream 2 [('hi #1', 0, False), ('hi #2', 1, False)]\n"
              "client '' 0 []\n"
              "client 'a,b' 2 ['a', 'b']\n"
              "client bad INVALID_ARGUMENT 'bad message: invalid tag at byte 0'\n"
              "bidi [('one', 0), ('two', 1)]\n"
              "bidi bad ['ok', \"INVALID_ARGUMENT 'bad message: invalid tag at byte 0'\"]\n"
              "cancelled ['n #1', 'n #2', 'n #3']\n"
              "metadata one application/grpc False header-value trailer-value\n");
    // What grpcio hides: the reply frame's flag (1 and a gzip member with "x-compress: gzip", 0 on
    // reflection whatever the call asks), and no answer at all over HTTP/1.1.
    const auto first_bytes = [&](std::string frame, std::string path) {
        return run("printf '" + frame +
                   "' | curl -sS --max-time 60 --http2-prior-knowledge -X POST -H 'content-type: "
                   "application/grpc' -H 'x-compress: gzip' --data-binary @- http://" +
                   server.hostport() + path + " | od -An -tx1 -N7 | tr -d ' \\n'")
            .text;
    };
    EXPECT_EQ(first_bytes("\\0\\0\\0\\0\\5\\n\\3zip", "/tavrel.test.v1.Echo/Unary").substr(0, 2), "01");
    EXPECT_EQ(first_bytes("\\0\\0\\0\\0\\5\\n\\3zip", "/tavrel.test.v1.Echo/Unary").substr(10), "1f8b");
    EXPECT_EQ(
        first_bytes("\\0\\0\\0\\0\\2:\\0", "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo").substr(0, 2),
        "00");
    const auto plain =
        run("curl -sS --max-time 60 --http1.1 -X POST -H 'content-type: application/grpc' --data-binary '' "
            "http://" +
            server.hostport() + "/tavrel.test.v1.Echo/Unary 2>&1")
            .text;
    EXPECT_NE(plain.find("Empty reply from server"), std::string::npos) << plain;
}

// The server speaks HTTP/2 with prior knowledge only: a connection that opens with other bytes, an
// HTTP/1.1 request or bytes that are no request at all, gets no answer and is closed.
TEST(PracticeGrpc, AConnectionWithoutTheHttp2PrefaceGetsNoAnswer) {
    EchoServer server;
    const auto port = server.hostport().substr(server.hostport().rfind(':') + 1);
    const std::pair<std::string, std::string> cases[] = {
        {"HTTP/1.1 request", R"(b"POST /tavrel.test.v1.Echo/Unary HTTP/1.1\r\nhost: x\r\ncontent-length: 0\r\n\r\n")"},
        {"no request", R"(b"hello there\r\n\r\n")"},
        {"a head too large", R"(b"GET /" + b"a" * 70000 + b" HTTP/1.1\r\n\r\n")"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const auto got =
            run(testing::python() + " -c 'import socket\ns = socket.create_connection((\"127.0.0.1\", " + port +
                "))\ns.settimeout(60)\ntry:\n    s.sendall(" + bytes +
                ")\nexcept OSError:\n    pass\nout = b\"\"\ntry:\n    while True:\n        b = s.recv(65536)\n"
                "        if not b: break\n        out += b\nexcept ConnectionResetError:\n    pass\nprint(repr(out))'")
                .text;
        EXPECT_EQ(got, "b''\n");
    }
}

// grpc-js with proto-loader, over echo.proto as the lessons hand it out (written into a temporary
// folder) and over the schema it learns by reflection.
TEST(PracticeGrpc, EchoMethodsAndReflectionWithGrpcJs) {
    namespace fs = std::filesystem;
    const auto modules = fs::path(testing::peers_dir()) / "../../../engine/tests/peers-grpc/node_modules";
    if (!fs::exists(modules / "@grpc/grpc-js/package.json") || run("node --version").status != 0)
        GTEST_SKIP()
            << "node or npm @grpc/grpc-js missing (the npm ci of scripts/bootstrap installs engine/tests/peers-grpc)";
    const auto protos = fs::temp_directory_path() / ("tavrel-grpc-js-" + std::to_string(::getpid()));
    fs::create_directories(protos / "tavrel/test/v1");
    for (const char* name : {"tavrel/test/v1/echo.proto", "tavrel/test/v1/common.proto"})
        std::ofstream(protos / name) << *grpc::practice_proto_source(name);
    EchoServer server;
    const auto out = run("timeout 120 node " + testing::peers_dir() + "/grpc_js_echo.cjs " +
                         testing::shell_quote(fs::canonical(modules).string()) + " " +
                         testing::shell_quote(protos.string()) + " " + server.hostport() + " 2>&1")
                         .text;
    fs::remove_all(protos);
    const std::string url = "type.googleapis.com/tavrel.test.v1.FailRequest";
    EXPECT_EQ(out,
              "v1 services tavrel.test.v1.Echo grpc.reflection.v1.ServerReflection | files tavrel/test/v1/echo.proto | "
              "files tavrel/test/v1/common.proto | error 5 nope.Nope not found\n"
              "v1alpha services tavrel.test.v1.Echo grpc.reflection.v1alpha.ServerReflection | files "
              "tavrel/test/v1/echo.proto | "
              "files tavrel/test/v1/common.proto | error 5 nope.Nope not found\n"
              "schema google/protobuf/empty.proto google/protobuf/timestamp.proto tavrel/test/v1/common.proto "
              "tavrel/test/v1/echo.proto\n"
              "methods Unary:uu ServerStream:us ClientStream:su Bidi:ss Fail:uu Metadata:uu same\n"
              "unary files 'hi' 0 hi HAPPY number\n"
              "unary reflection 'hi' 0 hi HAPPY number\n"
              "gzip zip\n"
              "unary big RESOURCE_EXHAUSTED 'message larger than 4194304 bytes'\n"
              "stream 0 ('hi #1', 0) ('hi #2', 1) ('hi #3', 2)\n"
              "stream 2 ('hi #1', 0) ('hi #2', 1)\n"
              "client '' 0 []\n"
              "client 'a,b' 2 [\"a\",\"b\"]\n"
              "bidi ('one', 0) ('two', 1) ('three', 2)\n"
              "cancelled n #1 n #2 n #3 CANCELLED\n"
              "fail NOT_FOUND '' 5 " +
                  url +
                  "\n"
                  "fail PERMISSION_DENIED 'no' 7 'no' " +
                  url +
                  " 080712026e6f\n"
                  "metadata one application/grpc header-value trailer-value\n"
                  "unknown UNIMPLEMENTED 'unknown method /tavrel.test.v1.Echo/Nope'\n");
}

// Resident memory of this process, in bytes.
std::size_t resident_bytes() {
    std::ifstream in("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(PracticeGrpc, AClientThatReadsNothingHoldsAnEndlessStreamBack) {
    // Without HTTP/2's hold on a streamed answer, the server took every reply the call made and
    // kept it: 280 MB in 8 s for a client that never read.
    EchoServer server;
    const auto before = resident_bytes();
    auto client = std::async(std::launch::async, [&] {
        return run(testing::python() + " " + testing::peers_dir() + "/h2_no_read.py " + server.hostport() + " 5 2>&1")
            .text;
    });
    // The most this process held while the client was connected (freed memory goes back at once).
    std::size_t most = before;
    while (client.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        most = std::max(most, resident_bytes());
    EXPECT_EQ(client.get(), "sent\n");
    EXPECT_LT(most, before + 64u * 1024 * 1024) << "grew from " << before << " to " << most << " bytes";
}

TEST(PracticeGrpc, FailUnknownMethodsAndTheResponseHeadWithGrpcio) {
    GrpcPeer peer;
    const auto out =
        run(testing::python() + " " + testing::peers_dir() + "/grpc_client.py " + peer.hostport() + " 2>&1").text;
    const std::string url = "type.googleapis.com/tavrel.test.v1.FailRequest";
    EXPECT_EQ(out, "empty NOT_FOUND '' 5 '' " + url +
                       " \n"
                       "code3 INVALID_ARGUMENT 'bad' 3 'bad' " +
                       url +
                       " 0803120362616"
                       "4\n"
                       "negative NOT_FOUND '' 5 '' " +
                       url +
                       " 08feffffffffffffffff01\n"
                       "undecodable NOT_FOUND '' 5 '' " +
                       url +
                       " ffff\n"
                       "unicode FAILED_PRECONDITION 'caf\xC3\xA9' 9 'caf\xC3\xA9' " +
                       url +
                       " 0809120563616"
                       "6c3a9\n"
                       "unknown UNIMPLEMENTED unknown method /tavrel.test.v1.Echo/Nope\n"
                       "unknown UNIMPLEMENTED unknown method /other.Service/Unary\n"
                       "head header-value\n");
}

TEST(PracticeGrpc, GateAndReflectionOffers) {
    struct Case {
        grpc::ReflectionOffer offer;
        std::string path;
        bool served;
    };
    const Case cases[] = {
        {grpc::ReflectionOffer::v1alpha_only, "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo", false},
        {grpc::ReflectionOffer::v1alpha_only, "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo", true},
        {grpc::ReflectionOffer::off, "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo", false},
        {grpc::ReflectionOffer::both, "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo", true},
        {grpc::ReflectionOffer::both, "/tavrel.test.v1.Echo/extra/Unary", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        GrpcPeer peer(c.offer);
        const auto head =
            run("curl -sS --max-time 60 --http2-prior-knowledge -i -X POST -H 'content-type: application/grpc' "
                "--data-binary '' http://" +
                peer.hostport() + c.path)
                .text;
        // Served calls get their head first; this build has no call runner, so they end with 12 too,
        // but in trailers after the head rather than in a Trailers-Only answer.
        const bool trailers_only = head.find("grpc-status: 12") < head.find("\r\n\r\n");
        EXPECT_EQ(trailers_only, !c.served) << head;
    }
    GrpcPeer peer;
    // grpcio keeps "grpc-encoding" to itself: curl shows the head as sent.
    const auto head = [&](std::string value) {
        return testing::parse_curl_reply(run("curl -sS --max-time 60 --http2-prior-knowledge -i -X POST -H "
                                             "'content-type: application/grpc' -H 'x-compress: " +
                                             value + "' --data-binary '' http://" + peer.hostport() +
                                             "/tavrel.test.v1.Echo/Unary")
                                             .text);
    };
    EXPECT_EQ(head("gzip").header("grpc-encoding"), "gzip");
    EXPECT_FALSE(head("GZIP").header("grpc-encoding"));
    EXPECT_FALSE(head("gzip").header("x-echo-header"));
    struct Gate {
        std::string args;
        int status;
    };
    const Gate gates[] = {
        {"-X POST -H 'content-type: application/json'", 415},
        {"-X GET -H 'content-type: application/grpc'", 415},
        {"-X POST -H 'content-type: Application/grpc'", 415},
        {"-X POST -H 'content-type: application/grp'", 415},
        {"-X POST -H 'content-type: application/grpc+proto'", 200},
        // The type is visible ASCII, spaces and tabs: each end of that run, and a byte past it.
        {"-X POST -H 'content-type: application/grpc ~!'", 200},
        {"-X POST -H 'content-type: application/grpc\t+proto'", 200},
        {"-X POST -H 'content-type: application/grpc\x80'", 415},
    };
    for (const auto& g : gates) {
        SCOPED_TRACE(g.args);
        const auto r = testing::parse_curl_reply(run("curl -sS --max-time 60 --http2-prior-knowledge -i " + g.args +
                                                     " http://" + peer.hostport() + "/tavrel.test.v1.Echo/Unary")
                                                     .text);
        EXPECT_EQ(r.status, g.status);
        if (g.status == 415) {
            EXPECT_EQ(r.body, "");
            EXPECT_FALSE(r.header("content-type"));
        }
    }
}

TEST(PracticeGrpc, MessagesAreCutFromTheBodyAndCapped) {
    std::string body = grpc::frame_grpc_message("ab") + grpc::frame_grpc_message("") + grpc::frame_grpc_message("xyz");
    body += std::string(
        "\0\0\0\0\x05"
        "ab",
        7);  // an incomplete last message stays
    auto cut = grpc::cut_grpc_messages(body);
    EXPECT_EQ(cut.messages, (std::vector<std::string>{"ab", "", "xyz"}));
    EXPECT_FALSE(cut.too_large);
    EXPECT_EQ(body.size(), 7u);
    std::string big = std::string("\0\x00\x40\x00\x01", 5);  // 4 MiB + 1
    EXPECT_TRUE(grpc::cut_grpc_messages(big).too_large);
    EXPECT_EQ(grpc::grpc_percent_encode("50% off\n\xC3\xA9"), "50%25 off%0A%C3%A9");
    const auto r = grpc::grpc_trailers_only_response(3, "", {{"a", "b"}});
    EXPECT_EQ(r.headers,
              (servers::http::Headers{{"grpc-status", "3"}, {"a", "b"}, {"content-type", "application/grpc"}}));
    EXPECT_TRUE(grpc::practice_proto_source("tavrel/test/v1/echo.proto"));
    // The files open with their comments as the lessons hand them out.
    EXPECT_TRUE(grpc::practice_proto_source("tavrel/test/v1/common.proto")
                    ->starts_with("// Shared types of the Tavrel test service (a separate file, so loading\n"
                                  "// the service exercises imports and reflection dependencies).\n"));
    EXPECT_TRUE(
        grpc::practice_proto_source("tavrel/test/v1/echo.proto")->starts_with("// The Tavrel gRPC test service.\n"));
    EXPECT_FALSE(grpc::practice_proto_source("tavrel/test/v1/other.proto"));
}

// The text after "bad message: " names the first fault as the parser meets it.
TEST(PracticeGrpc, UndecodableMessagesAreDescribed) {
    auto pool = grpc::practice_pool();
    ASSERT_TRUE(pool) << pool.error();
    const auto* request = (*pool)->FindMessageTypeByName("tavrel.test.v1.EchoRequest");
    ASSERT_NE(request, nullptr);
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"\xff", "invalid tag at byte 0"},
        {"\x08\x01\x0f", "invalid wire type 7 at byte 2"},
        {"\x0c", "end of a group never started at byte 0"},
        {std::string("\x02\x00", 2), "invalid field number 0 at byte 0"},
        {"\x0a\x05"
         "ab",
         "field tavrel.test.v1.EchoRequest.message at byte 0 runs past the end of the message"},
        {"\x0a\x01\xff", "field tavrel.test.v1.EchoRequest.message at byte 0 is not valid UTF-8"},
        {"\x10", "field tavrel.test.v1.EchoRequest.count at byte 0 runs past the end of the message"},
        {"\x58", "field 11 at byte 0 runs past the end of the message"},
        // Inside a nested message the byte counts from the start of the whole message.
        {"\x08\x01\x2a\x03\x0a\x01\xc3", "field tavrel.test.v1.Tag.name at byte 4 is not valid UTF-8"},
        // Bytes the walk finds nothing wrong with (never asked for: the parser took them).
        {"\x08\x01", "not a valid tavrel.test.v1.EchoRequest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(grpc::decode_failure(request, c.bytes), c.text);
    }
}

// delay_ms is waited whole; only a negative one waits nothing.
TEST(PracticeGrpc, DelaysAreWaitedWhole) {
    using namespace std::chrono;
    EXPECT_EQ(grpc::grpc_delay(-5), steady_clock::duration::zero());
    EXPECT_EQ(grpc::grpc_delay(0), steady_clock::duration::zero());
    EXPECT_EQ(grpc::grpc_delay(60'001), milliseconds(60'001));
    EXPECT_EQ(grpc::grpc_delay(90'000'000), milliseconds(90'000'000));
    // Beyond what the clock counts (INT64_MAX milliseconds would overflow nanoseconds).
    EXPECT_EQ(grpc::grpc_delay(INT64_MAX), steady_clock::duration::max());
    EXPECT_EQ(grpc::grpc_delay(duration_cast<milliseconds>(steady_clock::duration::max()).count() - 1),
              milliseconds(duration_cast<milliseconds>(steady_clock::duration::max()).count() - 1));
}

}  // namespace
}  // namespace tavrel::testkit
