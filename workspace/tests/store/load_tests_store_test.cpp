#include "workspace/store/load_tests_store.hpp"

#include <gtest/gtest.h>

#include "workspace/tests/store/store_fixture.hpp"

namespace tavrel::workspace {
namespace {

using testing::StoreFixture;

LoadTest load_test(std::string name) {
    LoadTest t;
    t.name = std::move(name);
    return t;
}

TEST(LoadTestsStore, FileFormAndListingRow) {
    StoreFixture f;
    EXPECT_EQ(f.ws.create_load_test(load_test("Soak")).value(), "Soak");
    EXPECT_EQ(f.read("loadtests/Soak.yaml"), "name: Soak\nseq: 0\ntargets: []\nmodel: virtualUsers\nstages: []\n");

    auto t = load_test("Soak");
    t.targets = {{"a.yaml", 1, true, {}}, {"b.yaml", 3, true, {}}, {"c.yaml", 1, false, {}}};
    t.stages = {{30, 10}, {60, 20}};
    t.max_in_flight = 999;
    t.thresholds.push_back(Threshold{});
    t.thresholds.back().value = 250;
    f.ws.save_load_test("Soak", t).value();
    const auto text = f.read("loadtests/Soak.yaml");
    EXPECT_NE(text.find("- request: a.yaml\n"), std::string::npos);
    EXPECT_NE(text.find("enabled: false"), std::string::npos);
    EXPECT_NE(text.find("maxInFlight: 999"), std::string::npos);

    f.write("loadtests/broken.yaml", "name: [\n");
    const auto rows = f.ws.list_load_tests();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].to_json().dump(),
              R"({"id":"Soak","name":"Soak","model":"virtualUsers","targets":2,"durationSecs":90,"seq":0})");
    EXPECT_EQ(rows[1].seq, unreadable_item_seq);
    EXPECT_EQ(rows[1].name, "broken");
    EXPECT_TRUE(rows[1].error.has_value());
}

TEST(LoadTestsStore, RewriteInPlaceSaveDuplicateReorderTrash) {
    StoreFixture f;
    f.ws.create_load_test(load_test("Soak")).value();
    // Rewriting in place never moves the file, whatever the name says.
    ASSERT_TRUE(f.ws.write_load_test_file("Soak", load_test("Spike")).has_value());
    EXPECT_EQ(f.ws.read_load_test("Soak").value().name, "Spike");
    EXPECT_EQ(f.ws.save_load_test("Soak", load_test("Spike")).value(), "Spike");
    EXPECT_EQ(f.ws.write_load_test_file("Soak", load_test("x")).error().message, "Load test 'Soak' not found");
    // The shared first half of both: the file's path, the content written, the name kept.
    EXPECT_EQ(write_existing_load_test(f.ws, "Spike", load_test("Other")).value(), f.ws.root / "loadtests/Spike.yaml");
    EXPECT_EQ(f.ws.read_load_test("Spike").value().name, "Other");
    EXPECT_EQ(write_existing_load_test(f.ws, "Spike", load_test(" ")).error().message, "Name cannot be empty");
    EXPECT_EQ(write_existing_load_test(f.ws, "Soak", load_test("x")).error().message, "Load test 'Soak' not found");
    f.ws.save_load_test("Spike", load_test("Spike")).value();

    auto copy = f.ws.read_load_test(f.ws.duplicate_load_test("Spike").value()).value();
    EXPECT_EQ(copy.name, "Spike copy");
    EXPECT_EQ(copy.seq, 1u);
    f.ws.reorder_load_tests({"Spike copy", "Spike"}).value();
    EXPECT_EQ(f.ws.list_load_tests().front().id, "Spike copy");

    EXPECT_EQ(f.ws.read_load_test("../x").error().message, "Invalid load test id '../x'");
    ASSERT_TRUE(f.ws.trash_load_test("Spike").has_value());
    EXPECT_TRUE(StoreFixture::in_trash("Spike.yaml"));
    EXPECT_EQ(f.ws.trash_load_test("Spike").error().message, "Load test 'Spike' not found");
}

}  // namespace
}  // namespace tavrel::workspace
