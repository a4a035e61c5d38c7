// Reading records from YAML through the record engine: what each node reads as, the error texts
// with their paths and positions, aliases, and the limits on nesting and on alias expansion.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "workspace/tests/yaml/sample_records.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::workspace::yaml {
namespace {

using testing::SampleRequest;

std::string read_error(std::string_view text) {
    auto r = from_yaml_text<SampleRequest>(text);
    return r ? std::string("<read>") : r.error().text();
}

struct ErrorCase {
    std::string_view yaml;
    std::string_view error;
};

// clang-format off
constexpr ErrorCase kErrors[] = {
    // The root: an empty text has no position, a file of comments is placed at its end.
    {"", "missing field `name`"},
    {"# nothing here\n", "missing field `name` at line 2 column 1"},
    {"- a\n", "invalid type: sequence, expected struct Request"},
    {"abc", "invalid type: string \"abc\", expected struct Request"},
    {"~", "invalid type: unit value, expected struct Request"},
    {"name: a\nname: b\n", "duplicate field `name`"},
    {"url: x\n", "missing field `name`"},
    {"Name: x\n", "missing field `name`"},
    // Numbers must be plain, unsigned and in range.
    {"name: a\nseq: '5'\n", "seq: invalid type: string \"5\", expected u32 at line 2 column 6"},
    {"name: a\nseq: -1\n", "seq: invalid type: integer `-1`, expected u32 at line 2 column 6"},
    {"name: a\nseq: 1.5\n", "seq: invalid type: floating point `1.5`, expected u32 at line 2 column 6"},
    {"name: a\nseq: 2.0\n", "seq: invalid type: floating point `2.0`, expected u32 at line 2 column 6"},
    {"name: a\nseq: 007\n", "seq: invalid type: string \"007\", expected u32 at line 2 column 6"},
    {"name: a\nseq: 4294967296\n", "seq: invalid value: integer `4294967296`, expected u32 at line 2 column 6"},
    {"name: a\nseq: 18446744073709551616\n",
     "seq: invalid type: integer `18446744073709551616`, expected u32 at line 2 column 6"},
    {"name: a\nseq:\n", "seq: invalid type: unit value, expected u32 at line 2 column 5"},
    {"name: a\nseq: 'a\"b'\n", "seq: invalid type: string \"a\\\"b\", expected u32 at line 2 column 6"},
    {"name: a\nexamples:\n- name: e\n  status: 70000\n",
     "examples[0].status: invalid value: integer `70000`, expected u16 at line 4 column 11"},
    {"name: a\nratio: abc\n", "ratio: invalid type: string \"abc\", expected f64 at line 2 column 8"},
    // Booleans: the six plain words only.
    {"name: a\nsettings:\n  followRedirects: 'true'\n",
     "settings.followRedirects: invalid type: string \"true\", expected a boolean at line 3 column 20"},
    {"name: a\nsettings:\n  followRedirects: yes\n",
     "settings.followRedirects: invalid type: string \"yes\", expected a boolean at line 3 column 20"},
    {"name: a\nsettings:\n  timeoutMs: true\n",
     "settings.timeoutMs: invalid type: boolean `true`, expected u64 at line 3 column 14"},
    // Records and lists: an empty value is fine, a null or another kind is not.
    {"name: a\nsettings: ~\n", "settings: invalid type: unit value, expected struct RequestSettings at line 2 column 11"},
    {"name: a\nsettings: []\n", "settings: invalid type: sequence, expected struct RequestSettings at line 2 column 11"},
    {"name: a\nheaders: ~\n", "headers: invalid type: unit value, expected a sequence at line 2 column 10"},
    {"name: a\nheaders: null\n", "headers: invalid type: unit value, expected a sequence at line 2 column 10"},
    {"name: a\nheaders: {}\n", "headers: invalid type: map, expected a sequence at line 2 column 10"},
    {"name: a\nheaders: 5\n", "headers: invalid type: integer `5`, expected a sequence at line 2 column 10"},
    {"name: a\nheaders: \"\"\n", "headers: invalid type: string \"\", expected a sequence at line 2 column 10"},
    {"name: a\nheaders:\n- key: A\n  value: [1]\n",
     "headers[0].value: invalid type: sequence, expected a string at line 4 column 10"},
    {"name: a\nheaders:\n- key: A\n- ~\n",
     "headers[1]: invalid type: unit value, expected struct KeyValue at line 4 column 3"},
    {"name: a\ntags: [a, [b]]\n", "tags[1]: invalid type: sequence, expected a string at line 2 column 11"},
    // Missing and duplicate keys point at the start of their mapping.
    {"name: a\nscripts:\n  preRequest: x\n  preRequest: x\n",
     "scripts: duplicate field `preRequest` at line 3 column 3"},
    {"name: a\nexamples:\n- status: 201\n", "examples[0]: missing field `name` at line 3 column 3"},
    {"name: a\nexamples:\n- name: e\n-\n", "examples[1]: missing field `name` at line 4 column 2"},
    {"name: a\nopenapi: {}\n", "openapi: missing field `operation` at line 2 column 10"},
    // Keys: collections are refused where they stand, under the mapping's path.
    {"name: a\nscripts:\n  {x: 1}: 2\n", "scripts: invalid type: map, expected field identifier at line 3 column 3"},
    {"name: a\nscripts:\n  [x]: 2\n", "scripts: invalid type: sequence, expected field identifier at line 3 column 3"},
    // Enumeration values.
    {"name: a\nkind: GRPC\n",
     "kind: unknown variant `GRPC`, expected one of `http`, `websocket`, `sse`, `tcp`, `udp`, `dns`, `mqtt`, "
     "`grpc`, `socketio`, `mcp` at line 2 column 7"},
    {"name: a\nkind:\n",
     "kind: unknown variant ``, expected one of `http`, `websocket`, `sse`, `tcp`, `udp`, `dns`, `mqtt`, "
     "`grpc`, `socketio`, `mcp` at line 2 column 6"},
    {"name: a\nkind: !grpc grpc\n", "kind: invalid value: string \"grpc\", expected null at line 2 column 7"},
    {"name: a\nkind: !grpc ''\n", "kind: invalid value: string \"\", expected null at line 2 column 7"},
    {"name: a\nkind: !nope x\n",
     "kind: unknown variant `nope`, expected one of `http`, `websocket`, `sse`, `tcp`, `udp`, `dns`, `mqtt`, "
     "`grpc`, `socketio`, `mcp` at line 2 column 7"},
    {"name: a\nkind: {a: 1}\n", "kind: invalid type: map, expected a YAML tag starting with '!' at line 2 column 7"},
    {"name: a\nkind: !grpc {}\n", "kind: invalid type: map, expected unit at line 2 column 7"},
    {"name: a\nsettings:\n  httpVersion: '~'\n",
     "settings.httpVersion: unknown variant `~`, expected one of `auto`, `http1`, `http2`, `http3` at line 3 column 16"},
    {"name: a\nsettings:\n  httpVersion: !!null x\n",
     "settings.httpVersion: invalid value: string \"x\", expected null at line 3 column 16"},
    {"name: a\nsettings:\n  timeoutMs: !!null\n",
     "settings.timeoutMs: invalid value: string \"\", expected null at line 3 column 14"},
    // Aliases: errors inside carry the alias's path and the anchored node's position.
    {"x: &h\n  - key: 5\n    value: [1]\nname: a\nheaders: *h\n",
     "headers[0].value: invalid type: sequence, expected a string at line 3 column 12"},
    {"name: *nope\n", "unknown anchor at line 1 column 7"},
    // The document as a whole.
    {"name: a\n  b: c\n", "mapping values are not allowed in this context at line 2 column 4"},
    {"name: a\nx: [y\n",
     "did not find expected ',' or ']' at line 3 column 1, while parsing a flow sequence at line 2 column 4"},
    {"name: a\n---\nname: b\n", "deserializing from YAML containing more than one document is not supported"},
    {"name: a\n---\n: : :\n", "deserializing from YAML containing more than one document is not supported"},
    {"\xff", "invalid leading UTF-8 octet"},
    {"name: a\n\xff", "invalid leading UTF-8 octet at position 8"},
};
// clang-format on

TEST(YamlSource, ErrorsNameThePathAndThePosition) {
    for (const auto& c : kErrors) {
        SCOPED_TRACE(c.yaml);
        EXPECT_EQ(read_error(c.yaml), c.error);
    }
}

}  // namespace
}  // namespace tavrel::workspace::yaml
