#pragma once
// Parameters of "import.url" and "import.file". Read with `read_params<T>`.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"

namespace tavrel::api::params {

struct ImportUrlParams {
    std::string url;
    std::string parent;
    std::optional<std::string> base_url;

    static constexpr std::string_view record_name = "ImportUrlParams";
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
    static constexpr auto fields() {
        using P = ImportFileParams;
        return std::tuple{rec::field("path", &P::path), rec::field("text", &P::text), rec::field("parent", &P::parent),
                          rec::field("baseUrl", &P::base_url)};
    }
};

}  // namespace tavrel::api::params

TAVREL_RECORD_EXTERN(tavrel::api::params::ImportUrlParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::ImportFileParams)
