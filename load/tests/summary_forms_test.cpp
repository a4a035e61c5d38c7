// The exact texts of a load run's records as callers see them: the rpc values of a run, a list
// entry and a live status, the stored run file and the JSON report. The front end, the stored
// files of earlier versions and the report readers depend on every byte: key order, left-out
// keys, null for a figure without a value, and the digits of the cpu figure.
#include <gtest/gtest.h>

#include <fstream>

#include "load/metrics/summary.hpp"
#include "load/store/run_store.hpp"
#include "load/tests/summary_fixture.hpp"
#include "load/tests/summary_texts.hpp"
#include "testsupport/temp_dir.hpp"

namespace tavrel::load {
namespace {

using namespace testing;

struct Case {
    const char* name;
    std::string actual;
    std::string_view golden;
};

TEST(LoadRecordTexts, RpcValuesKeepTheirKeysOrderNullsAndFloatForms) {
    const Case cases[] = {
        {"run", metrics::summary_value(rich_summary()).dump(), kRichValue},
        {"plain run", metrics::summary_value(plain_summary()).dump(), kPlainValue},
        {"list entry", rec::to_value(metrics::run_record_of("r-1", rich_summary())).dump(), kRichRecord},
        {"plain list entry", rec::to_value(metrics::run_record_of("r-2", plain_summary())).dump(), kPlainRecord},
        {"live status", rec::to_value(live_status()).dump(), kLiveValue},
        {"plain live status", rec::to_value(metrics::LoadLiveStatus{}).dump(), kLivePlainValue},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.golden) << c.name;
}

TEST(LoadRecordTexts, TheStoredFileAndTheReportKeepTheirBytes) {
    testsupport::TempDir dir("tavrel-load-texts");
    store::save_load_run(dir.path, "r-1", rich_summary());
    store::save_load_run(dir.path, "r-2", plain_summary());
    const Case cases[] = {
        {"stored file", slurp(dir.path / "r-1.json"), kRichStored},
        {"stored plain file", slurp(dir.path / "r-2.json"), kPlainStored},
        {"report", metrics::to_pretty_text(rich_summary()), kRichReport},
        {"plain report", metrics::to_pretty_text(plain_summary()), kPlainReport},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.golden) << c.name;

    // The stored files read back as what was stored: the run's and the list's rpc values.
    auto back = store::read_stored_run(dir.path / "r-1.json");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(metrics::summary_value(*back).dump(), kRichValue);
    auto listed = store::list_load_runs(dir.path);
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& r : listed)
        EXPECT_EQ(rec::to_value(r).dump(), r.run_id == "r-1" ? kRichRecord : kPlainRecord) << r.run_id;
}

// Floats keep their shortest round-trip digits in both texts, an exponent without a plus sign or
// a padding zero: a tiny error rate and a huge figure read as 1e-7 and 1e20.
TEST(LoadRecordTexts, FloatsInTheFileAndTheReportTakeTheirShortestDigits) {
    auto s = plain_summary();
    s.totals.error_rate = 1e-7;
    s.totals.rps = 1e20;
    s.totals.latency.max = 5;
    const auto stored = metrics::stored_run_text(metrics::run_record_of("r-1", s), s);
    const auto report = metrics::to_pretty_text(s);
    const struct {
        const char* name;
        const std::string& text;
        std::string_view want;
    } cases[] = {
        {"stored error rate", stored, R"("errorRate":1e-7,)"},
        {"stored rps", stored, R"("rps":1e20,)"},
        {"stored latency", stored, R"("max":5.0})"},
        {"report error rate", report, "\"errorRate\": 1e-7,\n"},
        {"report rps", report, "\"rps\": 1e20,\n"},
        {"report latency", report, "\"max\": 5.0\n"},
    };
    for (const auto& c : cases) EXPECT_NE(c.text.find(c.want), std::string::npos) << c.name << ": " << c.text;
    for (const auto* text : {&stored, &report}) {
        EXPECT_EQ(text->find("e-07"), std::string::npos);
        EXPECT_EQ(text->find("e+20"), std::string::npos);
    }
}

// The stored file keeps the summary's key order: the timeline before the thresholds, as the rpc
// value and the report have them. Files of earlier versions, thresholds first, read the same.
TEST(LoadRecordTexts, TheStoredSummaryFollowsTheSummaryOrderAndEarlierFilesStillRead) {
    const auto stored = metrics::stored_run_text(metrics::run_record_of("r-1", rich_summary()), rich_summary());
    const auto summary_at = stored.find(",\"summary\":");
    ASSERT_NE(summary_at, std::string::npos);
    EXPECT_LT(stored.find("\"points\":", summary_at), stored.find("\"thresholds\":", summary_at));

    testsupport::TempDir dir("tavrel-load-earlier");
    const struct {
        const char* name;
        std::string_view text;
        std::string_view value;
        std::string_view record;
    } cases[] = {
        {"earlier rich", kRichStoredEarlier, kRichValue, kRichRecord},
        {"earlier plain", kPlainStoredEarlier, kPlainValue, kPlainRecord},
        {"rich", kRichStored, kRichValue, kRichRecord},
    };
    for (const auto& c : cases) {
        const auto path = dir.path / "00000000-0000-4000-8000-000000000000.json";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        auto back = store::read_stored_run(path);
        ASSERT_TRUE(back) << c.name << ": " << back.error().message;
        EXPECT_EQ(metrics::summary_value(*back).dump(), c.value) << c.name;
        auto listed = store::list_load_runs(dir.path);
        ASSERT_EQ(listed.size(), 1u) << c.name;
        EXPECT_EQ(rec::to_value(listed[0]).dump(), c.record) << c.name;
    }
}

}  // namespace
}  // namespace tavrel::load
