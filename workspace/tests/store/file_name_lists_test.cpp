// The lists a file name is made against, member by member: every character a file name may not
// hold (each one replaced, each neighbour of a range kept), and every device name that Windows
// keeps for itself (each one given a "_", the names next to them left alone).
#include <gtest/gtest.h>

#include <string>

#include "workspace/store/fsutil.hpp"

namespace tavrel::workspace {
namespace {

TEST(FileNameLists, EachCharacterAFileNameMayNotHoldIsReplaced) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        // The printable characters no file system takes.
        {"a\"b", "a-b"},
        {"a*b", "a-b"},
        {"a/b", "a-b"},
        {"a:b", "a-b"},
        {"a<b", "a-b"},
        {"a>b", "a-b"},
        {"a?b", "a-b"},
        {"a\\b", "a-b"},
        {"a|b", "a-b"},
        // Their printable neighbours stay.
        {"a!b#c$d%e&f'g(h)i+j,k;l=m@n[o]p^q`r{s}t~u", "a!b#c$d%e&f'g(h)i+j,k;l=m@n[o]p^q`r{s}t~u"},
        // C0 controls, both ends, then the first printable character.
        {std::string("a\x01") + "b", "a-b"},
        {std::string("a\x1f") + "b", "a-b"},
        {"a b", "a b"},
        // DEL and the C1 controls, both ends, and the characters beside them.
        {"a~b", "a~b"},
        {"a\x7f"
         "b",
         "a-b"},
        {"a\xc2\x80"
         "b",
         "a-b"},
        {"a\xc2\x9f"
         "b",
         "a-b"},
        {"a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"a\xc3\xa9"
         "b",
         "a\xc3\xa9"
         "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(slugify_file_name(c.in), c.out);
    }
}

TEST(FileNameLists, EveryDeviceNameIsGivenAnUnderscore) {
    const std::string reserved[] = {
        "con",  "prn",  "aux",         "nul",         "conin$",      "conout$",     "com0",        "com1",
        "com2", "com3", "com4",        "com5",        "com6",        "com7",        "com8",        "com9",
        "lpt0", "lpt1", "lpt2",        "lpt3",        "lpt4",        "lpt5",        "lpt6",        "lpt7",
        "lpt8", "lpt9", "com\xc2\xb9", "com\xc2\xb2", "com\xc2\xb3", "lpt\xc2\xb9", "lpt\xc2\xb2", "lpt\xc2\xb3",
    };
    for (const auto& name : reserved) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(is_reserved_file_name(name));
        EXPECT_TRUE(is_reserved_file_name(name + ".yaml"));
        EXPECT_EQ(slugify_file_name(name), name + "_");
        std::string upper = name;
        for (auto& ch : upper)
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        EXPECT_TRUE(is_reserved_file_name(upper));
    }
    // Beside them: a digit too many, none, a superscript that is not one of the three, an ending
    // past the "$".
    const std::string free[] = {
        "co",      "cons",  "prnt",  "auxx", "nul0",  "conin",           "conout",
        "conin$x", "com",   "com10", "lpt",  "lpt10", "com\xe2\x81\xb4", "lpt\xe2\x81\xb0",
        "comx",    "lpt-1",
    };
    for (const auto& name : free) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(is_reserved_file_name(name));
        EXPECT_EQ(slugify_file_name(name), name);
    }
}

}  // namespace
}  // namespace tavrel::workspace
