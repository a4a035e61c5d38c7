// Schemas from .proto files in a temporary workspace: what is compiled, what is refused before it
// is read, how methods are looked up, and messages between JSON and protocol buffers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/grpc/message.hpp"
#include "engine/grpc/schema.hpp"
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
        {{"../outside/secret.proto"}, {}, "Could not compile the .proto files: '../outside/secret.proto' is outside the workspace"},
        {{"protos/shop.proto"}, {"../outside"}, "Could not compile the .proto files: the import path '../outside' is outside the workspace"},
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
}

TEST_F(ProtoWorkspace, CompilerErrorsCarryTheFileAndLine) {
    write(ws / "protos/broken.proto", "syntax = \"proto3\";\nmessage A { int32 x = 1 }\n");
    auto s = load({"protos/broken.proto"});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message.rfind("Could not compile the .proto files: broken.proto:2:", 0), 0u) << s.error().message;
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
    auto enc = encode_grpc_message(*place,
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
  "tags": [],
  "at": "2024-01-02T03:04:05Z"
})");
    auto dec = decode_grpc_message(*place, enc->bytes);
    ASSERT_TRUE(dec.ok) << dec.text;
    EXPECT_EQ(dec.text, enc->json);
    // White space alone is the empty message, shown with its defaults.
    auto empty = encode_grpc_message(*place, " \n");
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
        auto r = encode_grpc_message(*place, b.json);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message.rfind(b.starts, 0), 0u) << r.error().message;
        EXPECT_EQ(r.error().kind, ErrorKind::invalid_request);
    }
    // A syntax fault is placed by line and column.
    auto at = encode_grpc_message(*place, "{\n  \"itemId\": }");
    ASSERT_FALSE(at);
    EXPECT_NE(at.error().message.find("line 2 column"), std::string::npos) << at.error().message;
    // Bytes that are not the response type fail with the runtime's text.
    auto broken = decode_grpc_message(*place, std::string("\x0a\x05\x01", 3));
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.text.rfind("failed to decode Protobuf message: ", 0), 0u);
}

}  // namespace
}  // namespace tavrel::engine::grpc
