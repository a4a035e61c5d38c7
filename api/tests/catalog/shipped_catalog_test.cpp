// The shipped API catalogue: its shape, counts and order as the program reads it, the invariant
// that it holds no credential, the four starter descriptions, and the reader's strictness.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "api/catalog/commands.hpp"
#include "api/catalog/shipped.hpp"
#include "api/tests/method_fixture.hpp"
#include "core/text/case.hpp"
#include "formats/openapi/import.hpp"

namespace tavrel::api {
namespace {

using namespace results;
using catalog::shipped_catalog;

std::string text_of(const Json& v) { return v.dump(); }

std::string source_type(const CatalogEntry& e) { return std::string(CatalogSource::variant_names[e.source.index()]); }

TEST(ShippedCatalog, HoldsTheEntriesInCategoryAndNameOrder) {
    const auto& list = shipped_catalog();
    ASSERT_EQ(list.size(), 173u);
    EXPECT_EQ(list.front().id, "aws-bedrock");
    EXPECT_EQ(list.back().id, "youtube");
    for (std::size_t i = 1; i < list.size(); ++i) {
        const auto& a = list[i - 1];
        const auto& b = list[i];
        ASSERT_LE(a.category, b.category) << b.id;
        if (a.category == b.category)
            EXPECT_LT(text::ascii_lower(a.name), text::ascii_lower(b.name)) << a.id << " before " << b.id;
    }
    auto index = [&](std::string_view id) {
        return std::find_if(list.begin(), list.end(), [&](const CatalogEntry& e) { return e.id == id; }) - list.begin();
    };
    EXPECT_EQ(index("deepseek"), index("deepgram") + 1);
    EXPECT_EQ(index("fal"), index("elevenlabs") + 1);
    EXPECT_EQ(index("fireworks"), index("fal") + 1);
    EXPECT_EQ(index("monday"), index("miro") + 1);
    // The same list for every caller, from any thread.
    const std::vector<CatalogEntry>* seen = nullptr;
    std::thread t([&] { seen = &shipped_catalog(); });
    t.join();
    EXPECT_EQ(seen, &list);
}

TEST(ShippedCatalog, CountsBySourceFormatAndLicence) {
    // category -> download, compatible, starter, graphql, link
    const std::map<std::string, std::array<int, 5>> expected = {
        {"ai", {25, 7, 1, 0, 3}},           {"cloud", {42, 0, 0, 1, 1}},   {"devTools", {7, 0, 0, 3, 1}},
        {"monitoring", {5, 0, 0, 1, 0}},    {"data", {7, 0, 1, 0, 3}},     {"messaging", {10, 0, 1, 0, 1}},
        {"productivity", {17, 0, 1, 1, 4}}, {"payments", {8, 0, 0, 1, 1}}, {"commerce", {1, 0, 0, 1, 1}},
        {"marketing", {3, 0, 0, 0, 4}},     {"identity", {2, 0, 0, 0, 1}}, {"media", {3, 0, 0, 1, 3}}};
    std::map<std::string, std::array<int, 5>> got;
    std::map<std::string, int> formats, licences;
    std::map<std::string, int> download_keys;
    int licence_urls = 0;
    std::set<std::string> ids;
    for (const auto& e : shipped_catalog()) {
        EXPECT_TRUE(ids.insert(e.id).second) << "repeated id " << e.id;
        EXPECT_FALSE(e.id.empty() || e.id.front() == '-' || e.id.back() == '-' ||
                     e.id.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string::npos)
            << e.id;
        ++got[std::string(rec::enum_name(e.category))][e.source.index()];
        ++formats[source_type(e) + ": " + e.format];
        const bool download = std::holds_alternative<CatalogDownload>(e.source);
        EXPECT_EQ(e.license.has_value(), download) << e.id;
        if (e.license) {
            ++licences[e.license->name];
            licence_urls += e.license->url.empty() ? 0 : 1;
        }
        const bool has_first = download || std::holds_alternative<CatalogCompatible>(e.source) ||
                               std::holds_alternative<CatalogStarter>(e.source);
        EXPECT_EQ(e.first.has_value(), has_first) << e.id;
        if (const auto* d = std::get_if<CatalogDownload>(&e.source)) {
            download_keys["scheme"] += d->scheme ? 1 : 0;
            download_keys["variables"] += d->variables.empty() ? 0 : 1;
            download_keys["baseUrl"] += d->base_url ? 1 : 0;
            download_keys["auth"] += d->auth ? 1 : 0;
            download_keys["groups"] += d->groups.empty() ? 0 : 1;
            download_keys["secrets"] += d->secrets.empty() ? 0 : 1;
        }
        if (const auto* c = std::get_if<CatalogCompatible>(&e.source)) EXPECT_EQ(c->of, "openai") << e.id;
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(formats, (std::map<std::string, int>{{"download: OpenAPI 3.0", 44},
                                                   {"download: OpenAPI 3.1", 29},
                                                   {"download: OpenAPI 3.2", 2},
                                                   {"download: Swagger 2.0", 6},
                                                   {"download: AWS Smithy", 30},
                                                   {"download: Google Discovery", 18},
                                                   {"download: Postman collection", 1},
                                                   {"compatible: OpenAI-compatible", 7},
                                                   {"starter: Written for Tavrel", 4},
                                                   {"graphql: GraphQL", 9},
                                                   {"link: Not published", 11},
                                                   {"link: OpenAPI 3.0", 9},
                                                   {"link: Postman collection", 1},
                                                   {"link: JSON Hyper-Schema", 1},
                                                   {"link: Stone", 1}}));
    EXPECT_EQ(licences, (std::map<std::string, int>{{"Apache-2.0", 51},
                                                    {"Not stated", 44},
                                                    {"MIT", 27},
                                                    {"BSD-3-Clause", 2},
                                                    {"CC-BY-4.0", 1},
                                                    {"CC-BY-SA-4.0", 1},
                                                    {"MPL-2.0", 1},
                                                    {"AGPL-3.0", 1},
                                                    {"FSL-1.1-Apache-2.0", 1},
                                                    {"CC0-1.0", 1}}));
    EXPECT_EQ(licence_urls, 86);
    EXPECT_EQ(download_keys,
              (std::map<std::string, int>{
                  {"scheme", 33}, {"variables", 18}, {"baseUrl", 16}, {"auth", 10}, {"groups", 9}, {"secrets", 0}}));
}

// Of the GraphQL sources only Braintree's sends a header of its own: the API version it asks for.
TEST(ShippedCatalog, OnlyBraintreeAddsAGraphqlHeader) {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> with_headers;
    for (const auto& e : shipped_catalog())
        if (const auto* g = std::get_if<CatalogGraphql>(&e.source))
            for (const auto& h : g->headers) with_headers[e.id].emplace_back(h.key, h.value);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(with_headers, (std::map<std::string, Headers>{{"braintree", {{"Braintree-Version", "2019-01-01"}}}}));
}

// Every credential field of an auth names a variable that the entry lists with an empty value.
TEST(ShippedCatalog, HoldsNoCredential) {
    auto placeholders = [](const std::string& s) {
        std::vector<std::string> out;
        for (auto at = s.find("{{"); at != std::string::npos; at = s.find("{{", at + 2)) {
            auto end = s.find("}}", at);
            if (end == std::string::npos) break;
            out.push_back(s.substr(at + 2, end - at - 2));
        }
        return out;
    };
    for (const auto& e : shipped_catalog()) {
        const workspace::Auth* auth = nullptr;
        const std::vector<workspace::Variable>* vars = nullptr;
        if (const auto* d = std::get_if<CatalogDownload>(&e.source)) {
            if (d->auth) auth = &*d->auth;
            vars = &d->variables;
        } else if (const auto* g = std::get_if<CatalogGraphql>(&e.source)) {
            auth = &g->auth;
            vars = &g->variables;
            EXPECT_FALSE(g->variables.empty()) << e.id;
        }
        if (!auth) continue;
        std::vector<std::string> credentials;
        if (const auto* b = std::get_if<workspace::BearerAuth>(auth)) credentials = {b->token};
        else if (const auto* b = std::get_if<workspace::BasicAuth>(auth)) credentials = {b->username, b->password};
        else if (const auto* k = std::get_if<workspace::ApiKeyAuth>(auth)) credentials = {k->value};
        else ADD_FAILURE() << e.id << " uses an auth the catalogue does not use";
        for (const auto& c : credentials) {
            auto names = placeholders(c);
            ASSERT_EQ(names.size(), 1u) << e.id << ": " << c;
            auto v = std::find_if(vars->begin(), vars->end(),
                                  [&](const workspace::Variable& x) { return x.key == names[0]; });
            ASSERT_NE(v, vars->end()) << e.id << " does not list " << names[0];
            EXPECT_EQ(v->value, "") << e.id << ": " << names[0];
        }
    }
}

TEST(ShippedCatalog, StarterDescriptionsImportWithTheirTagsAndOperations) {
    struct Row {
        std::string_view file;
        std::uint32_t operations;
        std::vector<std::string> tags;
    };
    const std::vector<Row> rows = {
        {"airtable.yaml", 10, {"Bases", "Records"}},
        {"anthropic.yaml", 15, {"Messages", "Models", "Message batches", "Files"}},
        {"openweathermap.yaml", 5, {"Weather", "Geocoding"}},
        {"telegram.yaml", 12, {"Getting updates", "Messages", "Chats"}},
    };
    const auto docs = catalog::starter_documents();
    ASSERT_EQ(docs.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(docs[i].file, rows[i].file);
        EXPECT_GE(docs[i].text.size(), 4000u);
        EXPECT_LE(docs[i].text.size(), 12288u);
        auto doc = formats::openapi::parse_api_document(docs[i].text);
        ASSERT_TRUE(doc) << docs[i].file << ": " << doc.error();
        EXPECT_EQ((*doc)["openapi"], "3.0.3");
        auto listing = formats::openapi::list_openapi_tags(*doc);
        EXPECT_EQ(listing.total, rows[i].operations) << docs[i].file;
        std::vector<std::string> tags;
        for (const auto& t : listing.tags) tags.push_back(t.name);
        EXPECT_EQ(tags, rows[i].tags) << docs[i].file;
        auto imported = formats::openapi::import_openapi(*doc, {});
        ASSERT_TRUE(imported) << imported.error();
        EXPECT_EQ(formats::openapi::count_catalog_requests(imported->items), rows[i].operations);
    }
    // Every starter entry names a built-in file.
    for (const auto& e : shipped_catalog())
        if (const auto* s = std::get_if<CatalogStarter>(&e.source))
            EXPECT_TRUE(catalog::starter_description(s->file)) << e.id;
    EXPECT_EQ(catalog::starter_description("Telegram.yaml").error().message,
              "No starter \"Telegram.yaml\" in the catalog");
}

constexpr std::string_view good_entry = R"(- id: one
  name: One
  category: devTools
  description: An API.
  website: https://one.test/docs
  auth: Bearer token
  format: OpenAPI 3.0
  license:
    name: MIT
  source:
    type: download
    url: https://one.test/openapi.json
  first: GET /x
)";

std::string reading(std::string_view text) {
    auto r = catalog::read_catalog_text(text);
    return r ? "ok" : r.error().message;
}

TEST(CatalogReader, RefusesWhatTheFileMayNotHold) {
    EXPECT_EQ(reading(good_entry), "ok");
    struct Case {
        std::string from, to, error;  // `error`: a part of the message
    };
    const std::vector<Case> cases = {
        {"  first: GET /x\n", "  first: GET /x\n  tags: [a]\n", "unknown field `tags`"},
        {"    name: MIT\n", "    name: MIT\n    spdx: MIT\n", "unknown field `spdx`"},
        {"  name: One\n", "", "missing field `name`"},
        {"  name: One\n  category: devTools\n", "", "missing field `name`"},  // the first missing in order
        {"category: devTools", "category: tools", "unknown variant `tools`"},
        {"type: download", "type: mirror", "unknown variant `mirror`"},
        {"    url: https://one.test/openapi.json\n", "", "missing field `url`"},
        {"  first: GET /x\n", "  first: GET /x\n  id: two\n", "duplicate field `id`"},
        {"  description: An API.", "  description: [An, API]", "invalid type"},
    };
    for (const auto& c : cases) {
        std::string text(good_entry);
        const auto at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        EXPECT_NE(reading(text).find(c.error), std::string::npos) << c.to << " gave: " << reading(text);
    }
}

TEST(CatalogReader, SourcesIgnoreKeysOfOtherVariantsAndKeepTheirDefaults) {
    std::string text(good_entry);
    text.replace(text.find("    type: download\n"), 19, "    type: graphql\n    query: \"{ me }\"\n    paths: [/a]\n");
    auto r = catalog::read_catalog_text(text);
    ASSERT_TRUE(r) << r.error().message;
    const auto& g = std::get<CatalogGraphql>((*r)[0].source);
    EXPECT_TRUE(std::holds_alternative<workspace::InheritAuth>(g.auth));
    EXPECT_EQ(text_of(rec::to_value((*r)[0].source)),
              R"({"type":"graphql","url":"https://one.test/openapi.json","query":"{ me }","auth":{"type":"inherit"}})");

    std::string compatible(good_entry);
    compatible.replace(compatible.find("    type: download\n"), 19,
                       "    type: compatible\n    of: openai\n    paths: [/models]\n");
    EXPECT_NE(reading(compatible).find("missing field `baseUrl`"), std::string::npos) << reading(compatible);

    std::string nulls(good_entry);
    nulls.replace(nulls.find("  first: GET /x\n"), 16, "  first: ~\n");
    auto n = catalog::read_catalog_text(nulls);
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_FALSE((*n)[0].first);
    EXPECT_EQ(text_of(rec::to_value((*n)[0])),
              R"({"id":"one","name":"One","category":"devTools","description":"An API.",)"
              R"("website":"https://one.test/docs","auth":"Bearer token","format":"OpenAPI 3.0",)"
              R"("license":{"name":"MIT"},"source":{"type":"download","url":"https://one.test/openapi.json"}})");
}

TEST(CatalogList, AnswersEveryEntryInOrderTwice) {
    methods_testing::Fixture f;
    Json first = f.ok("catalog.list");
    ASSERT_EQ(first.size(), 173u);
    EXPECT_EQ(first[0]["id"], "aws-bedrock");
    EXPECT_EQ(first, f.ok("catalog.list"));
    const Json& telegram =
        *std::find_if(first.begin(), first.end(), [](const Json& e) { return e["id"] == "telegram"; });
    EXPECT_EQ(text_of(telegram["source"]), R"({"type":"starter","file":"telegram.yaml","secrets":["botToken"]})");
    EXPECT_EQ(telegram["first"], "GET /bot{botToken}/getMe");
    EXPECT_FALSE(telegram.contains("license"));
}

}  // namespace
}  // namespace tavrel::api
