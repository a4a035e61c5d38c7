// The interface list against `ip -j addr`, its ordering on fixtures, and the port owner against
// socat listeners (with `ss` as the oracle) and against a small /proc tree.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>

#include "core/json/json.hpp"
#include "engine/net/interfaces.hpp"
#include "engine/tests/net/peers.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::engine::net {
namespace {

AddressEntry entry(std::string name, std::string ip, bool ipv6, bool link_local, bool running = true) {
    return AddressEntry{std::move(name), InterfaceAddress{std::move(ip), 24, ipv6 ? "ipv6" : "ipv4", link_local},
                        running};
}

std::vector<std::string> ips(const NetworkInterface& i) {
    std::vector<std::string> out;
    for (const auto& a : i.addresses) out.push_back(a.ip);
    return out;
}

std::vector<std::string> names(const std::vector<NetworkInterface>& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i.name);
    return out;
}

TEST(NetToolsInterfaces, AddressesAndInterfacesAreOrdered) {
    const auto arranged = arrange_interfaces({
        entry("lo", "127.0.0.1", false, false),
        entry("lo", "::1", true, false),
        entry("eth0", "169.254.7.7", false, true),
        entry("eth0", "2001:db8::5", true, false),
        entry("eth0", "fe80::1", true, true),
        entry("eth0", "192.168.1.20", false, false),
        entry("eth0", "192.168.1.20", false, false),
        entry("wlan0", "fe80::2", true, true),
        entry("ab6", "2001:db8::9", true, false),
        entry("down0", "10.1.2.3", false, false, false),
        entry("mixed", "127.0.0.2", false, false),
        entry("mixed", "10.9.9.9", false, false),
    });
    // wlan0 had only an fe80:: address, which the system's list never carries.
    EXPECT_EQ(names(arranged), (std::vector<std::string>{"eth0", "mixed", "ab6", "down0", "lo"}));
    EXPECT_EQ(ips(arranged[0]), (std::vector<std::string>{"192.168.1.20", "2001:db8::5", "169.254.7.7"}));
    EXPECT_FALSE(arranged[1].loopback);
    EXPECT_TRUE(arranged[4].loopback);
    EXPECT_TRUE(arranged[4].up);
    EXPECT_FALSE(arranged[3].up);
    EXPECT_TRUE(arrange_interfaces({}).empty());
}

// A system entry made by hand: `mask` empty means the system gave no netmask.
TEST(NetToolsInterfaces, EntryPrefixCountsTheNetmaskBits) {
    struct Case {
        const char* ip;
        const char* mask;
        std::uint8_t prefix;
        bool link_local;
    };
    const Case cases[] = {
        {"192.168.1.20", "255.255.255.0", 24, false},
        {"192.168.1.20", "", 0, false},
        {"169.254.7.7", "255.255.0.0", 16, true},
        {"10.0.0.1", "255.255.255.255", 32, false},
        {"2001:db8::5", "ffff:ffff:ffff:ffff::", 64, false},
        {"2001:db8::5", "", 0, false},
        {"fe80::1", "ffff:ffff:ffff:ffff::", 64, true},
        {"::1", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 128, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " mask " + c.mask);
        const bool v6 = std::string_view(c.ip).find(':') != std::string_view::npos;
        sockaddr_storage addr{}, mask{};
        const auto fill = [v6](sockaddr_storage& s, const char* text) {
            if (v6) {
                auto& a = reinterpret_cast<sockaddr_in6&>(s);
                a.sin6_family = AF_INET6;
                ASSERT_EQ(::inet_pton(AF_INET6, text, &a.sin6_addr), 1);
            } else {
                auto& a = reinterpret_cast<sockaddr_in&>(s);
                a.sin_family = AF_INET;
                ASSERT_EQ(::inet_pton(AF_INET, text, &a.sin_addr), 1);
            }
        };
        fill(addr, c.ip);
        if (*c.mask) fill(mask, c.mask);
        char name[] = "eth0";
        ifaddrs i{};
        i.ifa_name = name;
        i.ifa_flags = IFF_UP | IFF_RUNNING;
        i.ifa_addr = reinterpret_cast<sockaddr*>(&addr);
        i.ifa_netmask = *c.mask ? reinterpret_cast<sockaddr*>(&mask) : nullptr;
        const auto e = address_entry(i);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->interface, "eth0");
        EXPECT_TRUE(e->running);
        EXPECT_EQ(e->address, (InterfaceAddress{c.ip, c.prefix, v6 ? "ipv6" : "ipv4", c.link_local}));
    }
    // An entry without an IP address is not an address of the list.
    sockaddr other{};
    other.sa_family = AF_UNSPEC;
    char name[] = "eth0";
    ifaddrs i{};
    i.ifa_name = name;
    i.ifa_addr = &other;
    EXPECT_FALSE(address_entry(i));
    i.ifa_addr = nullptr;
    EXPECT_FALSE(address_entry(i));
}

TEST(NetToolsInterfaces, ListMatchesIpAddr) {
    const auto json = testing::capture("ip -j addr 2>/dev/null");
    if (json.empty()) GTEST_SKIP() << "ip (iproute2) missing";
    const auto oracle = Json::parse(json);
    auto listed = list_interfaces();
    ASSERT_TRUE(listed) << listed.error().message;
    std::set<std::string> ours, theirs;
    for (const auto& i : *listed)
        for (const auto& a : i.addresses) ours.insert(i.name + " " + a.ip + "/" + std::to_string(a.prefix));
    for (const auto& i : oracle)
        for (const auto& a : i["addr_info"]) {
            const auto ip = a["local"].get<std::string>();
            if (ip.starts_with("fe80:")) continue;
            theirs.insert(i["ifname"].get<std::string>() + " " + ip + "/" + std::to_string(a["prefixlen"].get<int>()));
        }
    EXPECT_EQ(ours, theirs);
    const auto lo = std::find_if(listed->begin(), listed->end(), [](const auto& i) { return i.name == "lo"; });
    ASSERT_NE(lo, listed->end());
    EXPECT_TRUE(lo->loopback);
    EXPECT_EQ(lo, listed->end() - 1) << "loopback comes last";
}

// The pid that `ss` names for the socket on `port`, or 0.
std::uint32_t ss_pid(std::uint16_t port, bool udp) {
    const auto out = testing::capture(std::string("ss -H -n -p ") + (udp ? "-lu" : "-lt") +
                                      " 'sport = :" + std::to_string(port) + "' 2>/dev/null");
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("pid=([0-9]+)"))) return 0;
    return static_cast<std::uint32_t>(std::stoul(m[1]));
}

TEST(NetToolsPortOwner, FindsTheListeningProcessLikeSs) {
    testing::SocatListener tcp;
    if (tcp.port == 0) GTEST_SKIP() << "socat missing";
    ASSERT_TRUE(tcp.ready);
    const auto owner = find_port_owner(tcp.port, false);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->name, "socat");
    const auto expected = ss_pid(tcp.port, false);
    if (expected != 0) EXPECT_EQ(owner->pid, expected);
    // Nobody holds it over UDP.
    EXPECT_FALSE(find_port_owner(tcp.port, true));

    // A UDP socket of this very process, bound to ::1.
    const int u = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(u, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const auto udp_port = ntohs(a.sin6_port);
    const auto mine = find_port_owner(udp_port, true);
    ::close(u);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_FALSE(find_port_owner(udp_port, false));
}

TEST(NetToolsPortOwner, ReadsTheSocketTablesAndDescriptors) {
    const auto root = testsupport::make_temp_dir("tavrel-proc");
    auto write = [&](const std::filesystem::path& rel, const std::string& text) {
        std::filesystem::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    };
    const std::string header =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    // Port 0x1F90 = 8080: established (01) with inode 500, listening with inode 0, listening 600.
    write("net/tcp", header +
                         "   0: 0100007F:1F90 0100007F:D2F0 01 00000000:00000000 00:00000000 00000000  1000  0 500 1\n"
                         "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000  0 0 1\n"
                         "garbage line\n");
    write("net/tcp6", header +
                          "   0: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 0A "
                          "00000000:00000000 00:00000000 00000000  1000  0 600 1\n");
    write("net/udp",
          header + "   0: 0100007F:0035 00000000:0000 07 00000000:00000000 00:00000000 00000000  0  0 700 2\n");
    write("41/comm", "peer\n");
    write("52/comm", "server\n");
    write("not-a-pid/comm", "x\n");
    std::filesystem::create_directories(root / "41/fd");
    std::filesystem::create_directories(root / "52/fd");
    std::filesystem::create_directories(root / "63/fd");
    std::filesystem::create_symlink("socket:[500]", root / "41/fd/3");  // the established one
    std::filesystem::create_symlink("socket:[600]", root / "52/fd/7");
    std::filesystem::create_symlink("socket:[700]", root / "63/fd/4");
    std::filesystem::create_symlink("/dev/null", root / "63/fd/0");

    EXPECT_EQ(find_port_owner(8080, false, root), (PortOwner{52, std::string("server")}));
    EXPECT_EQ(find_port_owner(53, true, root), (PortOwner{63, std::nullopt}));  // no comm file
    EXPECT_FALSE(find_port_owner(53, false, root));
    EXPECT_FALSE(find_port_owner(9, false, root));
    EXPECT_FALSE(find_port_owner(8080, false, root / "missing"));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tavrel::engine::net
