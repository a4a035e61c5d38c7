// search_catalog: the shipped API catalog ("catalog.list" through the gate) filtered by words and
// a category, in catalog order. It needs no workspace, asks nothing and contacts no host.
#include <fmt/format.h>

#include "api/agents/tools/catalog_search_tool.hpp"

#include "api/agents/catalog_lookups.hpp"
#include "api/agents/tools/arg_records.hpp"
#include "api/agents/text_forms.hpp"
#include "api/agents/tools/bodies.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/results/catalog.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::agents::tools {

namespace {

using SearchArgs = args::SearchCatalog;

// Words split at runs of Unicode white space, each lower-cased.
std::vector<std::string> query_words(std::string_view q) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < q.size()) {
        if (auto n = text::space_at(q, i)) {
            i += n;
            continue;
        }
        std::size_t end = i;
        while (end < q.size() && text::space_at(q, end) == 0) ++end;
        out.push_back(lower_unicode(q.substr(i, end - i)));
        i = end;
    }
    return out;
}

std::string_view category_text(results::CatalogCategory c) { return rec::enum_name(c); }

// An API of the catalog as search_catalog lists it; "why" says why a linked one cannot be imported.
struct FoundApi {
    std::string id;
    std::string name;
    results::CatalogCategory category = results::CatalogCategory::ai;
    std::string description;
    std::string auth;
    std::string format;
    std::string docs;
    bool importable = false;
    std::optional<std::string> license;
    std::optional<std::string> why;

    static constexpr std::string_view record_name = "found API";
    static constexpr auto fields() {
        using R = FoundApi;
        constexpr auto o = rec::Omit::when_default;
        return std::tuple{rec::field("id", &R::id),
                          rec::field("name", &R::name),
                          rec::field("category", &R::category),
                          rec::field("description", &R::description),
                          rec::field("auth", &R::auth),
                          rec::field("format", &R::format),
                          rec::field("docs", &R::docs),
                          rec::field("importable", &R::importable),
                          rec::field("license", &R::license, o),
                          rec::field("why", &R::why, o)};
    }
    bool operator==(const FoundApi&) const = default;
};

FoundApi found_api(const results::CatalogEntry& e) {
    const auto* link = std::get_if<results::CatalogLink>(&e.source);
    FoundApi item{e.id, e.name, e.category, e.description, e.auth, e.format, e.website, link == nullptr};
    if (e.license) item.license = e.license->name;
    if (link) item.why = link->reason;  // every link says why, even with no reason given
    return item;
}

struct SearchCatalogResult {
    std::vector<FoundApi> apis;

    static constexpr std::string_view record_name = "search_catalog result";
    static constexpr auto fields() { return std::tuple{rec::field("apis", &SearchCatalogResult::apis)}; }
    bool operator==(const SearchCatalogResult&) const = default;
};

}  // namespace

Json catalog_entry_for_agent(const results::CatalogEntry& entry) { return rec::to_value(found_api(entry)); }

core::Task<ToolOutcome> search_catalog_tool(std::shared_ptr<session::Core> api, ToolCall call) {
    auto args = read_tool_args<SearchArgs>(std::move(call.arguments), "search_catalog");
    if (!args) co_return std::unexpected(std::move(args.error()));
    auto listing = catalog_entries(api, call);
    auto catalog = co_await std::move(listing);
    if (!catalog) co_return std::unexpected(std::move(catalog.error()));
    const auto words = query_words(args->query.value_or(""));
    SearchCatalogResult found;
    for (const auto& e : *catalog) {
        const auto category = category_text(e.category);
        if (args->category && !text::iequals(category, *args->category)) continue;
        const auto haystack = lower_unicode(fmt::format("{} {} {} {}", e.id, e.name, e.description, category));
        bool all = true;
        for (const auto& w : words)
            if (haystack.find(w) == std::string::npos) {
                all = false;
                break;
            }
        if (!all) continue;
        found.apis.push_back(found_api(e));
    }
    const auto n = found.apis.size();
    co_return ToolOutput{fmt::format("Found {} API{}", n, n == 1 ? "" : "s"), rec::to_value(found), std::nullopt};
}
}  // namespace tavrel::api::agents::tools
