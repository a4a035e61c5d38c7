// The alias budget on both sides: a read hands out at most ten times its file's bytes of scalar
// text (aliases followed included), and at least ten times 64 KiB for a small file.
#include <gtest/gtest.h>

#include <string>

#include "workspace/tests/yaml/sample_records.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::workspace::yaml {
namespace {

using testing::SampleRequest;

// A scalar of `scalar_bytes` anchored once, then `headers` headers whose keys alias it: each header
// hands the whole scalar out once more, while the file grows by a short line.
std::string aliased_keys(std::size_t scalar_bytes, int headers) {
    std::string s = "name: n\nother: &a " + std::string(scalar_bytes, 'x') + "\nheaders:\n";
    for (int i = 0; i < headers; ++i) s += "  - {key: *a, value: v}\n";
    return s;
}

TEST(YamlAliasBudget, TenTimesTheFileOrTheFloor) {
    struct Case {
        std::size_t scalar_bytes;
        int headers;
        bool read;
    };
    const Case cases[] = {
        // 256 KiB (the anchor itself sits under a key the record skips): ten copies fit in ten
        // times the file, eleven do not.
        {256 * 1024, 9, true},
        {256 * 1024, 10, true},
        {256 * 1024, 11, false},
        // 16 KiB, a file under the 64 KiB floor: 39 copies fit in the 640 KiB, 40 do not.
        {16 * 1024, 38, true},
        {16 * 1024, 39, true},
        {16 * 1024, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.scalar_bytes << " bytes, " << c.headers << " headers");
        auto r = from_yaml_text<SampleRequest>(aliased_keys(c.scalar_bytes, c.headers), "aliases.yaml");
        EXPECT_EQ(r.has_value(), c.read) << (r ? "" : r.error().text());
        if (r) {
            ASSERT_EQ(r->headers.size(), static_cast<std::size_t>(c.headers));
            EXPECT_EQ(r->headers.back().key.size(), c.scalar_bytes);
        } else {
            EXPECT_EQ(r.error().text(), "repetition limit exceeded");
        }
    }
}

}  // namespace
}  // namespace tavrel::workspace::yaml
