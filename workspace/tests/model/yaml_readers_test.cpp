// Records read from their YAML file form: a request's protocol options with their saved messages
// and message scripts, a server, and the lists inside scenario steps. Defaults apply to absent
// keys only (an empty value is a value), integers are read to both sides of their width, and
// repeated keys are refused while unknown ones are skipped whatever they hold.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "core/record/record.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/scenario.hpp"
#include "workspace/model/server.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::workspace {
namespace {

struct YamlCase {
    std::string_view file;
    // The written JSON of the value picked by the test ('{' or '[' first), or a part of the error.
    std::string_view want;
};

template <class T, class Pick>
void check_yaml(std::span<const YamlCase> cases, Pick pick) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto r = yaml::from_yaml_text<T>(c.file);
        if (!c.want.empty() && (c.want.front() == '{' || c.want.front() == '[')) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(rec::to_value(pick(*r)).dump(), c.want);
        } else {
            ASSERT_FALSE(r) << rec::to_value(pick(*r)).dump();
            EXPECT_NE(r.error().message.find(c.want), std::string::npos) << r.error().message;
        }
    }
}

// clang-format off
constexpr YamlCase kSocketIo[] = {
    {"name: a\nsocketio:\n  onMessage:\n    - direction: Both\n", "socketio.onMessage[0].direction: unknown variant `Both`, expected one of `received`, `sent`, `both`"},
    {"name: a\nsocketio:\n", R"({})"},
    {"name: a\nsocketio:\n  event: hi\n", R"({"event":"hi"})"},
    {"name: a\nsocketio:\n  path:\n", R"({"path":""})"},
    {"name: a\nsocketio:\n  path: ''\n", R"({"path":""})"},
    {"name: a\nsocketio:\n  autoAck: true\n", R"({"autoAck":"true"})"},
    {"name: a\nsocketio: ''\n", "expected struct SocketIoOptions"},
    {"name: a\nsocketio: x\n", "expected struct SocketIoOptions"},
};
constexpr YamlCase kMqtt[] = {
    {"name: a\nmqtt:\n  keepAliveSecs: 65536\n", "mqtt.keepAliveSecs: invalid value: integer `65536`, expected u16"},
    {"name: a\nmqtt:\n", R"({"keepAliveSecs":30,"qos":0})"},
    {"name: a\nmqtt:\n  keepAliveSecs: 65535\n", R"({"keepAliveSecs":65535,"qos":0})"},
    {"name: a\nmqtt:\n  keepAliveSecs: 65536\n", "invalid value: "},
    {"name: a\nmqtt:\n  keepAliveSecs: 65536\n", "expected u16"},
    {"name: a\nmqtt:\n  qos: 3\n", R"({"keepAliveSecs":30,"qos":3})"},
    {"name: a\nmqtt:\n  qos: 255\n", R"({"keepAliveSecs":30,"qos":255})"},
    {"name: a\nmqtt:\n  qos: 256\n", "expected u8"},
    {"name: a\nmqtt:\n  qos: 0x1\n", R"({"keepAliveSecs":30,"qos":1})"},
    {"name: a\nmqtt:\n  qos: +2\n", R"({"keepAliveSecs":30,"qos":2})"},
    {"name: a\nmqtt:\n  qos: 0o7\n", R"({"keepAliveSecs":30,"qos":7})"},
    {"name: a\nmqtt:\n  qos: 0b11\n", R"({"keepAliveSecs":30,"qos":3})"},
    {"name: a\nmqtt:\n  cleanSession:\n", "expected a boolean"},
    {"name: a\nmqtt:\n  cleanSession: 'true'\n", "expected a boolean"},
    {"name: a\nmqtt:\n  cleanSession: yes\n", "expected a boolean"},
    {"name: a\nmqtt:\n  cleanSession: 1\n", "expected a boolean"},
    {"name: a\nmqtt:\n  cleanSession: FALSE\n", R"({"cleanSession":false,"keepAliveSecs":30,"qos":0})"},
    {"name: a\nmqtt:\n  qos: 1\n  qos: 1\n", "duplicate field `qos`"},
};
constexpr YamlCase kGrpc[] = {
    {"name: a\ngrpc:\n  protoFiles: a.proto\n", "expected a sequence"},
    {"name: a\ngrpc:\n  protoFiles:\n", R"({})"},
    {"name: a\ngrpc:\n  protoFiles: ''\n", "expected a sequence"},
    {"name: a\ngrpc:\n  protoFiles: [5, ~]\n", R"({"protoFiles":["5","~"]})"},
    {"name: a\ngrpc:\n  protoFiles: [{a: 1}]\n", "expected a string"},
    {"name: a\ngrpc:\n  protoFiles: {a: 1}\n", "expected a sequence"},
};
constexpr YamlCase kWebSocket[] = {
    {"name: a\nwebsocket:\n  messages:\n    - name: m\n    - text: x\n", "websocket.messages[1]: missing field `name`"},
    {"name: a\nwebsocket:\n  replyKey: $.x\n", R"({"replyKey":"$.x"})"},
    {"name: a\nwebsocket:\n  messages:\n    - text: x\n", "missing field `name`"},
    {"name: a\nwebsocket:\n  messages:\n    -\n", "missing field `name`"},
    {"name: a\nwebsocket:\n  messages:\n    - name:\n", R"({"messages":[{"name":"","text":""}]})"},
    {"name: a\nwebsocket:\n  messages:\n    - name: m\n", R"({"messages":[{"name":"m","text":""}]})"},
    {"name: a\nwebsocket:\n  messages:\n    - text: x\n      name: m\n      format: json\n",
     R"({"messages":[{"name":"m","format":"json","text":"x"}]})"},
    {"name: a\nwebsocket:\n  messages:\n    - name: m\n      text: {a: 1}\n", "expected a string"},
    {"name: a\nwebsocket:\n  messages:\n    - ''\n", "expected struct SavedMessage"},
    {"name: a\nwebsocket:\n  messages:\n    - name: m\n      name: n\n", "duplicate field `name`"},
    {"name: a\nwebsocket:\n  messages:\n    - name: m\n      other: [1, {b: 2}]\n", R"({"messages":[{"name":"m","text":""}]})"},
    {"name: a\nwebsocket:\n  onMessage:\n    -\n", R"({"onMessage":[{"script":""}]})"},
    {"name: a\nwebsocket:\n  onMessage:\n    - enabled: false\n", R"({"onMessage":[{"script":"","enabled":false}]})"},
    {"name: a\nwebsocket:\n  onMessage:\n    - enabled:\n", "expected a boolean"},
    {"name: a\nwebsocket:\n  onMessage:\n    - direction: Both\n", "unknown variant `Both`"},
    {"name: a\nwebsocket:\n  onMessage:\n    - ''\n", "expected struct MessageScript"},
};
constexpr YamlCase kMcp[] = {
    {"name: a\nmcp:\n  transport: stdio\n  env:\n    - key: A\n      value: b\n",
     R"({"transport":"stdio","env":[{"key":"A","value":"b"}]})"},
    {"name: a\nmcp:\n  arguments: {a: 1}\n", "expected a string"},
    {"name: a\nmcp:\n  transport: sse\n  transport: sse\n", "duplicate field `transport`"},
    {"name: a\nmcp:\n  junk: [1]\n  junk: {a: b}\n", R"({})"},
    {"name: a\nmcp: []\n", "expected struct McpOptions"},
};
constexpr YamlCase kServer[] = {
    {"", "missing field `name`"},
    {"# only a comment\n", "missing field `name`"},
    {"---\n", "missing field `name`"},
    {"name:\n", R"({"name":"","kind":"http","seq":0,"host":"127.0.0.1","port":0})"},
    {"name: s\nhost:\n", R"({"name":"s","kind":"http","seq":0,"host":"","port":0})"},
    {"name: s\nautoStart:\n", "autoStart: invalid type: unit value, expected a boolean"},
    {"name: s\nport:\n", "port: invalid type: unit value, expected u16"},
    {"name: s\ntls:\n", R"({"name":"s","kind":"http","seq":0,"host":"127.0.0.1","port":0})"},
    {"name: s\nport: 65535\n", R"({"name":"s","kind":"http","seq":0,"host":"127.0.0.1","port":65535})"},
    {"name: s\nport: 65536\n", "expected u16"},
    {"name: s\nseq: 4294967295\n", R"({"name":"s","kind":"http","seq":4294967295,"host":"127.0.0.1","port":0})"},
    {"name: s\nseq: 4294967296\n", "expected u32"},
    {"port: 1\nport: 1\n", "duplicate field `port`"},
    {"Name: s\n", "missing field `name`"},
    {"name: s\nx: [1, [2]]\nx: {a: 1}\n", R"({"name":"s","kind":"http","seq":0,"host":"127.0.0.1","port":0})"},
    {"- a\n", "expected struct Server"},
    {"''\n", "expected struct Server"},
    {"t: &t {enabled: true}\nname: s\ntls: *t\n", R"({"name":"s","kind":"http","seq":0,"host":"127.0.0.1","port":0,"tls":{"enabled":true}})"},
    {"name: 5\n", R"({"name":"5","kind":"http","seq":0,"host":"127.0.0.1","port":0})"},
    {"name: s\n{a: 1}: x\n", "expected field identifier"},
};
// clang-format on

TEST(YamlReaders, ProtocolOptionsTakeTheirDefaultsOnlyForAbsentKeys) {
    check_yaml<Request>(kSocketIo, [](const Request& r) { return r.socketio; });
    check_yaml<Request>(kMqtt, [](const Request& r) { return r.mqtt; });
    check_yaml<Request>(kGrpc, [](const Request& r) { return r.grpc; });
    check_yaml<Request>(kMcp, [](const Request& r) { return r.mcp; });
}

TEST(YamlReaders, SavedMessagesNeedANameAndScriptsNeedNothing) {
    check_yaml<Request>(kWebSocket, [](const Request& r) { return r.websocket; });
}

TEST(YamlReaders, AServerNeedsOnlyItsName) {
    check_yaml<Server>(kServer, [](const Server& s) { return s; });
}

// clang-format off
constexpr YamlCase kScenario[] = {
    {"name: s\nsteps:\n  - type: if\n    when: {rules: []}\n", R"({"name":"s","seq":0,"steps":[{"type":"if","when":{"rules":[]},"steps":[]}]})"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: {a: 1}}\n", "expected a sequence"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: }\n", "invalid type: unit value, expected a sequence"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [{value: ok, op: equals, to: 200}]}\n", R"({"name":"s","seq":0,"steps":[{"type":"if","when":{"rules":[{"value":"ok","to":"200"}]},"steps":[]}]})"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [[x, notEquals, y]]}\n", R"({"name":"s","seq":0,"steps":[{"type":"if","when":{"rules":[{"value":"x","op":"notEquals","to":"y"}]},"steps":[]}]})"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [[x, equals, y, z]]}\n", "invalid length 4, expected 3 elements in sequence"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [{value: a, value: b}]}\n", "duplicate field `value`"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [{0: a, 1: contains, 2: b, 3: q}]}\n", R"({"name":"s","seq":0,"steps":[{"type":"if","when":{"rules":[{"value":"a","op":"contains","to":"b"}]},"steps":[]}]})"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [{true: a}]}\n", "expected field identifier"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [{-1: a}]}\n", "expected field identifier"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [{op: Equals}]}\n", "unknown variant `Equals`"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [{op: {14: }}]}\n", R"({"name":"s","seq":0,"steps":[{"type":"if","when":{"rules":[{"value":"","op":"isFalse"}]},"steps":[]}]})"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [{op: {15: }}]}\n", "invalid value: integer `15`, expected variant index 0 <= i < 15"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [{op: 14}]}\n", "expected string or map"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [{op: {equals: , notEquals: }}]}\n", "map with a single key"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [{op: {equals: 1}}]}\n", "expected unit"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [{op: {equals: {}}}]}\n", R"({"name":"s","seq":0,"steps":[{"type":"if","when":{"rules":[{"value":""}]},"steps":[]}]})"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: []}\n    steps:\n      - type: wait\n        ms: 1\n", R"({"name":"s","seq":0,"steps":[{"type":"if","when":{"rules":[]},"steps":[{"type":"wait","ms":1}]}]})"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: []}\n    steps:\n      - type: wait\n        ms: 1\n        enabled: 'false'\n", "expected a boolean"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: []}\n    steps:\n      - [wait, 1]\n", "expected struct Step"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: []}\n    steps:\n      - type: wait\n        ms: 1\n        enabled: true\n        enabled: true\n", "duplicate field `enabled`"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: []}\n    steps:\n      - ms: 1\n", "missing field `type`"},
    {"name: s\nsteps:\n  - type: set\n    values: [{key: city, value: Oslo}]\n", R"({"name":"s","seq":0,"steps":[{"type":"set","values":[{"key":"city","value":"Oslo"}]}]})"},
    {"name: s\nsteps:\n  - type: set\n    values: [[city, Oslo, false]]\n", R"({"name":"s","seq":0,"steps":[{"type":"set","values":[{"key":"city","value":"Oslo","enabled":false}]}]})"},
    {"name: s\nsteps:\n  - type: set\n    values: [[city]]\n", R"({"name":"s","seq":0,"steps":[{"type":"set","values":[{"key":"city","value":""}]}]})"},
    {"name: s\nsteps:\n  - type: set\n    values: [[city, Oslo, false, x]]\n", "invalid length 4, expected 3 elements in sequence"},
    {"name: s\nsteps:\n  - type: set\n    values: [5]\n", "expected struct StepValue"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: []}\n    steps:\n      - type: wait\n        ms: 1\n        true: x\n", "expected field identifier"},
    {"name: s\nsteps:\n  - type: set\n    values: [{0: city, 1: Oslo, 3: x}]\n", R"({"name":"s","seq":0,"steps":[{"type":"set","values":[{"key":"city","value":"Oslo"}]}]})"},
    {"name: s\nsteps:\n  - type: if\n    when: {rules: [5]}\n", "expected struct Rule"},
};
// clang-format on

TEST(YamlReaders, ScenarioStepContentListsReadTheirItems) {
    check_yaml<Scenario>(kScenario, [](const Scenario& s) { return s; });
}

}  // namespace
}  // namespace tavrel::workspace
