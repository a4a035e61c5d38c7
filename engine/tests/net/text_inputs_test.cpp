// The texts a user types into the network tools: port lists and host targets.
#include <gtest/gtest.h>

#include <numeric>

#include "engine/net/ports.hpp"
#include "engine/net/target.hpp"

namespace tavrel::engine::net {
namespace {

std::string port_error(std::string_view text) {
    auto r = parse_port_list(text);
    return r ? "<ok>" : r.error();
}

TEST(NetToolsPorts, ListsAreSortedDistinctAndCapped) {
    EXPECT_EQ(parse_port_list("443, 80 80;8000-8002\t"), (std::vector<std::uint16_t>{80, 443, 8000, 8001, 8002}));
    EXPECT_EQ(parse_port_list("+22"), (std::vector<std::uint16_t>{22}));
    EXPECT_EQ(parse_port_list("1-1024")->size(), 1024u);
    EXPECT_EQ(parse_port_list("1-1000,500-1024")->size(), 1024u);  // overlaps count once in the end
    // The first and the last port, alone and as the ends of a range.
    EXPECT_EQ(parse_port_list("1"), (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(parse_port_list("65535"), (std::vector<std::uint16_t>{65535}));
    EXPECT_EQ(parse_port_list("65534-65535"), (std::vector<std::uint16_t>{65534, 65535}));
    // U+3000 IDEOGRAPHIC SPACE separates like a blank.
    EXPECT_EQ(parse_port_list("80\u3000"
                              "81"),
              (std::vector<std::uint16_t>{80, 81}));
}

TEST(NetToolsPorts, RefusalsQuoteTheWholeToken) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Enter at least one port, e.g. 80,443 or 8000-8010"},
        {" ,; ", "Enter at least one port, e.g. 80,443 or 8000-8010"},
        {"0", "Port '0' is out of range (1\u201365535)"},
        {"65536", "Port '65536' is out of range (1\u201365535)"},
        {"65535-65536", "Port '65535-65536' is out of range (1\u201365535)"},
        {"70000", "Port '70000' is out of range (1\u201365535)"},
        {"99999999999", "'99999999999' is not a port or range (e.g. 443 or 8000-8010)"},
        {"-80", "'-80' is not a port or range (e.g. 443 or 8000-8010)"},
        {"80-", "'80-' is not a port or range (e.g. 443 or 8000-8010)"},
        {"+", "'+' is not a port or range (e.g. 443 or 8000-8010)"},
        {"http", "'http' is not a port or range (e.g. 443 or 8000-8010)"},
        {"22,1-0", "Port '1-0' is out of range (1\u201365535)"},
        {"9000-8000", "Invalid range '9000-8000': the start is after the end"},
        {"1-1025", "That is 1025 ports; check at most 1024 at a time"},
        {"1-65535", "That is 65535 ports; check at most 1024 at a time"},
        {"1-65535 1-65535", "That is 131070 ports; check at most 1024 at a time"},
        // Counted as typed up to 65536 ports, distinct past that.
        {"1-65535,1", "That is 65535 ports; check at most 1024 at a time"},
        {"1-65535,1-2", "That is 65537 ports; check at most 1024 at a time"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(port_error(text), message);
    }
    EXPECT_EQ(too_many_ports_message(1025), "That is 1025 ports; check at most 1024 at a time");
}

std::string target_text(std::string_view typed) {
    auto r = parse_tool_target(typed);
    if (!r) return "error: " + r.error();
    return r->host + (r->port ? " port " + std::to_string(*r->port) : " no port");
}

TEST(NetToolsTarget, HostsPortsAndUrls) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  192.0.2.7:8080 ", "192.0.2.7 port 8080"},
        {"[2001:db8::1]:443", "2001:db8::1 port 443"},
        {"[2001:db8::1]", "2001:db8::1 no port"},
        {"2001:db8::1", "2001:db8::1 no port"},
        {"gateway/status", "gateway no port"},
        {"db.local:+80", "db.local port 80"},
        {"https://[2001:db8::1]/a/b?c", "2001:db8::1 port 443"},
        {"http://example.test:8080/x", "example.test port 8080"},
        {"ws://example.test", "example.test port 80"},
        {"gopher://example.test", "example.test no port"},
        {"", "error: Enter a host name or IP address"},
        {"gateway:", "error: Invalid port ''"},
        {"h:-1", "error: Invalid port '-1'"},
        {"h:80a", "error: Invalid port '80a'"},
        {"h:0", "error: Port 0 is out of range (1\u201365535)"},
        {"h:70000", "error: Port 70000 is out of range (1\u201365535)"},
        {"h:65535", "h port 65535"},
        {"h:65536", "error: Port 65536 is out of range (1\u201365535)"},
        {"[::1]x", "error: Unexpected 'x' after the address in '[::1]x'"},
        {"[::1", "error: Missing ']' in '[::1'"},
        {"-h", "error: '-h' is not a valid host name or IP address"},
        {".h", "error: '.h' is not a valid host name or IP address"},
        {"a b", "error: 'a b' is not a valid host name or IP address"},
        {"user@host", "error: 'user@host' is not a valid host name or IP address"},
        {"host?x", "error: 'host?x' is not a valid host name or IP address"},
        {":80", "error: '' is not a valid host name or IP address"},
        // Each character that makes a host part of something else, each end of the control ranges.
        {"a\"b", "error: 'a\"b' is not a valid host name or IP address"},
        {"a#b", "error: 'a#b' is not a valid host name or IP address"},
        {"a<b", "error: 'a<b' is not a valid host name or IP address"},
        {"a>b", "error: 'a>b' is not a valid host name or IP address"},
        {"a[b", "error: 'a[b' is not a valid host name or IP address"},
        {"a\\b", "error: 'a\\b' is not a valid host name or IP address"},
        {"a]b", "error: 'a]b' is not a valid host name or IP address"},
        {"a\x01"
         "b",
         "error: 'a\x01"
         "b' is not a valid host name or IP address"},
        {"a\x1f"
         "b",
         "error: 'a\x1f"
         "b' is not a valid host name or IP address"},
        {"a\x7f"
         "b",
         "error: 'a\x7f"
         "b' is not a valid host name or IP address"},
        {"a\u0080b", "error: 'a\u0080b' is not a valid host name or IP address"},
        {"a\u009fb", "error: 'a\u009fb' is not a valid host name or IP address"},
        {"a\u00a1b", "a\u00a1b no port"},
        {std::string(301, 'a'), "error: '" + std::string(301, 'a') + "' is not a valid host name or IP address"},
    };
    for (const auto& [typed, expected] : cases) {
        SCOPED_TRACE(typed);
        EXPECT_EQ(target_text(typed), expected);
    }
    EXPECT_EQ(target_text(std::string(300, 'a')), std::string(300, 'a') + " no port");
    EXPECT_TRUE(target_text("http://").starts_with("error: Invalid address 'http://': ")) << target_text("http://");
}

}  // namespace
}  // namespace tavrel::engine::net
