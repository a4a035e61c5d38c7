// MQTT sessions against mosquitto (configured in a temporary folder) and byte fixtures served by
// socat, with mosquitto_pub and mosquitto_sub as independent clients, and a broker scripted in
// the test for what neither does on demand.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stop_token>
#include <thread>

#include "engine/tests/http/test_peers.hpp"
#include "core/tests/wait_until.hpp"
#include "engine/tests/live/live_peer.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::engine::mqtt {
namespace {

using namespace live::testing;
using live::SessionClosed;
using live::SessionError;
using live::SessionEvent;
using live::SessionInfo;
using live::SessionMessage;

std::string describe(const std::optional<SessionEvent>& e) {
    if (e && std::holds_alternative<SessionInfo>(*e)) return "info " + std::get<SessionInfo>(*e).text;
    if (e && std::holds_alternative<SessionMessage>(*e)) {
        const auto& m = std::get<SessionMessage>(*e);
        return std::string(!m.incoming ? "sent " : "got ") + m.topic.value_or("") + " " + m.text.value_or("<binary>") +
               " [" + m.detail.value_or("") + "]";
    }
    return text_of(e);
}

class MqttSession : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (testsupport::find_program("mosquitto").empty())
            GTEST_FAIL() << "the test peer mosquitto is not installed (see scripts/bootstrap)";
    }
    void start_broker(const std::string& extra = "allow_anonymous true\n") {
        port_ = testsupport::free_port();
        const auto conf = dir_.path / "mosquitto.conf";
        std::ofstream(conf) << "listener " << port_ << " 127.0.0.1\npersistence false\n"
                            << (::geteuid() == 0 ? "user root\n" : "") << extra;
        broker_ = testsupport::Child({testsupport::find_program("mosquitto"), "-c", conf.string()}, dir_.path / "log");
        ASSERT_TRUE(testsupport::wait_for_port(port_));
    }
    http::Result<live::SocketSession> connect(MqttConnectRequest m, std::uint16_t port = 0) {
        m.url = "mqtt://127.0.0.1:" + std::to_string(port ? port : port_);
        m.v5 = GetParam();
        live::SocketOpenRequest req{workspace::RequestKind::mqtt, "", {}, false, {}};
        req.mqtt = std::move(m);
        return open(rt_, cache_, std::move(req));
    }
    std::string next(live::SocketSession& s) { return describe(next_event(rt_, s.events)); }

    core::Runtime rt_{2, 1};
    http::TlsConfigCache cache_;
    testsupport::TempDir dir_;
    testsupport::Child broker_;
    std::uint16_t port_ = 0;
};

TEST_P(MqttSession, PublishesAndReceivesAtEveryQosThenDisconnects) {
    start_broker();
    auto s = connect({.client_id = "tester", .subscriptions = {{"t/#", 2}}});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->protocol, GetParam() ? "MQTT 5" : "MQTT 3.1.1");
    EXPECT_EQ(next(*s), "info Client ID tester");
    EXPECT_EQ(next(*s), "info Subscribed to t/# (QoS 2)");
    for (std::uint8_t qos = 0; qos <= 2; ++qos) {
        SCOPED_TRACE(qos);
        ASSERT_TRUE(
            live::SocketSession::send(s->commands, workspace::SocketPublish{"t/x", "hello", std::nullopt, qos, false}));
        EXPECT_EQ(next(*s), "sent t/x hello [QoS " + std::to_string(qos) + "]");
        EXPECT_EQ(next(*s), "got t/x hello [QoS " + std::to_string(qos) + "]");
    }
    // Another client publishes to us; retained messages reach a later subscription.
    const auto pub = testsupport::find_program("mosquitto_pub");
    ASSERT_FALSE(pub.empty());
    ASSERT_EQ(std::system((pub + " -p " + std::to_string(port_) + " -h 127.0.0.1 -q 1 -r -t kept -m state").c_str()),
              0);
    ASSERT_TRUE(s->commands.send(workspace::SocketSubscribe{"kept", 1}));
    std::set<std::string> seen{next(*s), next(*s)};
    EXPECT_EQ(seen, (std::set<std::string>{"info Subscribed to kept (QoS 1)", "got kept state [QoS 1 · retained]"}));
    s->commands.reset();
    EXPECT_EQ(next(*s), "closed by client Disconnected");
    EXPECT_EQ(next(*s), "<none>");
}

TEST_P(MqttSession, OnePublishReachesEverySubscriberAndAnAclRefusesASubscription) {
    // mosquitto's acl_file only filters deliveries; its dynamic security plugin refuses subscriptions.
    const std::string plugin = "/usr/lib/x86_64-linux-gnu/mosquitto_dynamic_security.so";
    if (!std::filesystem::exists(plugin))
        GTEST_FAIL() << "mosquitto's dynamic security plugin is missing (see scripts/bootstrap)";
    // The user "reader" (password "x") may not subscribe to secret/#; anonymous clients may do anything.
    const std::string salt = "tavrel-salt!";
    unsigned char hash[64];
    ASSERT_EQ(PKCS5_PBKDF2_HMAC("x", 1, reinterpret_cast<const unsigned char*>(salt.data()),
                                static_cast<int>(salt.size()), 101, EVP_sha512(), sizeof hash, hash),
              1);
    std::ofstream(dir_.path / "dynsec.json") << fmt::format(
        R"({{"defaultACLAccess":{{"publishClientSend":true,"publishClientReceive":true,"subscribe":true,"unsubscribe":true}},)"
        R"("clients":[{{"username":"reader","password":"{}","salt":"{}","iterations":101,"roles":[{{"rolename":"no-secrets"}}]}}],)"
        R"("roles":[{{"rolename":"no-secrets","acls":[{{"acltype":"subscribePattern","topic":"secret/#","allow":false}}]}}],)"
        R"("groups":[]}})",
        http::base64_encode(std::string_view(reinterpret_cast<const char*>(hash), sizeof hash)),
        http::base64_encode(salt));
    start_broker("allow_anonymous true\nplugin " + plugin + "\nplugin_opt_config_file " +
                 (dir_.path / "dynsec.json").string() + "\n");
    std::vector<live::SocketSession> readers;
    for (const auto* id : {"reader-1", "reader-2"}) {
        auto r = connect({.headers = {{"Authorization", "Basic cmVhZGVyOng="}},  // reader:x
                          .client_id = id,
                          .subscriptions = {{"news/#", 1}}});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(next(*r), std::string("info Client ID ") + id);
        EXPECT_EQ(next(*r), "info Subscribed to news/# (QoS 1)");
        readers.push_back(std::move(*r));
    }
    auto writer = connect({.client_id = "writer"});
    ASSERT_TRUE(writer) << writer.error().message;
    EXPECT_EQ(next(*writer), "info Client ID writer");
    ASSERT_TRUE(live::SocketSession::send(writer->commands,
                                          workspace::SocketPublish{"news/today", "once", std::nullopt, 1, false}));
    EXPECT_EQ(next(*writer), "sent news/today once [QoS 1]");
    ASSERT_TRUE(live::SocketSession::send(writer->commands,
                                          workspace::SocketPublish{"news/today", "then", std::nullopt, 1, false}));
    EXPECT_EQ(next(*writer), "sent news/today then [QoS 1]");
    for (auto& r : readers) {  // each gets one copy, in order
        EXPECT_EQ(next(r), "got news/today once [QoS 1]");
        EXPECT_EQ(next(r), "got news/today then [QoS 1]");
    }

    ASSERT_TRUE(readers[0].commands.send(workspace::SocketSubscribe{"secret/#", 1}));
    EXPECT_EQ(next(readers[0]), GetParam() ? "error Subscription to secret/# failed: not authorized"
                                           : "error Subscription to secret/# failed: refused by the broker");
    // The session goes on.
    ASSERT_TRUE(live::SocketSession::send(writer->commands,
                                          workspace::SocketPublish{"news/later", "again", std::nullopt, 0, false}));
    EXPECT_EQ(next(readers[0]), "got news/later again [QoS 0]");
}

TEST_P(MqttSession, RefusedCommandsLeaveTheSessionOpen) {
    start_broker();
    auto s = connect({.client_id = "checker"});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(next(*s), "info Client ID checker");
    const std::string longest(65535, 't');
    const std::pair<workspace::SocketOutgoing, std::string> cases[] = {
        {workspace::SocketPublish{"a/+/b", "x", std::nullopt, 0, false},
         "error 'a/+/b' contains a wildcard (+ or #); those are only for subscriptions"},
        {workspace::SocketPublish{"a", "x", std::nullopt, 3, false}, "error QoS 3 does not exist (use 0, 1 or 2)"},
        {workspace::SocketPublish{"  ", "x", std::nullopt, 0, false}, "error Enter a topic"},
        {workspace::SocketSubscribe{"sport+", 0},
         "error 'sport+' is not a valid topic filter: + and # must be whole levels, and # must come last"},
        {workspace::SocketText{"hi"}, "error Enter a topic"},
        // A topic or a filter holds up to 65535 bytes.
        {workspace::SocketPublish{longest, "x", std::nullopt, 0, false}, "sent " + longest + " x [QoS 0]"},
        {workspace::SocketPublish{longest + "t", "x", std::nullopt, 0, false},
         "error '" + longest + "t' is not a valid topic"},
        {workspace::SocketSubscribe{longest, 0}, "info Subscribed to " + longest + " (QoS 0)"},
        {workspace::SocketSubscribe{longest + "t", 0}, "error '" + longest + "t' is not a valid topic filter"},
    };
    for (const auto& [command, expected] : cases) {
        ASSERT_TRUE(s->commands.send(command));
        EXPECT_EQ(next(*s), expected);
    }
    ASSERT_TRUE(s->commands.send(workspace::SocketUnsubscribe{"nothing/here"}));
    EXPECT_EQ(next(*s), GetParam() ? "info Unsubscribed from nothing/here (no subscription existed)"
                                   : "info Unsubscribed from nothing/here");
}

TEST_P(MqttSession, ConnectRefusals) {
    const auto passwd = testsupport::find_program("mosquitto_passwd");
    if (passwd.empty()) GTEST_FAIL() << "the test peer mosquitto_passwd is not installed (see scripts/bootstrap)";
    const auto file = dir_.path / "passwords";
    ASSERT_EQ(std::system((passwd + " -b -c " + file.string() + " alice right").c_str()), 0);
    start_broker("allow_anonymous false\npassword_file " + file.string() + "\n");
    auto bad = connect({.headers = {{"Authorization", "Basic YWxpY2U6d3Jvbmc="}}});  // alice:wrong
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "The broker refused the connection: not authorized");
    auto good = connect({.headers = {{"Authorization", "Basic YWxpY2U6cmlnaHQ="}}});  // alice:right
    ASSERT_TRUE(good) << good.error().message;
    const auto summary = next(*good);
    EXPECT_TRUE(summary.starts_with("info Client ID tavrel-")) << summary;
    auto no_user = connect({.headers = {{"Authorization", "Basic OnNlY3JldA=="}}});  // ":secret"
    ASSERT_FALSE(no_user);
    EXPECT_EQ(no_user.error().message, GetParam() ? "The broker refused the connection: not authorized"
                                                  : "MQTT 3.1.1 needs a user name when a password is set");
}

TEST_P(MqttSession, MqttsConnectsOverTls) {
    const auto cert = http::testing::make_cert(dir_.path, "broker", "localhost", "IP:127.0.0.1");
    start_broker("allow_anonymous true\ncertfile " + cert.cert.string() + "\nkeyfile " + cert.key.string() + "\n");
    MqttConnectRequest m{.url = "mqtts://127.0.0.1:" + std::to_string(port_), .client_id = "secure", .v5 = GetParam()};
    live::SocketOpenRequest req{workspace::RequestKind::mqtt, "", {}, false, {}};
    req.mqtt = std::move(m);
    http::ClientOptions options;
    options.tls_files.ca_cert_path = cert.cert.string();
    auto s = open(rt_, cache_, std::move(req), options);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_TRUE(s->protocol.starts_with(GetParam() ? "MQTT 5 + TLS 1." : "MQTT 3.1.1 + TLS 1.")) << s->protocol;
    EXPECT_EQ(next(*s), "info Client ID secure");
    ASSERT_TRUE(s->commands.send(workspace::SocketSubscribe{"s", 1}));
    EXPECT_EQ(next(*s), "info Subscribed to s (QoS 1)");
    ASSERT_TRUE(s->commands.send(workspace::SocketPublish{"s", "over tls", std::nullopt, 1, false}));
    EXPECT_EQ(next(*s), "sent s over tls [QoS 1]");
    EXPECT_EQ(next(*s), "got s over tls [QoS 1]");
}

// Brokers that misbehave on demand: socat serves fixed bytes and closes.
TEST_P(MqttSession, BrokersThatBreakTheHandshake) {
    if (testsupport::find_program("socat").empty())
        GTEST_FAIL() << "the test peer socat is not installed (see scripts/bootstrap)";
    struct Case {
        std::string bytes;
        std::string v311, v5;
    };
    const Case cases[] = {
        {std::string("\x20\x02\x00\x00", 4), "",
         "The broker does not support MQTT 5. Switch the MQTT version to 3.1.1."},
        {std::string("\x30\x04\x00\x01t\x00\x20\x03\x00\x00\x00", 11),
         "The broker sent PUBLISH before accepting the connection",
         "The broker sent PUBLISH before accepting the connection"},
        {"",
         "The broker closed the connection without accepting it. Check the address, and whether it expects TLS "
         "(mqtts://).",
         "The broker closed the connection without accepting it. If it only speaks MQTT 3.1.1, switch the MQTT "
         "version."},
    };
    for (const auto& c : cases) {
        const auto expected = GetParam() ? c.v5 : c.v311;
        if (expected.empty()) continue;
        SCOPED_TRACE(expected);
        const auto file = dir_.path / "reply.bin";
        std::ofstream(file, std::ios::binary) << c.bytes;
        const auto port = testsupport::free_port();
        auto peer = socat({"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                           "SYSTEM:sleep 0.3; cat " + file.string()});
        ASSERT_TRUE(testsupport::wait_for_port(port));
        auto r = connect({.client_id = "x"}, port);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, expected);
    }
}

// The client id, user name and password each hold up to 65535 bytes. One byte more is refused before
// anything touches the network; the last length allowed passes the check and goes on to connect (to
// a port where nothing listens, so the transport's failure shows the check let it through).
TEST(MqttConnectChecks, FieldsHoldUpTo65535Bytes) {
    core::Runtime rt(2, 1);
    http::TlsConfigCache cache;
    const auto port = testsupport::free_port();
    constexpr std::string_view too_long = "Client ID, user name and password must be shorter than 64 KB";
    struct Case {
        std::size_t client_id, user, password;
        bool refused;
    };
    const Case cases[] = {
        {65535, 1, 1, false}, {65536, 1, 1, true},  {1, 65535, 1, false},
        {1, 65536, 1, true},  {1, 1, 65535, false}, {1, 1, 65536, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.client_id << " " << c.user << " " << c.password);
        const std::string credentials = std::string(c.user, 'u') + ":" + std::string(c.password, 'p');
        live::SocketOpenRequest req{workspace::RequestKind::mqtt, "", {}, false, {}};
        req.mqtt = MqttConnectRequest{.url = "mqtt://127.0.0.1:" + std::to_string(port),
                                      .headers = {{"Authorization", "Basic " + http::base64_encode(credentials)}},
                                      .client_id = std::string(c.client_id, 'c'),
                                      .v5 = true};
        auto r = open(rt, cache, std::move(req));
        ASSERT_FALSE(r);
        if (c.refused) EXPECT_EQ(r.error().message, too_long);
        else EXPECT_NE(r.error().message, too_long);
    }
}

// A broker that accepts and then answers nothing: CONNACK (MQTT 5 with a receive maximum of 2),
// then silence.
TEST(MqttSilentBroker, KeepAliveAndReceiveMaximum) {
    if (testsupport::find_program("socat").empty())
        GTEST_FAIL() << "the test peer socat is not installed (see scripts/bootstrap)";
    testsupport::TempDir dir;
    const auto file = dir.path / "connack.bin";
    std::ofstream(file, std::ios::binary) << std::string("\x20\x06\x00\x00\x03\x21\x00\x02", 8);
    const auto port = testsupport::free_port();
    auto peer = socat({"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                       "SYSTEM:sleep 0.2; cat " + file.string() + "; sleep 10"});
    ASSERT_TRUE(testsupport::wait_for_port(port));
    core::Runtime rt(2, 1);
    http::TlsConfigCache cache;
    live::SocketOpenRequest req{workspace::RequestKind::mqtt, "", {}, false, {}};
    req.mqtt = MqttConnectRequest{
        .url = "127.0.0.1:" + std::to_string(port), .client_id = "c", .v5 = true, .keep_alive_secs = 1};
    auto s = open(rt, cache, std::move(req));
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(describe(next_event(rt, s->events)), "info Client ID c");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(s->commands.send(workspace::SocketPublish{"t", "x", std::nullopt, 1, false}));
    EXPECT_EQ(describe(next_event(rt, s->events)), "sent t x [QoS 1]");
    EXPECT_EQ(describe(next_event(rt, s->events)), "sent t x [QoS 1]");
    EXPECT_EQ(describe(next_event(rt, s->events)),
              "error 2 messages are waiting for the broker's acknowledgement (its limit); try again shortly");
    // PINGREQ one second after the last write, then the end one second later without PINGRESP.
    EXPECT_EQ(describe(next_event(rt, s->events, std::chrono::seconds(5))),
              "closed by client The broker stopped answering (no PINGRESP within 1s)");
}

// The client id goes out as the caller rendered it, and the broker's reason string is shown as
// it came (only a blank one is left out).
TEST(MqttSilentBroker, ClientIdAndReasonStringAsGiven) {
    if (testsupport::find_program("socat").empty())
        GTEST_FAIL() << "the test peer socat is not installed (see scripts/bootstrap)";
    testsupport::TempDir dir;
    core::Runtime rt(2, 1);
    http::TlsConfigCache cache;
    struct Case {
        std::string connack;  // MQTT 5, with a Reason String property
        std::string info;
    };
    const Case cases[] = {
        {std::string("\x20\x0a\x00\x00\x07\x1f\x00\x04 ok ", 12), "info Client ID  c  ·  ok "},
        {std::string("\x20\x09\x00\x00\x06\x1f\x00\x03   ", 11), "info Client ID  c "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info);
        const auto file = dir.path / "connack.bin";
        std::ofstream(file, std::ios::binary) << c.connack;
        const auto port = testsupport::free_port();
        auto peer = socat({"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                           "SYSTEM:sleep 0.2; cat " + file.string() + "; sleep 10"});
        ASSERT_TRUE(testsupport::wait_for_port(port));
        live::SocketOpenRequest req{workspace::RequestKind::mqtt, "", {}, false, {}};
        req.mqtt = MqttConnectRequest{.url = "127.0.0.1:" + std::to_string(port), .client_id = " c ", .v5 = true};
        auto s = open(rt, cache, std::move(req));
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(describe(next_event(rt, s->events)), c.info);
    }
}

TEST_P(MqttSession, ASubscriptionAboveQos2AsksForQos2AndSaysWhatWasAskedFor) {
    start_broker();
    auto s = connect({.client_id = "greedy"});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(next(*s), "info Client ID greedy");
    ASSERT_TRUE(s->commands.send(workspace::SocketSubscribe{"all/#", 3}));
    EXPECT_EQ(next(*s), "info Subscribed to all/# (QoS 2; asked for 3)");
}

// The broker goes away (killed): a plain stream just ends; a TLS one ends without close_notify,
// which is a connection error, not a close.
TEST_P(MqttSession, TheBrokerEndingTheStream) {
    const auto cert = http::testing::make_cert(dir_.path, "broker", "localhost", "IP:127.0.0.1");
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls);
        start_broker(tls ? "allow_anonymous true\ncertfile " + cert.cert.string() + "\nkeyfile " + cert.key.string() +
                               "\n"
                         : "allow_anonymous true\n");
        MqttConnectRequest m{.url = (tls ? "mqtts://127.0.0.1:" : "mqtt://127.0.0.1:") + std::to_string(port_),
                             .client_id = "left",
                             .v5 = GetParam()};
        live::SocketOpenRequest req{workspace::RequestKind::mqtt, "", {}, false, {}};
        req.mqtt = std::move(m);
        http::ClientOptions options;
        options.tls_files.ca_cert_path = cert.cert.string();
        auto s = open(rt_, cache_, std::move(req), options);
        ASSERT_TRUE(s) << s.error().message;
        EXPECT_EQ(next(*s), "info Client ID left");
        broker_.stop();
        const auto closed = next(*s);
        if (tls) EXPECT_TRUE(closed.starts_with("closed Connection error: ")) << closed;
        else EXPECT_EQ(closed, "closed Closed by the broker");
    }
}

namespace asio = boost::asio;
using asio::ip::tcp;

// A broker written for the test: it takes one client on 127.0.0.1 (over TLS when given a
// certificate), reads its CONNECT, answers with `connack` (MQTT 3.1.1 unless given), runs
// `script` on the connection and then records every packet the client sends until the stream
// ends (or `finish` ends it).
class ScriptedBroker {
public:
    using Script = std::function<void(ScriptedBroker&)>;
    explicit ScriptedBroker(Script script, const http::testing::CertFiles* cert = nullptr,
                            std::string connack = std::string("\x20\x02\x00\x00", 4))
        : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        if (cert) {
            tls_context_.emplace(asio::ssl::context::tls_server);
            tls_context_->use_certificate_chain_file(cert->cert.string());
            tls_context_->use_private_key_file(cert->key.string(), asio::ssl::context::pem);
        }
        thread_ = std::thread([this, script = std::move(script), connack = std::move(connack)] {
            boost::system::error_code ec;
            acceptor_.accept(socket_, ec);
            if (ec) return;
            if (tls_context_) {
                tls_.emplace(socket_, *tls_context_);
                tls_->handshake(asio::ssl::stream_base::server, ec);
                if (ec) return;
            }
            if (!next_packet()) return;  // the CONNECT
            send(connack);
            script(*this);
            while (auto p = next_packet()) record(*p);
        });
    }
    ~ScriptedBroker() { finish(); }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // The packets the client sent after its CONNECT, by name; waits for the broker to finish.
    std::vector<std::string> finish() {
        if (thread_.joinable()) {
            // Wakes a broker still waiting for a client that never closes.
            ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
            if (socket_.is_open()) ::shutdown(socket_.native_handle(), SHUT_RDWR);
            thread_.join();
        }
        std::lock_guard lock(mutex_);
        return seen_;
    }

    // For scripts: the next whole packet from the client, none once the stream ended.
    std::optional<std::string> next_packet() {
        for (;;) {
            if (buffer_.size() >= 2) {
                std::size_t length = 0, at = 1;
                for (int shift = 0; at < buffer_.size(); shift += 7) {
                    const auto b = static_cast<std::uint8_t>(buffer_[at++]);
                    length |= std::size_t(b & 0x7F) << shift;
                    if (!(b & 0x80)) {
                        if (buffer_.size() < at + length) break;
                        auto packet = buffer_.substr(0, at + length);
                        buffer_.erase(0, at + length);
                        return packet;
                    }
                }
            }
            char chunk[4096];
            boost::system::error_code ec;
            const auto n = tls_ ? tls_->read_some(asio::buffer(chunk), ec) : socket_.read_some(asio::buffer(chunk), ec);
            if (ec) return std::nullopt;
            buffer_.append(chunk, n);
        }
    }
    void send(std::string_view bytes) {
        boost::system::error_code ec;
        if (tls_) asio::write(*tls_, asio::buffer(bytes), ec);
        else asio::write(socket_, asio::buffer(bytes), ec);
    }
    void record(std::string_view packet) {
        static const std::map<int, std::string> names{{3, "PUBLISH"},      {4, "PUBACK"},   {5, "PUBREC"},
                                                      {6, "PUBREL"},       {7, "PUBCOMP"},  {8, "SUBSCRIBE"},
                                                      {10, "UNSUBSCRIBE"}, {12, "PINGREQ"}, {14, "DISCONNECT"}};
        const auto it = names.find(static_cast<std::uint8_t>(packet[0]) >> 4);
        std::lock_guard lock(mutex_);
        seen_.push_back(it == names.end() ? "?" : it->second);
    }
    int fd() { return socket_.native_handle(); }

private:
    asio::io_context io_;
    tcp::acceptor acceptor_;
    tcp::socket socket_{io_};
    std::optional<asio::ssl::context> tls_context_;
    std::optional<asio::ssl::stream<tcp::socket&>> tls_;
    std::string buffer_;
    std::mutex mutex_;
    std::vector<std::string> seen_;
    std::thread thread_;
};

class MqttScriptedBroker : public ::testing::Test {
protected:
    std::optional<live::SocketSession> connect(const ScriptedBroker& broker, std::uint16_t keep_alive_secs = 60,
                                               bool tls = false, std::stop_token stop = {}) {
        live::SocketOpenRequest req{workspace::RequestKind::mqtt, "", {}, false, {}};
        req.stop = std::move(stop);
        req.mqtt = MqttConnectRequest{
            .url = (tls ? "mqtts://127.0.0.1:" : "mqtt://127.0.0.1:") + std::to_string(broker.port()),
            .client_id = "c",
            .keep_alive_secs = keep_alive_secs};
        http::ClientOptions options;
        if (cert_) options.tls_files.ca_cert_path = cert_->cert.string();
        auto s = open(rt_, cache_, std::move(req), options);
        EXPECT_TRUE(s) << s.error().message;
        if (!s) return std::nullopt;
        EXPECT_EQ(next(*s), "info Client ID c");
        return std::move(*s);
    }
    std::string next(live::SocketSession& s, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return describe(next_event(rt_, s.events, limit));
    }
    const http::testing::CertFiles& cert() {
        if (!cert_) cert_ = http::testing::make_cert(dir_.path, "broker", "localhost", "IP:127.0.0.1");
        return *cert_;
    }

    core::Runtime rt_{2, 1};
    http::TlsConfigCache cache_;
    testsupport::TempDir dir_;
    std::optional<http::testing::CertFiles> cert_;
};

// A broker that never stops sending still gets PINGREQ one keep-alive period after the last write,
// and the missing PINGRESP still ends the connection a period later. The flood is of
// acknowledgements for ids the client never used, which it ignores without events.
TEST_F(MqttScriptedBroker, KeepAliveHoldsUnderAFlood) {
    std::atomic<bool> flooding = true;
    std::thread flood;
    ScriptedBroker broker([&](ScriptedBroker& b) {
        flood = std::thread([&flooding, fd = b.fd()] {
            std::string block;
            for (int i = 0; i < 4096; ++i) block += std::string("\x40\x02\x00\x07", 4);
            while (flooding && ::send(fd, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
            }
        });
    });
    auto s = connect(broker, 1);
    ASSERT_TRUE(s);
    EXPECT_EQ(next(*s, std::chrono::seconds(5)),
              "closed by client The broker stopped answering (no PINGRESP within 1s)");
    s.reset();
    EXPECT_EQ(broker.finish(), (std::vector<std::string>{"PINGREQ", "DISCONNECT"}));
    flooding = false;
    if (flood.joinable()) flood.join();
}

core::Task<std::vector<std::string>> take_payloads(live::EventReceiver& events, std::size_t n) {
    std::vector<std::string> got;
    while (got.size() < n) {
        auto e = co_await events.receive();
        if (!e) break;
        const auto* m = std::get_if<SessionMessage>(&*e);
        got.push_back(m ? m->text.value_or("<binary>") : describe(e));
    }
    co_return got;
}

// An owner that takes no events holds the broker back through TCP: the session stops taking reads
// once its queue holds the bound (past it at most the packets of the one read it was decoding),
// and goes on as the owner takes them, until every message has arrived, in order.
TEST_F(MqttScriptedBroker, AnOwnerThatFallsBehindHoldsTheBrokerBackAndLosesNothing) {
    const std::size_t n = 3 * live::session_event_bound.values;
    ScriptedBroker broker([n](ScriptedBroker& b) {
        std::string flood;
        // PUBLISH at QoS 0 to the topic t, its payload its number.
        for (std::size_t i = 0; i < n; ++i) flood += std::string("\x30\x0b\x00\x01t", 5) + fmt::format("{:08}", i);
        b.send(flood);
    });
    auto s = connect(broker);
    ASSERT_TRUE(s);
    ASSERT_TRUE(core::tests::wait_until([&] { return s->events.queued() >= live::session_event_bound.values; },
                                        std::chrono::seconds(30)))
        << s->events.queued() << " events queued";
    const std::size_t one_read = 16384 / 13;  // the session's reads hold 16 KiB, a packet here 13 bytes
    EXPECT_LE(s->events.queued(), live::session_event_bound.values + one_read);
    const auto got =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()), take_payloads(s->events, n), asio::use_future)
            .get();
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], fmt::format("{:08}", i));
}

// While the owner holds reads back the broker's PINGRESP waits unread behind what it sent before,
// so that wait does not count against the broker: pings go on, one keep-alive period after the
// last write, and once the owner takes everything the answers are read and the session is still
// open. (A broker that never answers still ends the session: KeepAliveAndReceiveMaximum above.)
TEST_F(MqttScriptedBroker, KeepAliveWaitsWhileTheOwnerHoldsReadsBack) {
    const std::size_t n = 3 * live::session_event_bound.values;
    std::atomic<int> pings = 0;
    std::atomic<bool> ended = false;  // the client said DISCONNECT or closed before its second ping
    ScriptedBroker broker([&](ScriptedBroker& b) {
        std::thread flood([&, fd = b.fd()] {
            std::string bytes;
            for (std::size_t i = 0; i < n; ++i) bytes += std::string("\x30\x0b\x00\x01t", 5) + fmt::format("{:08}", i);
            for (std::size_t at = 0; at < bytes.size();) {
                const auto sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
                if (sent <= 0) return;
                at += static_cast<std::size_t>(sent);
            }
        });
        while (pings < 2) {
            const auto p = b.next_packet();
            if (!p || (static_cast<std::uint8_t>((*p)[0]) >> 4) == 14) break;
            if ((static_cast<std::uint8_t>((*p)[0]) >> 4) == 12) ++pings;
        }
        if (pings < 2) ended = true;
        flood.join();  // the flood goes out as the owner takes its events
        for (int i = 0; i < pings; ++i) b.send(std::string_view("\xd0\x00", 2));  // a PINGRESP each, behind the flood
    });
    auto s = connect(broker, 1);
    ASSERT_TRUE(s);
    ASSERT_TRUE(core::tests::wait_until([&] { return pings >= 2 || ended; }, std::chrono::seconds(30)));
    EXPECT_FALSE(ended) << "the client ended the session while its owner held reads back";
    EXPECT_LE(s->events.queued(), live::session_event_bound.values + 16384 / 13);
    const auto got =
        asio::co_spawn(::tavrel::core::runtime::fresh_strand(rt_.io()), take_payloads(s->events, n), asio::use_future)
            .get();
    ASSERT_EQ(got.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], fmt::format("{:08}", i));
    ASSERT_TRUE(s->commands.send(workspace::SocketPublish{"t", "after", std::nullopt, 0, false}));
    EXPECT_EQ(next(*s), "sent t after [QoS 0]");
    s->commands = {};
    EXPECT_EQ(next(*s), "closed by client Disconnected");
    const auto seen = broker.finish();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "DISCONNECT");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "PUBLISH"), 1);
}

// The endings this side chooses say goodbye with DISCONNECT, through TLS on a TLS connection: an
// undecodable packet from the broker, and a stop of the connection's stop token.
TEST_F(MqttScriptedBroker, EndingsByTheClientWriteDisconnect) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls);
        {
            ScriptedBroker broker([](ScriptedBroker& b) { b.send("\x30\xff\xff\xff\xff"); }, tls ? &cert() : nullptr);
            auto s = connect(broker, 60, tls);
            ASSERT_TRUE(s);
            EXPECT_EQ(next(*s), "closed by client Invalid packet from the broker: malformed remaining length");
            EXPECT_EQ(broker.finish(), (std::vector<std::string>{"DISCONNECT"}));
        }
        {
            ScriptedBroker broker([](ScriptedBroker&) {}, tls ? &cert() : nullptr);
            std::stop_source stop;
            auto s = connect(broker, 60, tls, stop.get_token());
            ASSERT_TRUE(s);
            stop.request_stop();
            EXPECT_EQ(next(*s), "closed by client Disconnected");
            EXPECT_EQ(broker.finish(), (std::vector<std::string>{"DISCONNECT"}));
        }
    }
}

// Packet ids run from 1 to 65535 and then start at 1 again: 0 is no packet id. A broker that
// acknowledges each QoS 1 publish at once sees every id of the range once and then 1 and 2.
TEST_F(MqttScriptedBroker, PacketIdsWrapFrom65535To1) {
    constexpr int count = 65537;
    std::vector<std::uint16_t> ids;
    std::atomic<int> read{0};  // publishes the broker has read, for the test's thread
    ScriptedBroker broker([&](ScriptedBroker& b) {
        while (static_cast<int>(ids.size()) < count) {
            const auto p = b.next_packet();
            if (!p) return;
            if (static_cast<std::uint8_t>((*p)[0]) != 0x32) continue;  // PUBLISH, QoS 1
            // The remaining length is one byte here (a short topic and payload).
            const auto at = 2 + 2 + ((std::size_t(std::uint8_t((*p)[2])) << 8) | std::uint8_t((*p)[3]));
            const std::string id = p->substr(at, 2);
            ids.push_back(static_cast<std::uint16_t>((std::uint8_t(id[0]) << 8) | std::uint8_t(id[1])));
            b.send(std::string("\x40\x02", 2) + id);
            read.fetch_add(1);
        }
    });
    auto s = connect(broker);
    ASSERT_TRUE(s);
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(live::SocketSession::send(s->commands, workspace::SocketPublish{"t", "m", std::nullopt, 1, false}));
        ASSERT_EQ(next(*s), "sent t m [QoS 1]") << "publish " << i;
    }
    // "sent" is the client's write: the broker may still be reading the last ones.
    ASSERT_TRUE(core::tests::wait_until([&] { return read.load() == count; }, std::chrono::seconds(60))) << read.load();
    broker.finish();
    ASSERT_EQ(ids.size(), std::size_t(count));
    for (int i = 0; i < 65535; ++i) ASSERT_EQ(ids[i], i + 1) << i;
    EXPECT_EQ(ids[65535], 1);
    EXPECT_EQ(ids[65536], 2);
}

INSTANTIATE_TEST_SUITE_P(Versions, MqttSession, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "v5" : "v311"; });

}  // namespace
}  // namespace tavrel::engine::mqtt
