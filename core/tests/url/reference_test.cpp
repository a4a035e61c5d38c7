// The URL layer against the reference table in cases.json, which make_cases.mjs wrote from a
// browser-grade implementation of the URL Standard. The table is committed; this test only reads
// it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/record/record.hpp"
#include "core/url/form_params.hpp"
#include "core/url/url.hpp"

namespace tavrel::core::url {
namespace {

struct UrlCase {
    std::string input;
    std::optional<std::string> base;
    bool failure = false;
    std::string href, origin, protocol, username, password, host, hostname, port, pathname, search, hash;
    static constexpr std::string_view record_name = "UrlCase";
    static constexpr auto fields() {
        return std::tuple{rec::required("input", &UrlCase::input),    rec::field("base", &UrlCase::base),
                          rec::field("failure", &UrlCase::failure),   rec::field("href", &UrlCase::href),
                          rec::field("origin", &UrlCase::origin),     rec::field("protocol", &UrlCase::protocol),
                          rec::field("username", &UrlCase::username), rec::field("password", &UrlCase::password),
                          rec::field("host", &UrlCase::host),         rec::field("hostname", &UrlCase::hostname),
                          rec::field("port", &UrlCase::port),         rec::field("pathname", &UrlCase::pathname),
                          rec::field("search", &UrlCase::search),     rec::field("hash", &UrlCase::hash)};
    }
};

struct FormCase {
    std::string input;
    std::vector<std::vector<std::string>> entries;
    std::string serialized, sorted;
    static constexpr std::string_view record_name = "FormCase";
    static constexpr auto fields() {
        return std::tuple{rec::required("input", &FormCase::input), rec::required("entries", &FormCase::entries),
                          rec::required("serialized", &FormCase::serialized),
                          rec::required("sorted", &FormCase::sorted)};
    }
};

struct Table {
    std::vector<UrlCase> url;
    std::vector<FormCase> form;
    static constexpr std::string_view record_name = "Table";
    static constexpr auto fields() {
        return std::tuple{rec::required("url", &Table::url), rec::required("form", &Table::form)};
    }
};

// Inputs on which this layer and the reference knowingly part, each with its reason. Keep the
// list short: an entry is either an IDNA table or limit difference between libidn2 and the
// reference, or a fault of the reference against the standard.
struct Exclusion {
    std::string_view input;
    std::string_view reason;
};
constexpr Exclusion kExclusions[] = {
    {"http://xn--abc-.com/",
     "IDNA: the A-label decodes to plain ASCII; UTS #46 (since Unicode 15.1) rejects it, the "
     "reference's older tables accept it"},
    {"http://\u00e9aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.com/",
     "IDNA: libidn2 writes no label longer than 63 bytes, a DNS limit browsers switch off"},
    {"http://_~-\u00e9-.com/",
     "IDNA: libidn2's A-label round trip judges an ASCII symbol such as '~' by IDNA2008 when the "
     "label also holds non-ASCII; UTS #46 without STD3 rules allows it"},
    {"sc://h/..",
     "reference fault: it drops the root of a non-special path reduced by '..' to nothing; the "
     "standard's path state keeps one empty segment (sc://h/)"},
};

const Table& table() {
    static const Table t = [] {
        auto path = std::filesystem::path(__FILE__).parent_path() / "cases.json";
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto parsed = rec::from_text<Table>(text.str());
        if (!parsed) ADD_FAILURE() << path << ": " << parsed.error().text();
        return parsed ? std::move(*parsed) : Table{};
    }();
    return t;
}

bool excluded(const UrlCase& c) {
    if (c.base) return false;
    for (const auto& e : kExclusions)
        if (e.input == c.input) return true;
    return false;
}

TEST(UrlReference, ParsesLikeTheReference) {
    ASSERT_GE(table().url.size(), 300U);
    for (const auto& c : table().url) {
        if (excluded(c)) continue;
        SCOPED_TRACE("input: " + c.input + (c.base ? " base: " + *c.base : std::string()));
        auto u = c.base ? parse(c.input, *c.base) : parse(c.input);
        if (c.failure) {
            EXPECT_FALSE(u) << "parsed as " << u->href();
            continue;
        }
        if (!u) {
            ADD_FAILURE() << u.error().detail;
            continue;
        }
        EXPECT_EQ(u->href(), c.href);
        EXPECT_EQ(u->origin(), c.origin);
        EXPECT_EQ(u->protocol(), c.protocol);
        EXPECT_EQ(u->username, c.username);
        EXPECT_EQ(u->password, c.password);
        EXPECT_EQ(u->host_and_port(), c.host);
        EXPECT_EQ(u->hostname(), c.hostname);
        EXPECT_EQ(u->port_text(), c.port);
        EXPECT_EQ(u->pathname(), c.pathname);
        EXPECT_EQ(u->search(), c.search);
        EXPECT_EQ(u->hash(), c.hash);
        // A serialized URL reads back as itself.
        auto again = parse(u->href());
        EXPECT_TRUE(again && again->href() == c.href) << (again ? again->href() : again.error().detail);
    }
}

TEST(UrlReference, ExclusionsNameCasesOfTheTable) {
    for (const auto& e : kExclusions) {
        SCOPED_TRACE(e.input);
        bool found = false;
        for (const auto& c : table().url) found = found || (!c.base && c.input == e.input);
        EXPECT_TRUE(found);
        EXPECT_FALSE(e.reason.empty());
    }
}

TEST(FormParamsReference, ParsesSerializesAndSortsLikeTheReference) {
    ASSERT_FALSE(table().form.empty());
    for (const auto& c : table().form) {
        SCOPED_TRACE("input: " + c.input);
        auto params = FormParams::parse(c.input);
        EXPECT_EQ(params.size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size() && i < params.size(); ++i) {
            if (c.entries[i].size() != 2) continue;
            EXPECT_EQ(params.entries()[i].name, c.entries[i][0]);
            EXPECT_EQ(params.entries()[i].value, c.entries[i][1]);
        }
        EXPECT_EQ(params.serialize(), c.serialized);
        params.sort();
        EXPECT_EQ(params.serialize(), c.sorted);
    }
}

}  // namespace
}  // namespace tavrel::core::url
