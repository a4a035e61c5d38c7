// Schemas from .proto files in a temporary workspace: what is compiled, what is refused before it
// is read, how methods are looked up, and messages between JSON and protocol buffers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include <fmt/format.h>

#include "core/json/json.hpp"

#include "engine/grpc/message.hpp"
#include "engine/grpc/schema.hpp"
#include "engine/grpc/schema_pool.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::engine::grpc {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

struct ProtoWorkspace : ::testing::Test {
    testsupport::TempDir tmp{"tavrel-grpc-schema"};
    fs::path ws = tmp.path / "ws";
    void SetUp() override {
        write(ws / "protos/common/money.proto", R"(syntax = "proto3";
package shop.common;
message Money { string currency = 1; int64 units = 2; }
)");
        write(ws / "protos/shop.proto", R"(syntax = "proto3";
package shop;
import "common/money.proto";
import "google/protobuf/timestamp.proto";
enum Kind { KIND_UNSPECIFIED = 0; KIND_BOOK = 1; }
message Item { string item_id = 1; shop.common.Money price = 2; Kind kind = 3; google.protobuf.Timestamp at = 4; repeated string tags = 5; }
message Query { string name_prefix = 1; }
service Catalog {
  rpc Get(Query) returns (Item);
  rpc List(Query) returns (stream Item);
}
service Orders { rpc Place(stream Item) returns (Item); }
)");
        write(tmp.path / "outside/secret.proto", "syntax = \"proto3\"; message Secret {}\n");
    }
    Result<GrpcSchema> load(std::vector<std::string> files, std::vector<std::string> imports = {}) {
        return load_proto_files({std::move(files), std::move(imports), ws});
    }
};

TEST_F(ProtoWorkspace, CompilesGivenFilesWithImportsAndWellKnownTypes) {
    auto s = load({"protos/shop.proto"}, {"protos"});
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->source, "proto files");
    EXPECT_EQ(s->services, (std::vector<std::string>{"shop.Catalog", "shop.Orders"}));
    // The files read from disk, imports first; the built-in timestamp file has no path.
    ASSERT_EQ(s->files.size(), 2u);
    EXPECT_TRUE(s->files[0].ends_with("protos/common/money.proto")) << s->files[0];
    EXPECT_TRUE(s->files[1].ends_with("protos/shop.proto")) << s->files[1];
    const auto info = s->describe();
    ASSERT_EQ(info.size(), 2u);
    ASSERT_EQ(info[0].methods.size(), 2u);
    const auto& list = info[0].methods[1];
    EXPECT_EQ(list.path, "shop.Catalog/List");
    EXPECT_EQ(list.input_type, "shop.Query");
    EXPECT_EQ(list.output_type, "shop.Item");
    EXPECT_FALSE(list.client_streaming);
    EXPECT_TRUE(list.server_streaming);
    EXPECT_TRUE(info[1].methods[0].client_streaming);
    EXPECT_EQ(info[0].methods[0].template_json, "{\n  \"namePrefix\": \"\"\n}");
}

TEST_F(ProtoWorkspace, PathsOutsideTheWorkspaceAreRefusedUnread) {
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> imports;
        const char* message;
    };
    const Case cases[] = {
        {{}, {}, "No .proto files given"},
        {{"../outside/secret.proto"},
         {},
         "Could not compile the .proto files: '../outside/secret.proto' is outside the workspace"},
        {{"protos/shop.proto"},
         {"../outside"},
         "Could not compile the .proto files: the import path '../outside' is outside the workspace"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto s = load(c.files, c.imports);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message, c.message);
        EXPECT_EQ(s.error().kind, ErrorKind::invalid_request);
    }
    // An import that climbs out of the workspace is never opened, even though the file exists.
    write(ws / "protos/leak.proto", "syntax = \"proto3\"; import \"../../outside/secret.proto\"; message L {}\n");
    auto leak = load({"protos/leak.proto"});
    ASSERT_FALSE(leak);
    EXPECT_NE(leak.error().message.find("Could not compile the .proto files: "), std::string::npos);
    EXPECT_NE(leak.error().message.find("may not contain '..'"), std::string::npos) << leak.error().message;

    // Links are followed before the judgement: a given file that leads outside is refused, and an
    // import that does is named and never read.
    fs::create_symlink(tmp.path / "outside/secret.proto", ws / "protos/link.proto");
    auto linked = load({"protos/link.proto"});
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message,
              "Could not compile the .proto files: 'protos/link.proto' is outside the workspace");
    write(ws / "protos/uses.proto", "syntax = \"proto3\"; import \"link.proto\"; message U { Secret s = 1; }\n");
    auto imported = load({"protos/uses.proto"});
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().kind, ErrorKind::not_allowed);
    EXPECT_EQ(imported.error().message,
              "Imported file '" + (ws / "protos/link.proto").string() +
                  "' is outside the workspace folder. Move it into the workspace, or allow files outside the workspace "
                  "in Settings \u2192 Data & privacy.");
    // Without confinement the same files compile.
    auto open = load_proto_files({{(ws / "protos/uses.proto").string()}, {}, std::nullopt});
    ASSERT_TRUE(open) << open.error().message;
}

TEST_F(ProtoWorkspace, CompilerErrorsCarryTheFileAndLine) {
    write(ws / "protos/broken.proto", "syntax = \"proto3\";\nmessage A { int32 x = 1 }\n");
    auto s = load({"protos/broken.proto"});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message.rfind("Could not compile the .proto files: broken.proto:2:", 0), 0u)
        << s.error().message;
}

// A given file whose name an earlier import path also holds is refused, not swapped for that file.
TEST_F(ProtoWorkspace, AGivenFileShadowedByAnEarlierImportPathIsRefused) {
    write(ws / "alt/shop.proto", "syntax = \"proto3\";\npackage alt;\nservice Other { }\n");
    auto s = load({"protos/shop.proto"}, {"alt", "protos"});
    ASSERT_FALSE(s) << s->services.size() << " services, read from the other file";
    EXPECT_EQ(s.error().kind, ErrorKind::invalid_request);
    EXPECT_EQ(s.error().message,
              "Could not compile the .proto files: protos/shop.proto: Input is shadowed in the --proto_path by \"" +
                  (ws / "alt/shop.proto").string() +
                  "\". Either use the latter file as your input or reorder the --proto_path so that the former "
                  "file's location comes first.");
    // The same file reached through a linked folder is no shadow; the other order reads the given file.
    fs::create_directory_symlink(ws / "protos", ws / "linked");
    auto twice = load({"protos/shop.proto"}, {"linked", "protos"});
    ASSERT_TRUE(twice) << twice.error().message;
    auto reordered = load({"protos/shop.proto"}, {"protos", "alt"});
    ASSERT_TRUE(reordered) << reordered.error().message;
    EXPECT_EQ(reordered->services, (std::vector<std::string>{"shop.Catalog", "shop.Orders"}));
}

pb::FileDescriptorProto reflected_file(std::string name, std::vector<std::string> imports,
                                       std::vector<int> public_imports = {}) {
    pb::FileDescriptorProto fd;
    fd.set_name(std::move(name));
    fd.set_package("t");
    fd.set_syntax("proto3");
    for (auto& i : imports) fd.add_dependency(std::move(i));
    for (const auto i : public_imports) fd.add_public_dependency(i);
    return fd;
}

void add_message(pb::FileDescriptorProto& fd, std::string name, std::vector<std::string> field_types = {}) {
    auto* m = fd.add_message_type();
    m->set_name(std::move(name));
    int number = 1;
    for (auto& type : field_types) {
        auto* f = m->add_field();
        f->set_name(fmt::format("f{}", number));
        f->set_number(number++);
        f->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);
        f->set_type(pb::FieldDescriptorProto::TYPE_MESSAGE);
        f->set_type_name(std::move(type));
    }
}

Result<std::shared_ptr<const SchemaPool>> pool_of(const std::vector<pb::FileDescriptorProto>& files) {
    std::vector<std::string> serialized;
    for (const auto& f : files) serialized.push_back(f.SerializeAsString());
    return build_reflection_pool(serialized);
}

std::vector<std::string> imports_of(const SchemaPool& pool, const std::string& file) {
    std::vector<std::string> out;
    const auto* f = pool.pool->FindFileByName(file);
    if (!f) return {"<not in the pool>"};
    for (int i = 0; i < f->dependency_count(); ++i) out.push_back(f->dependency(i)->name());
    EXPECT_EQ(f->public_dependency_count(), 0) << file;
    return out;
}

// Reflected files see what their imports import publicly as their own imports.
TEST(ReflectedPool, PublicImportsBecomeDirectImports) {
    auto a = reflected_file("a.proto", {"b.proto"});
    add_message(a, "A", {".t.C", ".t.D"});
    // b's public import list holds an index past its imports and a negative one: both count for nothing.
    auto b = reflected_file("b.proto", {"c.proto"}, {0, 1, -1});
    auto c = reflected_file("c.proto", {"d.proto"}, {0});
    add_message(c, "C");
    auto d = reflected_file("d.proto", {});
    add_message(d, "D");
    auto pool = pool_of({a, b, c, d});
    ASSERT_TRUE(pool) << pool.error().message;
    EXPECT_EQ(imports_of(**pool, "a.proto"), (std::vector<std::string>{"b.proto", "c.proto", "d.proto"}));
    EXPECT_EQ(imports_of(**pool, "b.proto"), (std::vector<std::string>{"c.proto", "d.proto"}));
    EXPECT_EQ(imports_of(**pool, "c.proto"), (std::vector<std::string>{"d.proto"}));
    EXPECT_NE((*pool)->pool->FindMessageTypeByName("t.A"), nullptr);
}

TEST(ReflectedPool, SetsTheRuntimeRefusesAreInvalid) {
    const std::string prefix = "The service definitions from reflection are invalid: ";
    // An import that was never collected.
    auto lonely = reflected_file("g.proto", {"nowhere.proto"});
    // Two files importing each other publicly: each name is added once, and the cycle is refused.
    auto e = reflected_file("e.proto", {"f.proto"}, {0});
    auto f = reflected_file("f.proto", {"e.proto"}, {0});
    for (const auto& files : {std::vector{lonely}, std::vector{e, f}}) {
        SCOPED_TRACE(files.front().name());
        auto pool = pool_of(files);
        ASSERT_FALSE(pool);
        EXPECT_EQ(pool.error().kind, ErrorKind::protocol);
        EXPECT_TRUE(pool.error().message.starts_with(prefix)) << pool.error().message;
        EXPECT_GT(pool.error().message.size(), prefix.size());
    }
    EXPECT_TRUE(well_known_file("google/protobuf/timestamp.proto"));
    EXPECT_FALSE(well_known_file("google/protobuf/"));
    EXPECT_FALSE(well_known_file("shop.proto"));
}

// A map field whose entry message is named after the field as written ("Rpcs_by_peerEntry", as
// descriptors made from protobuf.js definitions with their field names kept are): the runtime
// refuses such an entry, so it is renamed, with the field's type, to the name the runtime wants.
TEST(ReflectedPool, AMapEntryNamedAfterTheFieldAsWrittenIsRenamed) {
    auto a = reflected_file("a.proto", {});
    auto* m = a.add_message_type();
    m->set_name("Stats");
    auto* entry = m->add_nested_type();
    entry->set_name("Rpcs_by_peerEntry");
    entry->mutable_options()->set_map_entry(true);
    for (const auto* name : {"key", "value"}) {
        auto* f = entry->add_field();
        f->set_name(name);
        f->set_number(f->name() == "key" ? 1 : 2);
        f->set_label(pb::FieldDescriptorProto::LABEL_OPTIONAL);
        f->set_type(pb::FieldDescriptorProto::TYPE_STRING);
    }
    auto* field = m->add_field();
    field->set_name("rpcs_by_peer");
    field->set_number(1);
    field->set_label(pb::FieldDescriptorProto::LABEL_REPEATED);
    field->set_type(pb::FieldDescriptorProto::TYPE_MESSAGE);
    field->set_type_name(".t.Stats.Rpcs_by_peerEntry");
    auto pool = pool_of({a});
    ASSERT_TRUE(pool) << pool.error().message;
    const auto* stats = (*pool)->pool->FindMessageTypeByName("t.Stats");
    ASSERT_NE(stats, nullptr);
    ASSERT_TRUE(stats->field(0)->is_map());
    EXPECT_EQ(stats->field(0)->message_type()->full_name(), "t.Stats.RpcsByPeerEntry");
}

// A refused set is described by its first problem only.
TEST(ReflectedPool, ARefusedSetNamesItsFirstProblem) {
    auto a = reflected_file("a.proto", {});
    add_message(a, "A", {".t.Missing", ".t.AlsoMissing"});
    auto pool = pool_of({a});
    ASSERT_FALSE(pool);
    const auto& message = pool.error().message;
    EXPECT_TRUE(message.starts_with("The service definitions from reflection are invalid: a.proto: t.A.f1: "))
        << message;
    EXPECT_NE(message.find("Missing"), std::string::npos) << message;
    EXPECT_EQ(message.find("AlsoMissing"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

TEST_F(ProtoWorkspace, MethodLookupByTypedName) {
    auto s = load({"protos/shop.proto"}, {"protos"});
    ASSERT_TRUE(s) << s.error().message;
    struct Case {
        const char* typed;
        const char* found;  // the method path, or the error
    };
    const Case cases[] = {
        {"  //shop.Catalog/Get ", "/shop.Catalog/Get"},
        {"shop.Catalog.List", "/shop.Catalog/List"},
        {" ", "Pick a method to call (package.Service/Method)"},
        {"Get", "'Get' is not a method name (package.Service/Method)"},
        {"shop.Catalog/", "Service 'shop.Catalog' has no method ''"},
        {"shop.Catalog/get", "Service 'shop.Catalog' has no method 'get'"},
        {"shop.Item/Get", "Service 'shop.Item' is not in the proto files (reload the services, or check the name)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto m = find_grpc_method(*s, c.typed);
        EXPECT_EQ(m ? m->path() : m.error().message, c.found);
    }
}

TEST_F(ProtoWorkspace, MessagesBetweenJsonAndProtobuf) {
    auto s = load({"protos/shop.proto"}, {"protos"});
    ASSERT_TRUE(s) << s.error().message;
    auto place = find_grpc_method(*s, "shop.Orders/Place");
    ASSERT_TRUE(place);
    auto enc = check_grpc_message_size(*place,
                                       R"({"itemId":"b1","price":{"currency":"EUR","units":"12"},"kind":"KIND_BOOK",
                                       "at":"2024-01-02T03:04:05Z"})");
    ASSERT_TRUE(enc) << enc.error().message;
    // Written back with every field, 64-bit integers as strings, enums by name.
    EXPECT_EQ(enc->json, R"({
  "itemId": "b1",
  "price": {
    "currency": "EUR",
    "units": "12"
  },
  "kind": "KIND_BOOK",
  "at": "2024-01-02T03:04:05Z",
  "tags": []
})");
    auto dec = grpc_message_to_json(*place, enc->bytes);
    ASSERT_TRUE(dec.ok) << dec.text;
    EXPECT_EQ(dec.text, enc->json);
    // White space alone is the empty message, shown with its defaults.
    auto empty = check_grpc_message_size(*place, " \n");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes.empty());
    EXPECT_NE(empty->json.find("\"kind\": \"KIND_UNSPECIFIED\""), std::string::npos) << empty->json;

    struct Bad {
        const char* json;
        const char* starts;
    };
    const Bad bad[] = {
        {"{\"itemId\": }", "The message is not a valid shop.Item: "},
        {"{\"nope\": 1}", "The message is not a valid shop.Item: "},
        {"{} x", "The message is not a valid shop.Item: "},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.json);
        auto r = check_grpc_message_size(*place, b.json);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message.rfind(b.starts, 0), 0u) << r.error().message;
        EXPECT_EQ(r.error().kind, ErrorKind::invalid_request);
    }
    // A message is at most 64 MiB once encoded: its field's tag and length take 5 bytes here.
    for (const std::size_t size : {max_message_bytes, max_message_bytes + 1}) {
        SCOPED_TRACE(size);
        auto big = check_grpc_message_size(*place, "{\"itemId\":\"" + std::string(size - 5, 'x') + "\"}");
        if (size == max_message_bytes) {
            ASSERT_TRUE(big) << big.error().message;
            EXPECT_EQ(big->bytes.size(), size);
        } else {
            ASSERT_FALSE(big);
            EXPECT_EQ(big.error(), (http::EngineError{"The message is 67108865 bytes, more than the 64 MB limit",
                                                      ErrorKind::invalid_request}));
        }
    }
    // A syntax fault is placed by line and column.
    auto at = check_grpc_message_size(*place, "{\n  \"itemId\": }");
    ASSERT_FALSE(at);
    EXPECT_NE(at.error().message.find("line 2 column"), std::string::npos) << at.error().message;
    // Bytes that are not the response type fail with the runtime's text.
    auto broken = grpc_message_to_json(*place, std::string("\x0a\x05\x01", 3));
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.text.rfind("failed to decode Protobuf message: ", 0), 0u);
}

// Messages are written with their fields by field number, at every depth: nested messages,
// repeated ones, map values and the message an Any holds alike; a map keeps its entries as they
// come.
TEST_F(ProtoWorkspace, MessagesAreWrittenInFieldNumberOrder) {
    write(ws / "protos/order.proto", R"(syntax = "proto3";
package o;
import "google/protobuf/any.proto";
import "google/protobuf/timestamp.proto";
message Inner { string z = 2; string a = 1; google.protobuf.Timestamp at = 3; repeated string tags = 4; }
message Outer { google.protobuf.Any any = 6; repeated Inner many = 5; Inner one = 1; map<string, Inner> by = 3;
                string name = 2; }
service S { rpc M(Outer) returns (Outer); }
)");
    auto s = load({"protos/order.proto"}, {"protos"});
    ASSERT_TRUE(s) << s.error().message;
    auto m = find_grpc_method(*s, "o.S/M");
    ASSERT_TRUE(m) << m.error().message;
    auto enc = check_grpc_message_size(*m, R"({"many": [{"tags": ["t1", "t2"], "a": "a"}], "name": "n",
        "one": {"at": "1970-01-01T00:00:01Z", "z": "z"}, "by": {"k2": {"z": "2"}, "k1": {}},
        "any": {"@type": "type.googleapis.com/o.Inner", "tags": ["x"], "z": "q"}})");
    ASSERT_TRUE(enc) << enc.error().message;
    const auto expected = R"({
  "one": {
    "a": "",
    "z": "z",
    "at": "1970-01-01T00:00:01Z",
    "tags": []
  },
  "name": "n",
  "by": {
    "k2": {
      "a": "",
      "z": "2",
      "tags": []
    },
    "k1": {
      "a": "",
      "z": "",
      "tags": []
    }
  },
  "many": [
    {
      "a": "a",
      "z": "",
      "tags": [
        "t1",
        "t2"
      ]
    }
  ],
  "any": {
    "@type": "type.googleapis.com/o.Inner",
    "a": "",
    "z": "q",
    "tags": [
      "x"
    ]
  }
})";
    EXPECT_EQ(enc->json, expected);
    auto dec = grpc_message_to_json(*m, enc->bytes);
    ASSERT_TRUE(dec.ok) << dec.text;
    EXPECT_EQ(dec.text, expected);
}

// A message of google/protobuf's files with no JSON form of its own is written as any other.
TEST_F(ProtoWorkspace, DescriptorMessagesAreInFieldNumberOrderToo) {
    write(ws / "protos/desc.proto", R"(syntax = "proto3";
package d;
import "google/protobuf/descriptor.proto";
message Holder { google.protobuf.FieldDescriptorProto field = 1; }
service S { rpc M(Holder) returns (Holder); }
)");
    auto s = load({"protos/desc.proto"}, {"protos"});
    ASSERT_TRUE(s) << s.error().message;
    auto m = find_grpc_method(*s, "d.S/M");
    ASSERT_TRUE(m) << m.error().message;
    // Declared as name (1), number (3), label (4), type (5), type_name (6), then extendee (2).
    auto enc = check_grpc_message_size(*m, R"({"field": {"number": 3, "extendee": "e", "name": "f"}})");
    ASSERT_TRUE(enc) << enc.error().message;
    EXPECT_EQ(enc->json, R"({
  "field": {
    "name": "f",
    "extendee": "e",
    "number": 3,
    "label": "LABEL_OPTIONAL",
    "type": "TYPE_DOUBLE",
    "typeName": "",
    "defaultValue": "",
    "oneofIndex": 0,
    "jsonName": "",
    "proto3Optional": false
  }
})");
}

// The JSON reading on its own, for any message type of the schema: a message with the fields
// the text sets, or the fault with the type it was read as.
TEST_F(ProtoWorkspace, JsonTextBecomesAMessageOfAnyTypeOfTheSchema) {
    auto s = load({"protos/shop.proto"}, {"protos"});
    ASSERT_TRUE(s) << s.error().message;
    auto get = find_grpc_method(*s, "shop.Catalog/Get");
    ASSERT_TRUE(get);
    const auto* money = get->pool->pool->FindMessageTypeByName("shop.common.Money");
    ASSERT_NE(money, nullptr);
    struct Case {
        const pb::Descriptor* type;
        const char* json;
        const char* read;  // the message's fields as the runtime prints them, or the fault
    };
    const Case cases[] = {
        {money, "", ""},
        {money, " \t\r\n", ""},
        {money, R"({"currency": "EUR", "units": "12"})", "currency: \"EUR\" units: 12"},
        {money, "{\"units\": 3} \n", "units: 3"},
        {get->input(), R"({"namePrefix": "bo"})", "name_prefix: \"bo\""},
        {get->output(), R"({"item_id": "b1", "price": {"units": "1"}})", "item_id: \"b1\" price { units: 1 }"},
        {money, R"({"cents": 1})",
         "The message is not a valid shop.common.Money: shop.common.Money has no field \"cents\" at line 1 column 8"},
        {money, "{} x", "The message is not a valid shop.common.Money: "},
        {money, R"({"units": "lots"})", "The message is not a valid shop.common.Money: "},
        {get->input(), R"({"currency": "EUR"})",
         "The message is not a valid shop.Query: shop.Query has no field \"currency\" at line 1 column 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto m = grpc_message_from_json(*get->pool, c.type, c.json);
        if (std::string_view(c.read).starts_with("The message")) {
            ASSERT_FALSE(m);
            EXPECT_EQ(m.error().message.rfind(c.read, 0), 0u) << m.error().message;
            EXPECT_EQ(m.error().kind, ErrorKind::invalid_request);
            continue;
        }
        ASSERT_TRUE(m) << m.error().message;
        EXPECT_EQ((*m)->GetDescriptor(), c.type);
        EXPECT_EQ((*m)->ShortDebugString(), c.read);
    }
}

// The faults of a JSON text are placed where the text shows them; bytes that do not decode name
// the way from the outer message to the faulty field.
TEST_F(ProtoWorkspace, FaultsOfMessagesSayWhereTheyAre) {
    auto s = load({"protos/shop.proto"}, {"protos"});
    ASSERT_TRUE(s) << s.error().message;
    auto place = find_grpc_method(*s, "shop.Orders/Place");
    ASSERT_TRUE(place);
    struct Bad {
        const char* json;
        const char* error;
    };
    const Bad bad[] = {
        {"{\"nope\": 1}", "The message is not a valid shop.Item: shop.Item has no field \"nope\" at line 1 column 7"},
        {"{\n  \"price\": {\"currency\": \"EUR\",\n    \"cents\": 1}}",
         "The message is not a valid shop.Item: shop.common.Money has no field \"cents\" at line 3 column 11"},
        {"{} {}", "The message is not a valid shop.Item: trailing characters at line 1 column 4"},
        // Blank lines and blanks before the message count in the place.
        {"\n\n  {\"nope\": 1}",
         "The message is not a valid shop.Item: shop.Item has no field \"nope\" at line 3 column 9"},
        {"\n {} {}", "The message is not a valid shop.Item: trailing characters at line 2 column 5"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.json);
        auto r = check_grpc_message_size(*place, b.json);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, b.error);
    }
    // Field names as the .proto file writes them are JSON names too.
    EXPECT_TRUE(check_grpc_message_size(*place, R"({"item_id": "b1", "price": {"units": "3"}})"));

    struct Broken {
        std::string bytes;
        const char* text;
    };
    const Broken broken[] = {
        // item_id says 5 bytes, 1 follows
        {std::string("\x0a\x05\x01", 3), "failed to decode Protobuf message: Item.item_id: buffer underflow"},
        // price holds units, whose varint never ends
        {std::string("\x12\x02\x10\xff", 4),
         "failed to decode Protobuf message: Item.price: Money.units: invalid varint"},
        {std::string("\x0a\x01\xff", 3),
         "failed to decode Protobuf message: Item.item_id: invalid string value: data is not UTF-8 encoded"},
        {std::string("\x0f", 1), "failed to decode Protobuf message: Item.item_id: invalid wire type value: 7"},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.text);
        auto r = grpc_message_to_json(*place, b.bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text, b.text);
    }
}

// A JSON text of a message may nest 128 levels, whichever way its messages take them: in message
// fields, list elements, map values and Any values, and in a google.protobuf.Value's lists and
// objects. One level more is refused where it begins.
TEST_F(ProtoWorkspace, MessagesReadFromJsonNestAHundredAndTwentyEightLevels) {
    write(ws / "protos/nest.proto", R"(syntax = "proto3";
package n;
import "google/protobuf/any.proto";
import "google/protobuf/struct.proto";
import "google/protobuf/type.proto";
message Node {
  Node next = 1;
  string s = 2;
  repeated Node kids = 3;
  map<string, Node> by_name = 4;
  google.protobuf.Value value = 5;
  google.protobuf.Any any = 6;
  oneof pick { Node left = 7; string label = 8; }
  repeated google.protobuf.Value values = 9;
  map<string, google.protobuf.Value> props = 10;
  google.protobuf.Type t = 11;
}
service S { rpc Get(Node) returns (Node); }
)");
    auto s = load({"protos/nest.proto"}, {"protos"});
    ASSERT_TRUE(s) << s.error().message;
    auto get = find_grpc_method(*s, "n.S/Get");
    ASSERT_TRUE(get);
    const auto times = [](int n, std::string_view text) {
        std::string out;
        for (int i = 0; i < n; ++i) out += text;
        return out;
    };
    // `n` objects of "next" around the last one's string, as JSON and as the runtime prints it.
    const auto chain = [&](int n) { return times(n - 1, R"({"next":)") + R"({"s":"end"})" + times(n - 1, "}"); };
    const auto chain_read = [&](int n) { return times(n - 1, "next { ") + "s: \"end\"" + times(n - 1, " }"); };
    const auto lists_read = [&](int n) {
        std::string out = "list_value { }";
        for (int i = 1; i < n; ++i) out = "list_value { values { " + out + " } }";
        return out;
    };
    const auto objects_read = [&](int n) {
        std::string out = "struct_value { fields { key: \"a\" value { number_value: 1 } } }";
        for (int i = 1; i < n; ++i) out = "struct_value { fields { key: \"a\" value { " + out + " } } }";
        return out;
    };
    const std::string node_type = R"("@type":"type.googleapis.com/n.Node")";
    struct Case {
        const char* what;
        std::function<std::string(int)> json;  // a text nesting that many levels
        std::string read;                      // the message of 128 levels as the runtime prints it
    };
    const Case cases[] = {
        {"messages", chain, chain_read(128)},
        {"list elements", [&](int n) { return R"({"kids":[)" + chain(n - 2) + "]}"; },
         "kids { " + chain_read(126) + " }"},
        {"map values", [&](int n) { return R"({"byName":{"k":)" + chain(n - 2) + "}}"; },
         "by_name { key: \"k\" value { " + chain_read(126) + " } }"},
        {"Any values",
         [&](int n) {
             return R"({"any":)" + times(n - 2, "{" + node_type + R"(,"any":)") + "{" + node_type + R"(,"s":"end"})" +
                    times(n - 2, "}") + "}";
         },
         ""},
        {"Value lists", [&](int n) { return R"({"value":)" + times(n - 1, "[") + times(n - 1, "]") + "}"; },
         "value { " + lists_read(127) + " }"},
        {"Value objects", [&](int n) { return R"({"value":)" + times(n - 1, R"({"a":)") + "1" + times(n, "}"); },
         "value { " + objects_read(127) + " }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = grpc_message_from_json(*get->pool, get->input(), c.json(128));
        ASSERT_TRUE(m) << m.error().message;
        if (!c.read.empty()) {
            EXPECT_EQ((*m)->ShortDebugString(), c.read);
        } else {
            // Each Any holds the next message: 127 of them, the last one holding the string.
            const auto& pool = *get->pool;
            std::unique_ptr<pb::Message> at((*m)->New());
            at->CopyFrom(**m);
            int anys = 0;
            for (;;) {
                const auto* any_field = at->GetDescriptor()->FindFieldByName("any");
                if (!at->GetReflection()->HasField(*at, any_field)) break;
                const auto& any = at->GetReflection()->GetMessage(*at, any_field);
                const auto* fields = any.GetDescriptor();
                EXPECT_EQ(any.GetReflection()->GetString(any, fields->FindFieldByName("type_url")),
                          "type.googleapis.com/n.Node");
                std::unique_ptr<pb::Message> inner(pool.factory.GetPrototype(get->input())->New());
                ASSERT_TRUE(
                    inner->ParseFromString(any.GetReflection()->GetString(any, fields->FindFieldByName("value"))));
                at = std::move(inner);
                ++anys;
            }
            EXPECT_EQ(anys, 127);
            EXPECT_EQ(at->ShortDebugString(), "s: \"end\"");
        }
        // One level more: refused at the bracket that opens the 129th.
        const auto deeper = c.json(129);
        std::size_t at = 0;
        for (int opened = 0; at < deeper.size(); ++at)
            if ((deeper[at] == '{' || deeper[at] == '[') && ++opened == 129) break;
        auto refused = grpc_message_from_json(*get->pool, get->input(), deeper);
        ASSERT_FALSE(refused);
        EXPECT_EQ(
            refused.error().message,
            fmt::format("The message is not a valid n.Node: recursion limit exceeded at line 1 column {}", at + 1));
    }
    // Past the runtime's own depth, what stands beside the deep member is read as the runtime reads
    // it: a null list element or map value of Values holds NULL_VALUE, an Any's type URL has the
    // runtime's prefix, and an Any of a well-known type with fields of its own keeps them (here too
    // deep for the runtime, so refused, not read empty).
    const auto deep_value = [&](int n) { return times(n, R"({"a":)") + "1" + times(n, "}"); };
    auto nulls = grpc_message_from_json(
        *get->pool, get->input(),
        R"({"values":[null,)" + deep_value(110) + R"(],"props":{"n":null,"d":)" + deep_value(110) + "}}");
    ASSERT_TRUE(nulls) << nulls.error().message;
    const auto printed = (*nulls)->ShortDebugString();
    EXPECT_TRUE(printed.starts_with("values { null_value: NULL_VALUE } values { struct_value")) << printed;
    EXPECT_NE(printed.find(R"(props { key: "n" value { null_value: NULL_VALUE } })"), std::string::npos) << printed;
    for (const std::string& url : {"example.com/n.Node", "type.googleapis.com", "type.googleapis.comx/n.Node"}) {
        SCOPED_TRACE(url);
        auto shallow = grpc_message_from_json(*get->pool, get->input(), R"({"any":{"@type":")" + url + R"("}})");
        ASSERT_FALSE(shallow);
        auto deep = grpc_message_from_json(*get->pool, get->input(),
                                           R"({"any":{"@type":")" + url + R"(","next":)" + chain(110) + "}}");
        ASSERT_FALSE(deep);
        // The runtime's own words, which it puts after the field's path.
        const std::string_view prefix = "The message is not a valid n.Node: Invalid type URL, type URLs must be ";
        ASSERT_TRUE(deep.error().message.starts_with(prefix)) << deep.error().message;
        EXPECT_NE(shallow.error().message.find(deep.error().message.substr(35)), std::string::npos)
            << shallow.error().message;
    }
    // An Any of google.protobuf.Type (fields of its own) whose option nests a chain past the
    // runtime's depth: its name and its option are read, not an empty Type.
    auto own_fields = grpc_message_from_json(
        *get->pool, get->input(),
        R"({"any":{"@type":"type.googleapis.com/google.protobuf.Type","name":"t","options":[{"name":"o","value":{)" +
            node_type + R"(,"next":)" + chain(105) + "}}]}}");
    ASSERT_TRUE(own_fields) << own_fields.error().message;
    {
        const auto& any = (*own_fields)
                              ->GetReflection()
                              ->GetMessage(**own_fields, (*own_fields)->GetDescriptor()->FindFieldByName("any"));
        const auto* fields = any.GetDescriptor();
        std::unique_ptr<pb::Message> type(
            get->pool->factory.GetPrototype(get->pool->pool->FindMessageTypeByName("google.protobuf.Type"))->New());
        ASSERT_TRUE(type->ParseFromString(any.GetReflection()->GetString(any, fields->FindFieldByName("value"))));
        EXPECT_TRUE(type->ShortDebugString().starts_with(
            R"(name: "t" options { name: "o" value { type_url: "type.googleapis.com/n.Node")"))
            << type->ShortDebugString();
    }

    // A oneof takes one member also when the other nests deep.
    for (const int levels : {2, 128}) {
        SCOPED_TRACE(levels);
        auto two =
            grpc_message_from_json(*get->pool, get->input(), R"({"label":"x","left":)" + chain(levels - 1) + "}");
        ASSERT_FALSE(two);
        EXPECT_EQ(two.error().message.rfind("The message is not a valid n.Node: ", 0), 0u) << two.error().message;
        EXPECT_NE(two.error().message.find("pick"), std::string::npos) << two.error().message;
    }
}

// Where received bytes stop decoding is traced through a hundred nested messages: a fault in the
// hundred-and-first message is named with its whole path, one a level deeper only as a bad encoding.
TEST_F(ProtoWorkspace, ADecodingFaultIsTracedAHundredMessagesDeep) {
    write(ws / "protos/deep.proto", R"(syntax = "proto3";
package d;
message Node { Node next = 1; string s = 2; }
service S { rpc Get(Node) returns (Node); }
)");
    auto s = load({"protos/deep.proto"}, {"protos"});
    ASSERT_TRUE(s) << s.error().message;
    auto get = find_grpc_method(*s, "d.S/Get");
    ASSERT_TRUE(get);
    // `levels` messages of "next" around one whose string is not UTF-8.
    const auto nested = [](int levels) {
        std::string bytes("\x12\x01\xff", 3);
        for (int i = 0; i < levels; ++i) {
            std::string length;
            for (auto n = bytes.size();; n >>= 7) {
                if (n < 0x80) {
                    length += static_cast<char>(n);
                    break;
                }
                length += static_cast<char>(0x80 | (n & 0x7f));
            }
            bytes = "\x0a" + length + bytes;
        }
        return bytes;
    };
    std::string path;
    for (int i = 0; i < 100; ++i) path += "Node.next: ";
    EXPECT_EQ(grpc_message_to_json(*get, nested(100)).text,
              "failed to decode Protobuf message: " + path + "Node.s: invalid string value: data is not UTF-8 encoded");
    EXPECT_EQ(grpc_message_to_json(*get, nested(101)).text,
              "failed to decode Protobuf message: invalid d.Node encoding");
}

// Samples of request messages: every field once, in field-number order, a oneof by its first
// member, one element or entry for repeated fields and maps, the well-known types by their JSON
// forms, Any left out, a recursive type twice within itself, and no more than 1000 fields.
TEST_F(ProtoWorkspace, SamplesOfMessages) {
    std::string wide = "syntax = \"proto3\";\npackage w;\nmessage Wide {\n";
    for (int i = 1; i <= 40; ++i) wide += fmt::format("  Wide f{} = {};\n", i, i);
    wide += "}\n";
    write(ws / "protos/wide.proto", wide);
    write(ws / "protos/samples.proto", R"(syntax = "proto3";
package s;
import "google/protobuf/any.proto";
import "google/protobuf/duration.proto";
import "google/protobuf/struct.proto";
import "google/protobuf/timestamp.proto";
import "google/protobuf/wrappers.proto";
import "wide.proto";
enum Color { RED = 0; GREEN = 1; }
message Node { Node child = 1; }
message Contact { string name = 1; optional int32 age = 6; oneof reach { string email = 3; string phone = 4; } string nick = 5; }
message Ordered { string later = 9; string sooner = 2; }
message Maps { map<string, int64> counts = 1; map<int32, bool> flags = 2; map<bool, Node> nodes = 3;
               map<uint64, google.protobuf.Any> anys = 4; }
message Kinds { double d = 1; float f = 2; int32 i = 3; uint64 u = 4; sint64 s = 5; fixed32 x = 6; sfixed64 y = 7;
                bool b = 8; string t = 9; bytes by = 10; Color c = 11; repeated int64 r = 12; repeated Node rn = 13;
                repeated google.protobuf.Any many = 14; }
message Known { google.protobuf.Any any = 1; google.protobuf.Timestamp at = 2; google.protobuf.Duration took = 3;
                google.protobuf.Int64Value big = 4; google.protobuf.Struct meta = 5; google.protobuf.Value v = 6;
                google.protobuf.ListValue list = 7; google.protobuf.DoubleValue ratio = 8;
                google.protobuf.BoolValue yes = 9; google.protobuf.StringValue label = 10; }
message Holder { w.Wide wide = 1; }
service S { rpc M(Node) returns (Node); }
)");
    auto s = load({"protos/samples.proto"}, {"protos"});
    ASSERT_TRUE(s) << s.error().message;
    struct Case {
        const char* type;
        const char* sample;
    };
    const Case cases[] = {
        {"s.Node", R"({"child": {"child": {}}})"},
        {"s.Contact", R"({"name": "", "email": "", "nick": "", "age": 0})"},
        {"s.Ordered", R"({"sooner": "", "later": ""})"},
        {"s.Maps", R"({"counts": {"key": "0"}, "flags": {"0": false}, "nodes": {"false": {"child": {"child": {}}}},
                       "anys": {}})"},
        {"s.Kinds", R"({"d": 0.0, "f": 0.0, "i": 0, "u": "0", "s": "0", "x": 0, "y": "0", "b": false, "t": "",
                        "by": "", "c": "RED", "r": ["0"], "rn": [{"child": {"child": {}}}]})"},
        {"s.Known", R"({"at": "1970-01-01T00:00:00Z", "took": "0s", "big": "0", "meta": {}, "v": null, "list": [],
                        "ratio": 0.0, "yes": false, "label": ""})"},
        {"google.protobuf.Timestamp", R"("1970-01-01T00:00:00Z")"},
        {"google.protobuf.FloatValue", "0.0"},
        {"google.protobuf.Int32Value", "0"},
        {"google.protobuf.UInt32Value", "0"},
        {"google.protobuf.UInt64Value", R"("0")"},
        {"google.protobuf.BytesValue", R"("")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const auto* type = s->pool->pool->FindMessageTypeByName(c.type);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(sample_message_json(type), Json::parse(c.sample).dump(2));
    }

    // 40 fields of its own type: 1 + 40 x 41 fields without the budget, 1000 with it.
    const auto* holder = s->pool->pool->FindMessageTypeByName("s.Holder");
    ASSERT_NE(holder, nullptr);
    const auto sample = Json::parse(sample_message_json(holder));
    std::size_t fields = 0;
    auto count = [&fields](const Json& v, auto&& self) -> void {
        if (!v.is_object()) return;
        for (const auto& [k, inner] : v.items()) {
            ++fields;
            self(inner, self);
        }
    };
    count(sample, count);
    EXPECT_EQ(fields, max_sample_fields);
    EXPECT_EQ(sample["wide"]["f1"]["f1"], Json::object());
    EXPECT_FALSE(sample["wide"].contains("f40")) << "the budget ends inside the first fields";
}

}  // namespace
}  // namespace tavrel::engine::grpc
