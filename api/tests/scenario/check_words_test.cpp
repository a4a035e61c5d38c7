// The words a check's operator reads as in a step's messages, one per operator by its name (an
// operator added to or moved in the enumeration keeps every other's words), and the Digest
// algorithm names a challenge is read by, each read back as the algorithm that writes it.
#include <gtest/gtest.h>

#include <set>

#include "api/scenario/engine.hpp"
#include "workspace/auth/digest.hpp"

namespace tavrel::api::scenario {
namespace {

using workspace::CheckOp;

TEST(CheckWords, EachOperatorReadsAsItsOwnWords) {
    const std::pair<CheckOp, std::string_view> cases[] = {
        {CheckOp::equals, "equals"},
        {CheckOp::not_equals, "does not equal"},
        {CheckOp::contains, "contains"},
        {CheckOp::not_contains, "does not contain"},
        {CheckOp::matches, "matches"},
        {CheckOp::greater, "is greater than"},
        {CheckOp::greater_or_equal, "is at least"},
        {CheckOp::less, "is less than"},
        {CheckOp::less_or_equal, "is at most"},
        {CheckOp::exists, "exists"},
        {CheckOp::not_exists, "does not exist"},
        {CheckOp::in, "is one of"},
        {CheckOp::not_in, "is none of"},
        {CheckOp::is_true, "is true"},
        {CheckOp::is_false, "is false"},
    };
    // Every operator the enumeration names is in the table.
    EXPECT_EQ(std::size(cases), enum_names(CheckOp{}).size());
    std::set<std::string> seen;
    for (const auto& [op, words] : cases) {
        SCOPED_TRACE(std::string(rec::enum_name(op)));
        EXPECT_EQ(op_words(op), words);
        seen.insert(op_words(op));
    }
    EXPECT_EQ(seen.size(), std::size(cases));
}

// A check's text starts with its first character in upper case, by the full Unicode mapping.
TEST(CheckWords, TheFirstCharacterIsUpperCased) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"status", "Status"},
        {"", ""},
        {"9 lives", "9 lives"},
        {"\u00DFtrasse", "SStrasse"},  // sharp s: two letters
        {"\u00F7 x", "\u00F7 x"},      // division sign: no letter
        {"a", "A"},
        {"zone", "Zone"},
        {"\u00E0", "\u00C0"},  // the ends of the Latin-1 small letters
        {"\u00FE", "\u00DE"},
        {"\u00B5s", "\u039Cs"},              // micro sign: Greek capital mu
        {"\u00FFx", "\u0178x"},              // y with diaeresis: past U+00FF
        {"\u00AAx", "\u00AAx"},              // a Latin-1 mark with no case
        {"\u00E9t\u00E9", "\u00C9t\u00E9"},  // only the first
        {"\u03C9mega", "\u03A9mega"},        // omega, past U+00FF
        {"\u0149n", "\u02BCNn"},             // n preceded by apostrophe: two characters
        {"\u0434a", "\u0414a"},              // Cyrillic de
        {"\u4E2D", "\u4E2D"},                // no case
        {"\xFFx", "\xFFx"},                  // not UTF-8: as it is
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(std::string(in));
        EXPECT_EQ(capitalize_first(in), out);
    }
}

TEST(CheckWords, EachDigestAlgorithmIsReadBackByItsName) {
    using workspace::auth::DigestAlgorithm;
    const std::pair<DigestAlgorithm, std::string_view> cases[] = {
        {DigestAlgorithm::md5, "MD5"},
        {DigestAlgorithm::md5_sess, "MD5-sess"},
        {DigestAlgorithm::sha256, "SHA-256"},
        {DigestAlgorithm::sha256_sess, "SHA-256-sess"},
        {DigestAlgorithm::sha512_256, "SHA-512-256"},
        {DigestAlgorithm::sha512_256_sess, "SHA-512-256-sess"},
    };
    for (const auto& [alg, name] : cases) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(workspace::auth::digest_algorithm_name(alg), name);
    }
}

}  // namespace
}  // namespace tavrel::api::scenario
