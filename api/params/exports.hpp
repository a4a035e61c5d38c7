#pragma once
// Parameters of "import.curl", "export.curl" and "export.snippet". Read with `read_params<T>`.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"
#include "formats/export/curl.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/settings.hpp"

namespace tavrel::api::params {

// "import.curl": the command line to read into a request.
struct ImportCurlParams {
    std::string text;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("text", &ImportCurlParams::text)}; }
};

// "export.curl": the request as a curl command for one shell. With `path`, the folders on the way
// to that request supply what it inherits.
struct ExportCurlParams {
    workspace::Request request;
    formats::exporters::CurlFlavor flavor = formats::exporters::CurlFlavor::bash;
    std::optional<std::string> path;
    // Absent: resolved. False: the text keeps every `{{name}}` and carries no stored token.
    bool resolve_variables = true;

    static constexpr std::string_view record_name = "ExportCurlParams";
    static constexpr std::size_t positional_min_elements = 3;  // the path stands, null or not
    static constexpr auto fields() {
        using P = ExportCurlParams;
        return std::tuple{rec::required("request", &P::request), rec::field("path", &P::path),
                          rec::required("flavor", &P::flavor), rec::field("resolveVariables", &P::resolve_variables)};
    }
};

// "export.snippet": the request as code in one language; the rest as for "export.curl".
struct ExportSnippetParams {
    workspace::Request request;
    workspace::SnippetTarget language = workspace::SnippetTarget::python;
    std::optional<std::string> path;
    bool resolve_variables = true;

    static constexpr std::string_view record_name = "ExportSnippetParams";
    static constexpr std::size_t positional_min_elements = 3;  // the path stands, null or not
    static constexpr auto fields() {
        using P = ExportSnippetParams;
        return std::tuple{rec::required("request", &P::request), rec::field("path", &P::path),
                          rec::required("language", &P::language),
                          rec::field("resolveVariables", &P::resolve_variables)};
    }
};

}  // namespace tavrel::api::params
