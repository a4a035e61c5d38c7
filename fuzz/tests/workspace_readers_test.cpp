#include "fuzz/model/workspace_readers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/json/text_reader.hpp"
#include "workspace/model/load_result.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/model/workspace_settings.hpp"

namespace tavrel::fuzz {

using namespace tavrel::workspace;

namespace {

// The fuzz entry over well-formed records of every kind, and over every prefix and one-byte
// change of them: no reader may crash, and no record that reads may fail its round trip.
TEST(WorkspaceFuzz, SeedsAndTheirDamagedFormsKeepTheRoundTrip) {
    const std::string seeds[] = {
        R"({"name":"dev","variables":[{"key":"a","value":"1","enabled":false,"secret":true},["b"]]})",
        R"({"version":1,"id":"w1","name":"Shop","auth":{"type":"inherit"},"headers":[{"key":"A","value":"b"}],"scripts":{"preRequest":"x"}})",
        R"({"name":"f","seq":2,"auth":{"type":"none"},"openapi":{"spec":"s","validate":false,"only":{"tags":["t"]}}})",
        R"({"name":"Smoke","targets":[{"request":"a","weight":0,"captures":[["v","header","X"]]}],"model":{"arrivalRate":null},)"
        R"("stages":[[0,1]],"thinkTimeMaxMs":0,"httpVersion":"http3","thresholds":[["p95","<",-0.0,null,false,0]],"dataFile":""})",
        R"([{"metric":"rps","op":">=","value":1e300}])",
        R"({"record":["r",1.5,2,true,false,3,null,1e-320,4,null],"summary":{"startedAt":null,"durationMs":1,)"
        R"("totals":[1,2,null,3,4,5,[null,1,2,3,4,5,6,7],[[200,1]],[["x",2]],0,1],"targets":[],)"
        R"("thresholds":[["l","p999",">",null,null,null,false]],"points":[[0,null,0,1,2,3,4,5]],"passed":true,)"
        R"("stoppedEarly":false,"peakCpuPercent":1e39,"stoppedByThreshold":"l"}})",
        R"({"<=":null})",
    };
    // The seeds themselves read, so the round trips above them are exercised.
    ASSERT_TRUE(WorkspaceMeta::from_value(*json::parse_json(seeds[1])));
    ASSERT_TRUE(FolderMeta::from_value(*json::parse_json(seeds[2])));
    ASSERT_TRUE(LoadTest::from_value(*json::parse_json(seeds[3])));
    auto run = StoredRun::from_json_text(seeds[5]);
    ASSERT_TRUE(run) << run.error().text();
    EXPECT_FALSE(run->summary.peak_cpu_percent && std::isfinite(*run->summary.peak_cpu_percent));

    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed);
        for (std::size_t cut = 0; cut <= seed.size(); ++cut) {
            std::string variants[] = {seed.substr(0, cut), seed};
            if (cut < seed.size()) variants[1][cut] = static_cast<char>(variants[1][cut] ^ 0x05);
            for (const auto& text : variants) {
                auto value = json::parse_json(text);
                fuzz_workspace_readers(value ? *value : Json(), text);
            }
        }
        auto value = json::parse_json(seed);
        ASSERT_TRUE(value) << value.error().text();
        // Inner parts of the seeds too (lists, sections, single records).
        for (const auto& [key, inner] : value->items()) fuzz_workspace_readers(inner, inner.dump());
    }
}

}  // namespace
}  // namespace tavrel::fuzz
