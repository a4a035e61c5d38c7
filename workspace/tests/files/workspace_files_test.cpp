// The workspace's own files: every fixture reads and writes back byte for byte (every request
// kind, auth scheme and body type among them), the written forms of records at their defaults,
// and the reading errors with their paths and positions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "testsupport/temp_dir.hpp"
#include "workspace/files/item_file.hpp"
#include "workspace/files/workspace_files.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/model/scenario.hpp"
#include "workspace/model/server.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/store/item_files.hpp"
#include "workspace/yaml/document.hpp"

namespace tavrel::workspace::files {
namespace workspace_files_test {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(__FILE__).parent_path() / "fixtures";

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using testsupport::TempDir;

// "formUrlencoded", "form_urlencoded" and "FormUrlencoded" compare equal.
std::string squash(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '_') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

// Reads every fixture of `folder` from disk, writes it to a new file and compares the bytes.
template <class T>
void expect_fixtures_round_trip(std::string_view folder, WsResult<T> (*read)(const fs::path&),
                                WsResult<void> (*write)(const fs::path&, const T&),
                                const std::function<void(const std::string&, const T&)>& check = {}) {
    TempDir tmp;
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(kFixtures / folder)) {
        const auto name = entry.path().filename().string();
        SCOPED_TRACE(std::string(folder) + "/" + name);
        auto rec = read(entry.path());
        ASSERT_TRUE(rec) << rec.error().message;
        if (check) check(entry.path().stem().string(), *rec);
        const auto copy = tmp.path / "sub" / name;
        auto written = write(copy, *rec);
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(slurp(copy), slurp(entry.path()));
        auto again = read(copy);
        ASSERT_TRUE(again) << again.error().message;
        EXPECT_EQ(*again, *rec);
        ++seen;
    }
    EXPECT_GT(seen, 1);
}

TEST(WorkspaceFiles, RequestFixturesWriteBackByteForByte) {
    int kinds = 0, bodies = 0, schemes = 0;
    expect_fixtures_round_trip<Request>("requests", read_request_file, write_request_file,
                                        [&](const std::string& stem, const Request& r) {
                                            // The file name says what the fixture holds.
                                            const auto what = squash(stem.substr(stem.find('_') + 1));
                                            if (stem.starts_with("kind_")) {
                                                EXPECT_EQ(squash(rec::enum_name(r.kind)), what);
                                                ++kinds;
                                            }
                                            if (stem.starts_with("body_")) {
                                                EXPECT_EQ(squash(rec::enum_name(r.body.type)), what);
                                                ++bodies;
                                            }
                                            if (stem.starts_with("auth_")) {
                                                EXPECT_EQ(squash(r.auth.type_name()), what);
                                                ++schemes;
                                            }
                                        });
    EXPECT_EQ(kinds, 10);
    EXPECT_EQ(bodies, 8);
    EXPECT_EQ(schemes, 13);  // and inherit, which no request file writes
}

TEST(WorkspaceFiles, FolderRootAndEnvironmentFixturesWriteBackByteForByte) {
    expect_fixtures_round_trip<FolderMeta>("folders", read_folder_file, write_folder_file);
    expect_fixtures_round_trip<WorkspaceMeta>("roots", read_root_file, &WorkspaceMeta::save_yaml);
    expect_fixtures_round_trip<Environment>("environments", &Environment::load_yaml, &Environment::save_yaml);
}

template <class T>
std::string text_of(const T& v) {
    auto t = yaml_file_text(v);
    return t ? *t : "<" + t.error().message + ">";
}

TEST(WorkspaceFiles, DefaultsAreLeftOutExceptTheKeysAFileAlwaysCarries) {
    Request r;
    r.name = "a";
    EXPECT_EQ(text_of(r), "name: a\nseq: 0\nmethod: GET\nurl: ''\n");
    r.auth = NoAuth{};
    EXPECT_EQ(text_of(r), "name: a\nseq: 0\nmethod: GET\nurl: ''\nauth:\n  type: none\n");
    r.auth = InheritAuth{};
    r.settings.follow_redirects = false;
    r.socket.length_bytes = 4;
    r.dns.recursion = false;
    r.mqtt.client_id = "c";
    WaitStep wait;
    wait.match = MatchKind::any;
    r.websocket.on_connect = {wait};
    SavedMessage message;
    message.name = "m";
    r.websocket.messages = {message};
    r.socketio.path = "/socket.io";
    Example example;
    example.name = "e";
    r.examples = {example};
    EXPECT_EQ(text_of(r),
              "name: a\nseq: 0\nmethod: GET\nurl: ''\n"
              "settings:\n  followRedirects: false\n"
              "socket:\n  lengthBytes: 4\n"
              "dns:\n  recursion: false\n"
              "mqtt:\n  clientId: c\n  keepAliveSecs: 30\n  qos: 0\n"
              "socketio:\n  path: /socket.io\n"
              "websocket:\n  messages:\n  - name: m\n    text: ''\n  onConnect:\n  - type: wait\n    match: any\n"
              "examples:\n- name: e\n  status: 200\n");

    Body body;
    body.graphql.operation_name = "";
    EXPECT_EQ(text_of(body), "type: none\ngraphql:\n  operationName: ''\n");

    FolderMeta folder;
    EXPECT_EQ(text_of(folder), "name: ''\nseq: 0\n");
    folder.auth = NoAuth{};
    EXPECT_EQ(text_of(folder), "name: ''\nseq: 0\nauth:\n  type: none\n");

    // The root writes neither inherit nor none: both read back as none.
    WorkspaceMeta root;
    root.id = "w";
    EXPECT_EQ(text_of(root), "version: 1\nid: w\nname: ''\n");
    root.auth = InheritAuth{};
    EXPECT_EQ(text_of(root), "version: 1\nid: w\nname: ''\n");
    root.variables = {Variable{"k", "v"}};
    EXPECT_EQ(text_of(root), "version: 1\nid: w\nname: ''\nvariables:\n- key: k\n  value: v\n");

    Environment env;
    env.name = "dev";
    EXPECT_EQ(text_of(env), "name: dev\nvariables: []\n");
}

TEST(WorkspaceFiles, BlankFilesReadAsAnEmptyMapping) {
    for (std::string_view blank : {"", "  \n\n", "\t\n"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(blank)));
        auto folder = read_yaml_text<FolderMeta>(blank, "_folder.yaml");
        ASSERT_TRUE(folder) << folder.error().message;
        EXPECT_EQ(*folder, FolderMeta{});
        auto request = read_yaml_text<Request>(blank, "a.yaml");
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error().message, "a.yaml: Invalid YAML: missing field `name`");
        EXPECT_EQ(request.error().kind, WorkspaceErrorKind::parse);
        auto root = read_yaml_text<WorkspaceMeta>(blank, "tavrel.yaml");
        ASSERT_FALSE(root);
        EXPECT_EQ(root.error().message, "tavrel.yaml: Invalid YAML: missing field `version`");
        auto env = read_yaml_text<Environment>(blank, "dev.yaml");
        ASSERT_FALSE(env);
        EXPECT_EQ(env.error().message, "dev.yaml: Invalid YAML: missing field `name`");
    }
}

// The root and folder files are read through their records' own document readers, with the same
// records and the same messages (path and position) as every other item file.
TEST(WorkspaceFiles, TheRootAndFolderFilesReadAsEveryItemFile) {
    TempDir tmp;
    const std::string_view texts[] = {"",
                                      "version: 1\nid: w\nname: n\n",
                                      "version: x\nid: w\nname: n\n",
                                      "version: 1\nid: w\nname: n\nseq: 1\nauth: {type: bearer}\n",
                                      "name: [\n",
                                      "version: 1\n---\nname: n\n"};
    for (const auto text : texts) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        const auto root_path = tmp.path / "tavrel.yaml";
        const auto folder_path = tmp.path / "_folder.yaml";
        ASSERT_TRUE(write_file_atomic(root_path, text, false));
        ASSERT_TRUE(write_file_atomic(folder_path, text, false));
        const auto root = read_root_file(root_path);
        const auto root_text = read_yaml_text<WorkspaceMeta>(text, root_path);
        ASSERT_EQ(root.has_value(), root_text.has_value());
        if (root) EXPECT_EQ(*root, *root_text);
        else EXPECT_EQ(root.error().message, root_text.error().message);
        const auto folder = read_folder_file(folder_path);
        const auto folder_text = read_yaml_text<FolderMeta>(text, folder_path);
        ASSERT_EQ(folder.has_value(), folder_text.has_value());
        if (folder) EXPECT_EQ(*folder, *folder_text);
        else EXPECT_EQ(folder.error().message, folder_text.error().message);
    }
    EXPECT_EQ(read_root_file(tmp.path / "none.yaml").error().kind, WorkspaceErrorKind::not_found);
}

// One text as a file of record T: the store's reader (through `T::from_yaml`) gives what the
// text reader gives, record or message, and `T::from_yaml` of the document gives the same record
// or the message without the file's path.
template <class T>
void expect_item_file_reads_as_its_text(const fs::path& dir, std::string_view text) {
    SCOPED_TRACE(std::string(T::record_name));
    const auto path = dir / "item.yaml";
    ASSERT_TRUE(write_file_atomic(path, text, false));
    const auto stored = workspace::read_item_file<T>(path);
    const auto from_text = read_yaml_text<T>(text, path);
    const auto from_doc = T::from_yaml(yaml::Document::parse(blank_as_empty_map(text)));
    ASSERT_EQ(stored.has_value(), from_text.has_value());
    ASSERT_EQ(from_doc.has_value(), from_text.has_value());
    if (stored) {
        EXPECT_EQ(*stored, *from_text);
        EXPECT_EQ(*from_doc, *from_text);
    } else {
        EXPECT_EQ(stored.error().message, from_text.error().message);
        EXPECT_EQ(stored.error().kind, WorkspaceErrorKind::parse);
        EXPECT_EQ(stored.error().message, invalid_yaml(path, from_doc.error()).message);
    }
}

// Request, server, load-test and scenario files are each read by their record's own reader,
// with the records and messages (path and position) that reading their text gives.
TEST(WorkspaceFiles, EveryItemFileReadsThroughItsRecordsReader) {
    TempDir tmp;
    const std::string_view texts[] = {"",
                                      "name: n\n",
                                      "name: n\nseq: 4\ndocs: d\n",
                                      "seq: 1\n",
                                      "name: n\nseq: x\n",
                                      "name: [\n",
                                      "name: n\n---\nname: m\n"};
    for (const auto text : texts) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        expect_item_file_reads_as_its_text<Request>(tmp.path, text);
        expect_item_file_reads_as_its_text<Server>(tmp.path, text);
        expect_item_file_reads_as_its_text<LoadTest>(tmp.path, text);
        expect_item_file_reads_as_its_text<Scenario>(tmp.path, text);
        const auto path = tmp.path / "item.yaml";
        const auto request = read_request_file(path);
        const auto request_text = read_yaml_text<Request>(text, path);
        ASSERT_EQ(request.has_value(), request_text.has_value());
        if (request) EXPECT_EQ(*request, *request_text);
        else EXPECT_EQ(request.error().message, request_text.error().message);
    }
}

TEST(WorkspaceFiles, WhatAFileLeavesOutTakesItsDefault) {
    auto r = read_yaml_text<Request>(
        "name: a\nkind: !socketio\nsocketio: {}\nmqtt:\nbody:\n  text: ~\n  contentType: ~\n  multipart:\n  -\n"
        "  file: true\n<<: {url: x}\n",
        "a.yaml");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->kind, RequestKind::socketio);
    EXPECT_EQ(r->socketio.path, "/socket.io/");
    EXPECT_EQ(r->mqtt.keep_alive_secs, 30);
    EXPECT_TRUE(r->mqtt.clean_session);
    EXPECT_EQ(r->body.text, "~");
    EXPECT_FALSE(r->body.content_type);
    ASSERT_EQ(r->body.multipart.size(), 1u);
    EXPECT_TRUE(r->body.multipart[0].enabled);
    EXPECT_EQ(r->body.file, "true");
    EXPECT_EQ(r->url, "");  // "<<" merges nothing
    EXPECT_EQ(r->method, "GET");

    auto empty_path = read_yaml_text<Request>("name: a\nsocketio:\n  path:\n", "a.yaml");
    ASSERT_TRUE(empty_path);
    EXPECT_EQ(empty_path->socketio.path, "");

    // Auth: the tag anywhere; every key of a scheme has its default.
    auto oauth = read_yaml_text<Request>("name: a\nauth:\n  clientId: app\n  type: oauth2\n", "a.yaml");
    ASSERT_TRUE(oauth) << oauth.error().message;
    OAuth2Config want;
    want.client_id = "app";
    EXPECT_EQ(oauth->auth, Auth(want));
    const std::pair<std::string_view, Auth> auths[] = {
        {"auth: [basic, ann, pw]", BasicAuth{"ann", "pw"}},
        {"auth: [bearer, t]", BearerAuth{"t", "Bearer"}},
        {"auth:\n  type: basic\n  0: ann\n  7: x\n  token: y", BasicAuth{"ann", ""}},
        {"auth:\n  type: apiKey\n  location: {query: ~}", ApiKeyAuth{"", "", AuthLocation::query}},
        {"auth:\n  type: apiKey\n  location: {1: {}}", ApiKeyAuth{"", "", AuthLocation::query}},
        {"auth:\n  type: none\n  extra: [1, {a: b}]", NoAuth{}},
        {"x: &a {type: digest, username: u}\nauth: *a", DigestAuth{"u", ""}},
        {"auth:\n  type: bearer\n  token: !!str 123", BearerAuth{"123", "Bearer"}},
        {"auth:\n  type: akamaiEdgeGrid\n  maxBody: !!int '5'", EdgeGridConfig{"", "", "", "", 5}},
    };
    for (const auto& [yaml, auth] : auths) {
        SCOPED_TRACE(yaml);
        auto got = read_yaml_text<Request>("name: a\n" + std::string(yaml) + "\n", "a.yaml");
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->auth, auth);
    }

    auto steps = read_yaml_text<Request>(
        "name: a\nwebsocket:\n  onConnect:\n  - {type: wait}\n  - [send, hi]\n  - {message: m, everyMs: 5, type: "
        "repeat}\n",
        "a.yaml");
    ASSERT_TRUE(steps) << steps.error().message;
    ASSERT_EQ(steps->websocket.on_connect.size(), 3u);
    EXPECT_EQ(steps->websocket.on_connect[0], ConnectStep(WaitStep{}));
    EXPECT_EQ(steps->websocket.on_connect[1], ConnectStep(SendStep{"hi"}));
    EXPECT_EQ(steps->websocket.on_connect[2], ConnectStep(RepeatStep{"m", 5}));
}

// A wait step whose file names no "match" waits for a message that contains its pattern (a message
// script without one matches any message); written back, the step names its match.
TEST(WorkspaceFiles, AWaitStepWithoutMatchWaitsForAMessageThatContainsItsPattern) {
    TempDir tmp;
    const auto path = tmp.path / "a.yaml";
    {
        std::ofstream out(path, std::ios::binary);
        out << "name: a\n"
               "websocket:\n  onConnect:\n  - type: wait\n    pattern: ok\n  onMessage:\n  - script: x\n"
               "socketio:\n  onConnect:\n  - {type: wait, event: e}\n"
               "grpc:\n  onConnect:\n  - [wait]\n";
    }
    auto r = read_request_file(path);
    ASSERT_TRUE(r) << r.error().message;
    const auto match_of = [](const std::vector<ConnectStep>& steps) {
        EXPECT_EQ(steps.size(), 1u);
        const auto* wait = steps.empty() ? nullptr : std::get_if<WaitStep>(&steps[0]);
        EXPECT_TRUE(wait);
        return wait ? wait->match : MatchKind::regex;
    };
    EXPECT_EQ(match_of(r->websocket.on_connect), MatchKind::contains);
    EXPECT_EQ(match_of(r->socketio.on_connect), MatchKind::contains);
    EXPECT_EQ(match_of(r->grpc.on_connect), MatchKind::contains);
    ASSERT_EQ(r->websocket.on_message.size(), 1u);
    EXPECT_EQ(r->websocket.on_message[0].match, MatchKind::any);

    ASSERT_TRUE(write_request_file(path, *r));
    EXPECT_EQ(slurp(path),
              "name: a\nseq: 0\nmethod: GET\nurl: ''\n"
              "grpc:\n  onConnect:\n  - type: wait\n    match: contains\n"
              "socketio:\n  onConnect:\n  - type: wait\n    match: contains\n    event: e\n"
              "websocket:\n  onConnect:\n  - type: wait\n    match: contains\n    pattern: ok\n"
              "  onMessage:\n  - script: x\n");
}

struct ErrorCase {
    std::string_view yaml;
    std::string_view error;  // after "a.yaml: Invalid YAML: "
};

// clang-format off
constexpr ErrorCase kRequestErrors[] = {
    {"name: a\nname: a\n", "duplicate field `name`"},
    {"name: a\nseq: '5'\n", "seq: invalid type: string \"5\", expected u32 at line 2 column 6"},
    {"name: a\nkind: ftp\n",
     "kind: unknown variant `ftp`, expected one of `http`, `websocket`, `sse`, `tcp`, `udp`, `dns`, `mqtt`, `grpc`, "
     "`socketio`, `mcp` at line 2 column 7"},
    {"name: a\nsettings: ~\n",
     "settings: invalid type: unit value, expected struct RequestSettings at line 2 column 11"},
    {"name: a\nsettings:\n  timeoutMs: '5000'\n",
     "settings.timeoutMs: invalid type: string \"5000\", expected u64 at line 3 column 14"},
    {"name: a\nexamples:\n- name: e\n- status: 200\n", "examples[1]: missing field `name` at line 4 column 3"},
    {"name: a\nexamples:\n- name: e\n  status: 70000\n",
     "examples[0].status: invalid value: integer `70000`, expected u16 at line 4 column 11"},
    {"name: a\nopenapi: {}\n", "openapi: missing field `operation` at line 2 column 10"},
    // Bodies.
    {"name: a\nbody:\n  type: Multipart\n",
     "body.type: unknown variant `Multipart`, expected one of `none`, `json`, `text`, `xml`, `formUrlencoded`, "
     "`multipart`, `binary`, `graphql` at line 3 column 9"},
    {"name: a\nbody:\n  type: json\n  type: text\n", "body: duplicate field `type` at line 3 column 3"},
    {"name: a\nbody:\n  graphql:\n    variables:\n      a: 1\n",
     "body.graphql.variables: invalid type: map, expected a string at line 5 column 7"},
    {"name: a\nbody:\n  graphql: ~\n", "body.graphql: invalid type: unit value, expected struct GraphqlBody at line 3 column 12"},
    // Live connections.
    {"name: a\nsocketio:\n  auth:\n    token: x\n", "socketio.auth: invalid type: map, expected a string at line 4 column 5"},
    {"name: a\nsocketio:\n  ack: yes\n", "socketio.ack: invalid type: string \"yes\", expected a boolean at line 3 column 8"},
    {"name: a\nwebsocket:\n  messages:\n  - text: hi\n", "websocket.messages[0]: missing field `name` at line 4 column 5"},
    {"name: a\nwebsocket:\n  messages:\n  -\n", "websocket.messages[0]: missing field `name` at line 4 column 4"},
    {"name: a\nwebsocket:\n  onMessage:\n  - match: Regex\n",
     "websocket.onMessage[0].match: unknown variant `Regex`, expected one of `any`, `contains`, `exact`, `regex`, "
     "`json` at line 4 column 12"},
    {"name: a\nmqtt:\n  keepAliveSecs: 65536\n",
     "mqtt.keepAliveSecs: invalid value: integer `65536`, expected u16 at line 3 column 18"},
    {"name: a\nmqtt:\n  qos: 256\n", "mqtt.qos: invalid value: integer `256`, expected u8 at line 3 column 8"},
    {"name: a\ngrpc:\n  protoFiles: ~\n", "grpc.protoFiles: invalid type: unit value, expected a sequence at line 3 column 15"},
    {"name: a\ngrpc:\n  endAfterSteps: 1\n",
     "grpc.endAfterSteps: invalid type: integer `1`, expected a boolean at line 3 column 18"},
    {"name: a\ngrpc:\n  messages:\n  - text: x\n", "grpc.messages[0]: missing field `name` at line 4 column 5"},
    {"name: a\nmcp:\n  transport: STDIO\n",
     "mcp.transport: unknown variant `STDIO`, expected one of `auto`, `streamableHttp`, `sse`, `stdio` at line 3 column 14"},
    // Auth: the tag, then the scheme's body; errors stand at the auth value.
    {"name: a\nauth:\n  username: u\n", "auth: missing field `type` at line 3 column 3"},
    {"name: a\nauth:\n  type: basic\n  type: basic\n", "auth: duplicate field `type` at line 3 column 3"},
    {"name: a\nauth:\n  type: Basic\n",
     "auth.type: unknown variant `Basic`, expected one of `inherit`, `none`, `basic`, `bearer`, `apiKey`, `oauth2`, "
     "`digest`, `ntlm`, `awsSigV4`, `oauth1`, `jwt`, `hawk`, `akamaiEdgeGrid`, `asap` at line 3 column 9"},
    {"name: a\nauth:\n  type: 5\n",
     "auth.type: unknown variant `5`, expected one of `inherit`, `none`, `basic`, `bearer`, `apiKey`, `oauth2`, "
     "`digest`, `ntlm`, `awsSigV4`, `oauth1`, `jwt`, `hawk`, `akamaiEdgeGrid`, `asap` at line 3 column 9"},
    {"name: a\nauth:\n  type: [basic]\n", "auth.type: invalid type: sequence, expected variant identifier at line 3 column 9"},
    {"name: a\nauth: basic\n", "auth: invalid type: string \"basic\", expected internally tagged enum Auth at line 2 column 7"},
    {"name: a\nauth:\n", "auth: invalid type: unit value, expected internally tagged enum Auth at line 2 column 6"},
    {"name: a\nauth: !basic {}\n", "auth: invalid type: enum, expected internally tagged enum Auth at line 2 column 7"},
    {"name: a\nauth: []\n", "auth: missing field `type` at line 2 column 7"},
    {"name: a\nauth:\n  type: bearer\n  token: 123\n",
     "auth: invalid type: integer `123`, expected a string at line 3 column 3"},
    {"name: a\nauth:\n  type: basic\n  username:\n",
     "auth: invalid type: unit value, expected a string at line 3 column 3"},
    {"name: a\nauth:\n  type: ntlm\n  domain: a\n  domain: b\n", "auth: duplicate field `domain` at line 3 column 3"},
    {"name: a\nauth:\n  type: oauth2\n  pkce: 'false'\n",
     "auth: invalid type: string \"false\", expected a boolean at line 3 column 3"},
    {"name: a\nauth:\n  type: akamaiEdgeGrid\n  maxBody: -1\n",
     "auth: invalid value: integer `-1`, expected u64 at line 3 column 3"},
    {"name: a\nauth:\n  type: asap\n  expiresIn: 4294967296\n",
     "auth: invalid value: integer `4294967296`, expected u32 at line 3 column 3"},
    {"name: a\nauth:\n  type: apiKey\n  location: Header\n",
     "auth: unknown variant `Header`, expected `header` or `query` at line 3 column 3"},
    {"name: a\nauth:\n  type: apiKey\n  location: {2: ~}\n",
     "auth: invalid value: integer `2`, expected variant index 0 <= i < 2 at line 3 column 3"},
    {"name: a\nauth:\n  type: apiKey\n  location: 1\n",
     "auth: invalid type: integer `1`, expected string or map at line 3 column 3"},
    {"name: a\nauth:\n  type: apiKey\n  location: !query\n",
     "auth.location: untagged and internally tagged enums do not support enum input at line 4 column 13"},
    {"name: a\nauth:\n  type: basic\n  true: x\n",
     "auth: invalid type: boolean `true`, expected field identifier at line 3 column 3"},
    {"name: a\nauth: [bearer, a, b, c]\n", "auth: invalid length 3, expected 2 elements in sequence at line 2 column 7"},
    {"name: a\nauth: [none, a]\n", "auth: invalid length 1, expected 0 elements in sequence at line 2 column 7"},
    {"name: a\nauth:\n  type: bearer\n  token: !!int x\n",
     "auth.token: invalid value: string \"x\", expected an integer at line 4 column 10"},
    // Connect steps.
    {"name: a\nwebsocket:\n  onConnect:\n  - type: Send\n",
     "websocket.onConnect[0]: unknown variant `Send`, expected one of `send`, `wait`, `repeat` at line 4 column 11"},
    {"name: a\nwebsocket:\n  onConnect:\n  - send\n",
     "websocket.onConnect[0]: invalid type: string \"send\", expected internally tagged enum ConnectStep at line 4 column 5"},
    {"name: a\nwebsocket:\n  onConnect:\n  - type: send\n    message: 42\n",
     "websocket.onConnect: invalid type: integer `42`, expected a string at line 4 column 3"},
    {"name: a\nwebsocket:\n  onConnect:\n  - type: repeat\n    message: m\n",
     "websocket.onConnect: missing field `everyMs` at line 4 column 3"},
    {"name: a\nwebsocket:\n  onConnect:\n  - [send, a, b]\n",
     "websocket.onConnect: invalid length 2, expected 1 element in sequence at line 4 column 3"},
    {"name: a\nwebsocket:\n  onConnect:\n  - type: wait\n    match: !regex\n",
     "websocket.onConnect[0]: untagged and internally tagged enums do not support enum input at line 5 column 12"},
    {"name: a\nwebsocket:\n  onConnect:\n  - type: wait\n    timeoutMs: '5000'\n",
     "websocket.onConnect: invalid type: string \"5000\", expected u64 at line 4 column 3"},
    {"name: a\nwebsocket:\n  onConnect: [{type: send, message: a}, {type: repeat, message: m}]\n",
     "websocket.onConnect: missing field `everyMs` at line 3 column 14"},
    // A step without its kind stands at the step itself, like the other faults of its kind.
    {"name: a\nwebsocket:\n  onConnect:\n  - type: send\n    message: a\n  - message: a\n",
     "websocket.onConnect[1]: missing field `type` at line 6 column 5"},
    {"name: a\nwebsocket:\n  onConnect:\n  - []\n", "websocket.onConnect[0]: missing field `type` at line 4 column 5"},
    {"name: a\ngrpc:\n  onConnect: [{}]\n", "grpc.onConnect[0]: missing field `type` at line 3 column 15"},
    // The document.
    {"name: a\n---\nname: b\n", "deserializing from YAML containing more than one document is not supported"},
};
// clang-format on

TEST(WorkspaceFiles, RequestReadingErrorsNameThePathAndPosition) {
    for (const auto& c : kRequestErrors) {
        SCOPED_TRACE(c.yaml);
        auto r = read_yaml_text<Request>(c.yaml, "a.yaml");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, "a.yaml: Invalid YAML: " + std::string(c.error));
        EXPECT_EQ(r.error().kind, WorkspaceErrorKind::parse);
    }
}

TEST(WorkspaceFiles, FolderRootAndEnvironmentReadingErrors) {
    auto folder = read_yaml_text<FolderMeta>("name: f\nopenapi:\n  source: x\n", "_folder.yaml");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "_folder.yaml: Invalid YAML: openapi: missing field `spec` at line 3 column 3");
    auto linked = read_yaml_text<FolderMeta>("openapi:\n  spec: s.yaml\n", "_folder.yaml");
    ASSERT_TRUE(linked) << linked.error().message;
    OpenApiSource source;
    source.spec = "s.yaml";
    EXPECT_EQ(linked->openapi, source);
    EXPECT_TRUE(linked->openapi->validate);
    auto unlinked = read_yaml_text<FolderMeta>("openapi: ~\n", "_folder.yaml");
    ASSERT_TRUE(unlinked);
    EXPECT_FALSE(unlinked->openapi);

    auto root = read_yaml_text<WorkspaceMeta>("version: 1\nid: w\n", "tavrel.yaml");
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().message, "tavrel.yaml: Invalid YAML: missing field `name`");
    auto bare = read_yaml_text<WorkspaceMeta>("version: 1\nid: w\nname: n\n", "tavrel.yaml");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->auth, Auth(NoAuth{}));

    auto env = read_yaml_text<Environment>("name: dev\nvariables:\n- value: x\n", "dev.yaml");
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error().message, "dev.yaml: Invalid YAML: variables[0]: missing field `key` at line 3 column 3");
    auto only_name = read_yaml_text<Environment>("name: dev\n", "dev.yaml");
    ASSERT_TRUE(only_name);
    EXPECT_TRUE(only_name->variables.empty());
}

TEST(WorkspaceFiles, FileErrorsPassUnchangedAndAFailedWriteTouchesNothing) {
    TempDir tmp;
    auto missing = read_request_file(tmp.path / "none.yaml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, WorkspaceErrorKind::not_found);

    const auto path = tmp.path / "a.yaml";
    { std::ofstream(path) << "name: a\n---\nname: b\n"; }
    auto two = read_request_file(path);
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().kind, WorkspaceErrorKind::parse);
    EXPECT_TRUE(two.error().message.starts_with(display_path(path) + ": Invalid YAML: "));

    Request bad;
    bad.name = "a\xff";
    auto refused = write_request_file(path, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, WorkspaceErrorKind::invalid_input);
    EXPECT_EQ(refused.error().message, "Could not serialize: a text is not valid UTF-8");
    EXPECT_EQ(slurp(path), "name: a\n---\nname: b\n");
}

}  // namespace workspace_files_test
}  // namespace tavrel::workspace::files
