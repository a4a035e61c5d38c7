#pragma once
// The shipped API catalogue as "catalog.list" shows it: one entry per API, with where its
// requests come from.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "core/record/record.hpp"
#include "core/record/strict.hpp"
#include "core/record/tagged.hpp"
#include "workspace/model/auth.hpp"
#include "workspace/model/request_parts.hpp"
#include "workspace/model/variable.hpp"

namespace tavrel::api::results {

enum class CatalogCategory : std::uint8_t {
    ai,
    cloud,
    dev_tools,
    monitoring,
    data,
    messaging,
    productivity,
    payments,
    commerce,
    marketing,
    identity,
    media
};
constexpr std::array<std::string_view, 12> enum_names(CatalogCategory) {
    return {"ai",           "cloud",    "devTools", "monitoring", "data",     "messaging",
            "productivity", "payments", "commerce", "marketing",  "identity", "media"};
}

// "url" is left out when empty. Read strictly (with the entry): the shipped file may hold no
// other key.
struct CatalogLicense {
    std::string name;
    std::string url;

    static constexpr std::string_view record_name = "CatalogLicense";
    static constexpr auto fields() {
        return std::tuple{rec::required("name", &CatalogLicense::name),
                          rec::field("url", &CatalogLicense::url, rec::Omit::when_default)};
    }
    bool operator==(const CatalogLicense&) const = default;
};

// A description document to fetch.
struct CatalogDownload {
    std::string url;
    std::optional<std::string> base_url;
    std::vector<std::string> groups;
    std::optional<std::string> scheme;
    std::vector<std::string> secrets;
    std::vector<workspace::Variable> variables;
    std::optional<workspace::Auth> auth;

    static constexpr std::string_view record_name = "variant CatalogSource::Download";
    static constexpr auto fields() {
        using rec::Omit;
        using D = CatalogDownload;
        return std::tuple{rec::required("url", &D::url),
                          rec::field("baseUrl", &D::base_url, Omit::when_default),
                          rec::field("groups", &D::groups, Omit::when_default),
                          rec::field("scheme", &D::scheme, Omit::when_default),
                          rec::field("secrets", &D::secrets, Omit::when_default),
                          rec::field("variables", &D::variables, Omit::when_default),
                          rec::field("auth", &D::auth, Omit::when_default)};
    }
    bool operator==(const CatalogDownload&) const = default;
};

// An API compatible with another entry's description.
struct CatalogCompatible {
    std::string of;
    std::string base_url;
    std::vector<std::string> paths;

    static constexpr std::string_view record_name = "variant CatalogSource::Compatible";
    static constexpr auto fields() {
        using C = CatalogCompatible;
        return std::tuple{rec::required("of", &C::of), rec::required("baseUrl", &C::base_url),
                          rec::required("paths", &C::paths)};
    }
    bool operator==(const CatalogCompatible&) const = default;
};

// A starter collection shipped with the program.
struct CatalogStarter {
    std::string file;
    std::vector<std::string> secrets;

    static constexpr std::string_view record_name = "variant CatalogSource::Starter";
    static constexpr auto fields() {
        return std::tuple{rec::required("file", &CatalogStarter::file),
                          rec::field("secrets", &CatalogStarter::secrets, rec::Omit::when_default)};
    }
    bool operator==(const CatalogStarter&) const = default;
};

// A GraphQL endpoint; "auth" is always written, the "inherit" auth when the entry gives none.
struct CatalogGraphql {
    std::string url;
    std::string query;
    workspace::Auth auth;
    std::vector<workspace::KeyValue> headers;
    std::vector<workspace::Variable> variables;

    static constexpr std::string_view record_name = "variant CatalogSource::Graphql";
    static constexpr auto fields() {
        using rec::Omit;
        using G = CatalogGraphql;
        return std::tuple{rec::required("url", &G::url), rec::required("query", &G::query),
                          rec::field("auth", &G::auth), rec::field("headers", &G::headers, Omit::when_default),
                          rec::field("variables", &G::variables, Omit::when_default)};
    }
    bool operator==(const CatalogGraphql&) const = default;
};

// An entry that can only be linked to, and why.
struct CatalogLink {
    std::string reason;

    static constexpr std::string_view record_name = "variant CatalogSource::Link";
    static constexpr auto fields() { return std::tuple{rec::required("reason", &CatalogLink::reason)}; }
    bool operator==(const CatalogLink&) const = default;
};

using CatalogSourceVariant =
    std::variant<CatalogDownload, CatalogCompatible, CatalogStarter, CatalogGraphql, CatalogLink>;
struct CatalogSource : CatalogSourceVariant {
    using variant_type = CatalogSourceVariant;
    using variant_type::variant_type;
    using variant_type::operator=;
    CatalogSource() : CatalogSourceVariant(CatalogLink{}) {}

    static constexpr std::string_view tag_key = "type";
    static constexpr std::string_view tagged_name = "CatalogSource";
    static constexpr std::array<std::string_view, 5> variant_names = {"download", "compatible", "starter", "graphql",
                                                                      "link"};

    bool operator==(const CatalogSource& o) const {
        return static_cast<const variant_type&>(*this) == static_cast<const variant_type&>(o);
    }
};

struct CatalogEntry {
    std::string id;
    std::string name;
    CatalogCategory category = CatalogCategory::ai;
    std::string description;
    std::string website;
    std::string auth;    // in words, for example "Bearer API key"
    std::string format;  // in words, for example "OpenAPI 3.0"
    std::optional<CatalogLicense> license;
    CatalogSource source;
    std::optional<std::string> first;  // the operation to start with

    static constexpr std::string_view record_name = "CatalogEntry";
    static constexpr auto fields() {
        using rec::Omit;
        using C = CatalogEntry;
        using License = rec::OptionalCodec<CatalogLicense, rec::StrictCodec<CatalogLicense>>;
        return std::tuple{rec::required("id", &C::id),
                          rec::required("name", &C::name),
                          rec::required("category", &C::category),
                          rec::required("description", &C::description),
                          rec::required("website", &C::website),
                          rec::required("auth", &C::auth),
                          rec::required("format", &C::format),
                          rec::field<License>("license", &C::license, Omit::when_default),
                          rec::required("source", &C::source),
                          rec::field("first", &C::first, Omit::when_default)};
    }
    bool operator==(const CatalogEntry&) const = default;
};

// One group of operations of a description, as "catalog.preview" lists it.
struct CatalogTagCount {
    std::string tag;  // empty for the operations without a tag
    std::uint32_t operations = 0;

    static constexpr std::string_view record_name = "CatalogTagCount";
    static constexpr auto fields() {
        return std::tuple{rec::field("tag", &CatalogTagCount::tag),
                          rec::field("operations", &CatalogTagCount::operations)};
    }
    bool operator==(const CatalogTagCount&) const = default;
};

// "catalog.preview": what an import of the entry would bring, and the groups chosen in advance.
struct CatalogPreview {
    std::uint32_t operations = 0;
    std::vector<CatalogTagCount> groups;
    std::vector<std::string> selected;

    static constexpr std::string_view record_name = "CatalogPreview";
    static constexpr auto fields() {
        using P = CatalogPreview;
        return std::tuple{rec::field("operations", &P::operations), rec::field("groups", &P::groups),
                          rec::field("selected", &P::selected)};
    }
    bool operator==(const CatalogPreview&) const = default;
};

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::CatalogTagCount)
TAVREL_RECORD_EXTERN(tavrel::api::results::CatalogPreview)
TAVREL_RECORD_EXTERN(tavrel::api::results::CatalogLicense)
TAVREL_RECORD_EXTERN(tavrel::api::results::CatalogDownload)
TAVREL_RECORD_EXTERN(tavrel::api::results::CatalogCompatible)
TAVREL_RECORD_EXTERN(tavrel::api::results::CatalogStarter)
TAVREL_RECORD_EXTERN(tavrel::api::results::CatalogGraphql)
TAVREL_RECORD_EXTERN(tavrel::api::results::CatalogLink)
TAVREL_RECORD_EXTERN(tavrel::api::results::CatalogSource)
TAVREL_RECORD_EXTERN(tavrel::api::results::CatalogEntry)
