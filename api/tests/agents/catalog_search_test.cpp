// What search_catalog lists of one catalog entry.
#include <gtest/gtest.h>

#include "api/agents/tools/catalog_search_tool.hpp"

namespace tavrel::api::agents::tools {
namespace catalog_search_tests {

TEST(CatalogEntryForAgent, WhyForEveryLinkAndNoneForAnImportableEntry) {
    results::CatalogEntry e;
    e.id = "acme";
    e.name = "Acme";
    e.category = results::CatalogCategory::ai;
    e.description = "Things";
    e.website = "https://acme.test/docs";
    e.auth = "API key";
    e.format = "OpenAPI 3.0";
    struct Case {
        results::CatalogSource source;
        bool importable;
        std::optional<std::string> why;
    };
    const Case cases[] = {
        {results::CatalogLink{"No public spec."}, false, "No public spec."},
        {results::CatalogLink{""}, false, ""},
        {results::CatalogStarter{"acme.yaml", {}}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        e.source = c.source;
        const auto got = catalog_entry_for_agent(e);
        SCOPED_TRACE(got.dump());
        Json want{{"id", "acme"},      {"name", "Acme"},          {"category", "ai"},  {"description", "Things"},
                  {"auth", "API key"}, {"format", "OpenAPI 3.0"}, {"docs", e.website}, {"importable", c.importable}};
        if (c.why) want["why"] = *c.why;
        EXPECT_EQ(got, want);
    }
}

}  // namespace catalog_search_tests
}  // namespace tavrel::api::agents::tools
