#pragma once
// The results of the import methods the core answers itself: "import.update" (how a changed API
// description changed the requests), "import.curl" (an unsaved request made from a curl command
// line) and "catalog.import".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/workspace_settings.hpp"

namespace tavrel::api::results {

struct SpecUpdateOperation {
    std::string operation;
    std::string name;
    std::optional<std::string> path;  // null when the request has no path
    std::vector<std::string> fields_touched;
    std::vector<std::string> kept;  // fields whose edits in the workspace are kept

    static constexpr std::string_view record_name = "SpecUpdateOperation";
    static constexpr auto fields() {
        using S = SpecUpdateOperation;
        return std::tuple{rec::field("operation", &S::operation), rec::field("name", &S::name),
                          rec::field("path", &S::path), rec::field("fields", &S::fields_touched),
                          rec::field("kept", &S::kept)};
    }
    bool operator==(const SpecUpdateOperation&) const = default;
};

struct SpecUpdateResult {
    std::vector<SpecUpdateOperation> added;
    std::vector<SpecUpdateOperation> changed;
    std::vector<SpecUpdateOperation> removed;
    std::vector<SpecUpdateOperation> restored;
    std::uint32_t unchanged = 0;
    std::vector<std::string> variables;
    std::vector<std::string> warnings;
    bool applied = false;

    static constexpr std::string_view record_name = "SpecUpdateResult";
    static constexpr auto fields() {
        using S = SpecUpdateResult;
        return std::tuple{rec::field("added", &S::added),         rec::field("changed", &S::changed),
                          rec::field("removed", &S::removed),     rec::field("restored", &S::restored),
                          rec::field("unchanged", &S::unchanged), rec::field("variables", &S::variables),
                          rec::field("warnings", &S::warnings),   rec::field("applied", &S::applied)};
    }
    bool operator==(const SpecUpdateResult&) const = default;
};

// What was not carried over is listed in `warnings` ([] when the command converted completely).
struct CurlImportResult {
    workspace::Request request;
    std::vector<std::string> warnings;

    static constexpr std::string_view record_name = "CurlImportResult";
    static constexpr auto fields() {
        return std::tuple{rec::field("request", &CurlImportResult::request),
                          rec::field("warnings", &CurlImportResult::warnings)};
    }
    bool operator==(const CurlImportResult&) const = default;
};

// "open" (the request to open first) is left out when the import names none.
struct CatalogImportResult {
    workspace::ImportSummary summary;
    std::optional<std::string> open;

    static constexpr std::string_view record_name = "CatalogImportResult";
    static constexpr auto fields() {
        return std::tuple{rec::field("summary", &CatalogImportResult::summary),
                          rec::field("open", &CatalogImportResult::open, rec::Omit::when_default)};
    }
    bool operator==(const CatalogImportResult&) const = default;
};

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::SpecUpdateOperation)
TAVREL_RECORD_EXTERN(tavrel::api::results::SpecUpdateResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::CurlImportResult)
TAVREL_RECORD_EXTERN(tavrel::api::results::CatalogImportResult)
