// The gRPC schema cache of an application object: its 64-entry bound (any store into a full cache
// empties it first; below that a known key replaces its entry), and the file stamps that decide
// whether a compiled schema is still answered, on real files in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "api/api.hpp"
#include "api/events.hpp"
#include "api/grpc/schema_cache.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/secrets.hpp"

namespace tavrel::api::grpc {
namespace {

namespace fs = std::filesystem;
namespace eg = engine::grpc;

eg::GrpcSchema schema_named(std::string source) {
    eg::GrpcSchema s;
    s.source = std::move(source);
    s.services = {"pkg.Service"};
    return s;
}

std::string key_of(int i) { return "reflection\nhttp://127.0.0.1:" + std::to_string(50000 + i); }

TEST(GrpcSchemaCache, HoldsSixtyFourSchemasAndEmptiesItselfForTheSixtyFifthKey) {
    GrpcSchemaCache cache;
    for (int i = 0; i < 64; ++i) cache.insert(key_of(i), schema_named(std::to_string(i)), {});
    ASSERT_EQ(cache.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        auto found = cache.find(key_of(i));
        ASSERT_TRUE(found) << i;
        EXPECT_EQ(found->source, std::to_string(i));
    }
    // The 65th key empties the cache before it is stored.
    cache.insert(key_of(64), schema_named("64"), {});
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_FALSE(cache.find(key_of(0)));
    EXPECT_EQ(cache.find(key_of(64))->source, "64");
}

TEST(GrpcSchemaCache, AKnownKeyReplacesItsEntryAndEmptiesTheCacheOnlyWhenItIsFull) {
    GrpcSchemaCache cache;
    // Below 64 entries a known key replaces its entry and keeps the others.
    for (int i = 0; i < 63; ++i) cache.insert(key_of(i), schema_named(std::to_string(i)), {});
    cache.insert(key_of(7), schema_named("again"), {});
    EXPECT_EQ(cache.size(), 63u);
    EXPECT_EQ(cache.find(key_of(7))->source, "again");
    EXPECT_TRUE(cache.find(key_of(0)));
    // At 64 entries every store empties the cache first, a known key's too.
    cache.insert(key_of(63), schema_named("63"), {});
    ASSERT_EQ(cache.size(), 64u);
    cache.insert(key_of(7), schema_named("once more"), {});
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_FALSE(cache.find(key_of(0)));
    EXPECT_EQ(cache.find(key_of(7))->source, "once more");
}

TEST(GrpcSchemaCache, ACompiledSchemaIsAnsweredWhileItsFilesKeepTheirTimeAndSize) {
    testsupport::TempDir t;
    const auto proto = (t.path / "a.proto").string();
    const auto write = [&](std::string_view text) { std::ofstream(proto, std::ios::trunc) << text; };
    const auto missing = (t.path / "missing.proto").string();
    const auto fixed_time = fs::file_time_type(std::chrono::seconds(1'700'000'000));

    struct Case {
        const char* name;
        std::function<void()> after_stamp;  // what happens to the files once the schema is stored
        std::string stamped;                // the file the schema read
        bool answered;
    };
    const Case cases[] = {
        {"nothing touched", [] {}, proto, true},
        {"a byte more, same time",
         [&] {
             write("syntax = \"proto3\";\n");
             fs::last_write_time(proto, fixed_time);
         },
         proto, false},
        {"same size, another time", [&] { fs::last_write_time(proto, fixed_time + std::chrono::seconds(1)); }, proto,
         false},
        {"deleted", [&] { fs::remove(proto); }, proto, false},
        // Stamped while its metadata could not be read: it matches while that stays so.
        {"unknown time, still unknown", [] {}, missing, true},
        {"unknown time, now readable", [&] { std::ofstream(missing) << "x"; }, missing, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(missing);
        write("syntax = \"proto3\";");
        fs::last_write_time(proto, fixed_time);
        GrpcSchemaCache cache;
        cache.insert("files", schema_named("proto files"), {ProtoFileStamp::of(c.stamped)});
        c.after_stamp();
        EXPECT_EQ(cache.find("files").has_value(), c.answered);
    }
}

TEST(GrpcSchemaCache, EachApplicationObjectHasItsOwnEmptyAtStart) {
    testsupport::TempDir t;
    const auto make = [&](std::string_view name) {
        const auto data = t.path / name;
        return Api::create(data, std::make_shared<HeadlessSink>(),
                           ApiOptions{workspace::file_key_source(data / "secrets.key")});
    };
    auto first = make("one");
    auto second = make("two");
    first->grpc_schema_cache().insert("reflection\nhttp://127.0.0.1:1", schema_named("reflection v1"), {});
    EXPECT_EQ(first->grpc_schema_cache().size(), 1u);
    EXPECT_EQ(second->grpc_schema_cache().size(), 0u);
}

}  // namespace
}  // namespace tavrel::api::grpc
