// The rpc's own records name themselves in reading errors as the workspace's do ("expected struct
// SendParams"): the records of the catalogue, the course and a few parameter records that the
// parameter tests never give a wrong shape.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "api/params/academy.hpp"
#include "api/params/imports.hpp"
#include "api/params/runner.hpp"
#include "api/params/scenario.hpp"
#include "api/params/tools.hpp"
#include "api/results/catalog.hpp"
#include "core/record/record.hpp"

namespace tavrel::api {
namespace {

using Check = void (*)(std::string_view expected);

// The reader of JSON values and the tracked reader of T fail on the number 3 naming `expected`.
template <class T>
void readers_name(std::string_view expected) {
    const std::string want = "invalid type: integer `3`, expected " + std::string(expected);
    auto value = rec::from_value<T>(Json(3));
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message, want) << "JSON value";
    rec::Warnings warnings;
    auto tracked = rec::from_value_tracked<T>(Json(3), warnings);
    ASSERT_FALSE(tracked);
    EXPECT_EQ(tracked.error().message, want) << "tracked";
}

struct NameRow {
    std::string_view expected;
    Check check;
};

#define ROW(T, text) \
    NameRow { text, &readers_name<T> }

TEST(RpcRecordNames, EachRecordIsNamedAsItsRowSays) {
    using namespace results;
    using namespace params;
    const NameRow rows[] = {
        ROW(CatalogEntry, "struct CatalogEntry"),
        ROW(CatalogLicense, "struct CatalogLicense"),
        ROW(CatalogDownload, "struct variant CatalogSource::Download"),
        ROW(CatalogCompatible, "struct variant CatalogSource::Compatible"),
        ROW(CatalogStarter, "struct variant CatalogSource::Starter"),
        ROW(CatalogGraphql, "struct variant CatalogSource::Graphql"),
        ROW(CatalogLink, "struct variant CatalogSource::Link"),
        ROW(CatalogImportParams, "struct CatalogImportParams"),
        ROW(CertDecodeParams, "struct CertDecodeParams"),
        ROW(ScenarioIdParam, "struct IdParam"),
        ROW(RunnerStopParams, "struct RunIdParam"),
        ROW(StepParam, "struct StepParam"),
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        row.check(row.expected);
    }
}

}  // namespace
}  // namespace tavrel::api
