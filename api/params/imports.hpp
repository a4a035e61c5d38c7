#pragma once
// Parameters of "import.url", "import.file", "import.update" (and its preview) and the catalogue
// methods. Read with `read_params<T>`.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"

namespace tavrel::engine::http {
class HostApproval;
}

namespace tavrel::api::params {

struct ImportUrlParams {
    std::string url;
    std::string parent;
    std::optional<std::string> base_url;

    static constexpr std::string_view record_name = "ImportUrlParams";
    static constexpr std::size_t positional_min_elements = 3;  // "baseUrl" stands, null or not
    static constexpr auto fields() {
        using P = ImportUrlParams;
        return std::tuple{rec::required("url", &P::url), rec::field("parent", &P::parent),
                          rec::field("baseUrl", &P::base_url)};
    }
};

struct ImportFileParams {
    std::optional<std::string> path;
    std::optional<std::string> text;
    std::string parent;
    std::optional<std::string> base_url;

    static constexpr std::string_view record_name = "ImportFileParams";
    static constexpr std::size_t positional_min_elements = 4;  // "path", "text", "baseUrl" stand
    static constexpr auto fields() {
        using P = ImportFileParams;
        return std::tuple{rec::field("path", &P::path), rec::field("text", &P::text), rec::field("parent", &P::parent),
                          rec::field("baseUrl", &P::base_url)};
    }
};

// "import.update" and "import.updatePreview": the linked folder and the new version of its
// document, given as text, as a file or as a URL (the command wants exactly one).
struct SpecUpdateParams {
    std::string folder;
    std::optional<std::string> text;
    std::optional<std::string> path;
    std::optional<std::string> url;
    // Set only for an AI agent's work, never read from JSON: the URL's hosts go to `host_hook`,
    // and `path` is the file the user approved, opened once without following links.
    std::shared_ptr<const engine::http::HostApproval> host_hook;
    bool approved_file = false;

    static constexpr std::string_view record_name = "SpecUpdateParams";
    static constexpr std::size_t positional_min_elements = 4;  // the three sources stand, null or not
    static constexpr auto fields() {
        using P = SpecUpdateParams;
        return std::tuple{rec::required("folder", &P::folder), rec::field("text", &P::text),
                          rec::field("path", &P::path), rec::field("url", &P::url)};
    }
};

// "catalog.preview" (named P in messages, as the method's own record).
struct CatalogPreviewParams {
    std::string id;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("id", &CatalogPreviewParams::id)}; }
};

// "catalog.import": `groups` none takes the catalogue's choice; an empty list is not none.
struct CatalogImportParams {
    std::string id;
    std::string parent;
    std::optional<std::vector<std::string>> groups;

    static constexpr std::string_view record_name = "CatalogImportParams";
    static constexpr auto fields() {
        using P = CatalogImportParams;
        return std::tuple{rec::required("id", &P::id), rec::field("parent", &P::parent),
                          rec::field("groups", &P::groups)};
    }
};

}  // namespace tavrel::api::params

TAVREL_RECORD_EXTERN(tavrel::api::params::ImportUrlParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::ImportFileParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::SpecUpdateParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::CatalogPreviewParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::CatalogImportParams)
