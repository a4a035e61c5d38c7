// The packet encoder and decoder against a real broker: mosquitto, configured in a temporary
// folder, driven over a plain blocking socket one packet at a time.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "engine/mqtt/decode.hpp"
#include "engine/mqtt/encode.hpp"
#include "testsupport/child.hpp"
#include "testsupport/loopback.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::engine::mqtt {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

class Broker {
public:
    // `extra` goes into the configuration after the listener.
    explicit Broker(const std::string& extra = "allow_anonymous true\n") {
        program_ = testsupport::find_program("mosquitto");
        if (program_.empty()) return;
        port = testsupport::free_port();
        const auto conf = dir.path / "mosquitto.conf";
        // Started as root, mosquitto would switch to its own user, which cannot read this folder.
        std::ofstream(conf) << "listener " << port << " 127.0.0.1\npersistence false\n"
                            << (::geteuid() == 0 ? "user root\n" : "") << extra;
        child_ = testsupport::Child({program_, "-c", conf.string()}, dir.path / "mosquitto.log");
        EXPECT_TRUE(testsupport::wait_for_port(port));
    }
    bool installed() const { return !program_.empty(); }

    testsupport::TempDir dir;
    std::uint16_t port = 0;

private:
    std::string program_;
    testsupport::Child child_;
};

// One client connection: packets out, decoded packets in.
class Client {
public:
    Client(std::uint16_t port, bool v5) : socket_(io_), v5_(v5) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        timeval limit{5, 0};
        ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    void write(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
    void send(const OutgoingPacket& p) {
        std::string out;
        ASSERT_TRUE(encode_packet(v5_, p, out));
        write(out);
    }
    IncomingPacket next() {
        for (;;) {
            auto r = decode_incoming_packet(v5_, buffer_);
            if (auto* p = std::get_if<IncomingPacket>(&r)) return *p;
            if (auto* e = std::get_if<DecodeError>(&r)) {
                ADD_FAILURE() << e->text;
                return Unexpected{"decode error"};
            }
            char chunk[4096];
            boost::system::error_code ec;
            const auto n = socket_.read_some(asio::buffer(chunk), ec);
            if (ec) {
                ADD_FAILURE() << "read: " << ec.message();
                return Unexpected{"read error"};
            }
            buffer_.append(chunk, n);
        }
    }
    ConnAckInfo connect(MqttConnectSettings f) {
        f.v5 = v5_;
        auto connect = build_connect_packet(f);
        EXPECT_TRUE(connect);
        write(*connect);
        auto p = next();
        EXPECT_TRUE(std::holds_alternative<ConnAck>(p));
        return std::holds_alternative<ConnAck>(p) ? std::get<ConnAck>(p).info : ConnAckInfo{};
    }

private:
    asio::io_context io_;
    tcp::socket socket_;
    std::string buffer_;
    bool v5_;
};

class BrokerExchange : public ::testing::TestWithParam<bool> {};

TEST_P(BrokerExchange, SubscribesPublishesAtEveryQosAndDisconnects) {
    Broker broker;
    if (!broker.installed()) GTEST_FAIL() << "the test peer mosquitto is not installed (see scripts/bootstrap)";
    const bool v5 = GetParam();
    Client c(broker.port, v5);
    const auto info = c.connect({.client_id = "codec-test", .keep_alive_secs = 30, .clean = true});
    EXPECT_FALSE(info.refusal);
    EXPECT_FALSE(info.session_present);

    c.send(OutSubscribe{1, {{"t/#", 2}}});
    EXPECT_EQ(c.next(), IncomingPacket(SubAck{1, {std::uint8_t{2}}}));

    c.send(OutPublish{"t/0", "zero", 0, false, 0});
    EXPECT_EQ(c.next(), IncomingPacket(Publish{"t/0", "zero", 0, false, false, 0}));

    // QoS 1: PUBACK for ours; the delivery comes with its own id, which we acknowledge.
    c.send(OutPublish{"t/1", "one", 1, false, 7});
    std::vector<IncomingPacket> got{c.next(), c.next()};
    std::optional<Publish> delivered;
    bool acked = false;
    for (auto& p : got) {
        if (auto* pub = std::get_if<Publish>(&p)) delivered = *pub;
        if (auto* ack = std::get_if<PubAck>(&p)) acked = ack->packet_id == 7 && !ack->failure;
    }
    EXPECT_TRUE(acked);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->payload, "one");
    EXPECT_EQ(delivered->qos, 1);
    c.send(OutPubAck{delivered->packet_id});

    // QoS 2 out: PUBREC, PUBREL, PUBCOMP.
    c.send(OutPublish{"other", "two", 2, false, 8});
    EXPECT_EQ(c.next(), IncomingPacket(PubRec{8, std::nullopt}));
    c.send(OutPubRel{8});
    EXPECT_EQ(c.next(), IncomingPacket(PubComp{8}));

    c.send(OutPingReq{});
    EXPECT_EQ(c.next(), IncomingPacket(PingResp{}));
    c.send(OutUnsubscribe{9, {"t/#"}});
    const auto unsub = c.next();
    ASSERT_TRUE(std::holds_alternative<UnsubAck>(unsub));
    EXPECT_EQ(std::get<UnsubAck>(unsub).packet_id, 9);
    c.write(disconnect_packet);
}

TEST_P(BrokerExchange, RetainedMessagesReachLaterSubscribers) {
    Broker broker;
    if (!broker.installed()) GTEST_FAIL() << "the test peer mosquitto is not installed (see scripts/bootstrap)";
    const bool v5 = GetParam();
    Client a(broker.port, v5);
    a.connect({.client_id = "retainer"});
    a.send(OutPublish{"kept", "state", 1, true, 1});
    EXPECT_EQ(a.next(), IncomingPacket(PubAck{1, std::nullopt}));
    Client b(broker.port, v5);
    b.connect({.client_id = "later"});
    b.send(OutSubscribe{1, {{"kept", 0}}});
    EXPECT_EQ(b.next(), IncomingPacket(SubAck{1, {std::uint8_t{0}}}));
    EXPECT_EQ(b.next(), IncomingPacket(Publish{"kept", "state", 0, true, false, 0}));
}

TEST_P(BrokerExchange, BadCredentialsAreRefusedWithAText) {
    if (testsupport::find_program("mosquitto").empty())
        GTEST_FAIL() << "the test peer mosquitto is not installed (see scripts/bootstrap)";
    const auto passwd = testsupport::find_program("mosquitto_passwd");
    if (passwd.empty()) GTEST_FAIL() << "the test peer mosquitto_passwd is not installed (see scripts/bootstrap)";
    testsupport::TempDir dir;
    const auto file = dir.path / "passwords";
    ASSERT_EQ(std::system((passwd + " -b -c " + file.string() + " alice right >/dev/null 2>&1").c_str()), 0);
    Broker broker("allow_anonymous false\npassword_file " + file.string() + "\n");
    const bool v5 = GetParam();
    Client ok(broker.port, v5);
    EXPECT_FALSE(ok.connect({.client_id = "a", .user_name = "alice", .password = "right"}).refusal);
    Client bad(broker.port, v5);
    const auto refusal = bad.connect({.client_id = "b", .user_name = "alice", .password = "wrong"}).refusal;
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, "not authorized");  // mosquitto answers 5 (3.1.1) and 0x87 (5)
}

INSTANTIATE_TEST_SUITE_P(Versions, BrokerExchange, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "v5" : "v311"; });

}  // namespace
}  // namespace tavrel::engine::mqtt
