#pragma once
// The application facts ("app.info", "app.installCli") and the OAuth 2.0 token status
// ("oauth2.status", "oauth2.getToken"). The settings ("settings.get") are the model's `Settings`
// record, written as the settings file holds them. Every key is always written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"

namespace tavrel::api::results {

// One dynamic value that templates may use; `args` is "" when it takes none.
struct DynamicValueInfo {
    std::string name;  // with its leading "$"
    std::string group;
    std::string description;
    std::string example;
    std::string args;

    static constexpr std::string_view record_name = "DynamicValueInfo";
    static constexpr auto fields() {
        using D = DynamicValueInfo;
        return std::tuple{rec::field("name", &D::name), rec::field("group", &D::group),
                          rec::field("description", &D::description), rec::field("example", &D::example),
                          rec::field("args", &D::args)};
    }
    bool operator==(const DynamicValueInfo&) const = default;
};

struct AppInfo {
    std::string version;
    std::optional<std::string> build;  // none in the desktop program
    std::string data_dir;
    std::string platform = "linux";
    std::vector<std::string> dynamic_variables;
    std::vector<DynamicValueInfo> dynamic_catalog;
    std::optional<std::string> cli_path;  // where the command-line program was found
    bool cli_on_path = false;             // a PATH directory holds a program resolving to cli_path

    static constexpr std::string_view record_name = "AppInfo";
    static constexpr auto fields() {
        using A = AppInfo;
        return std::tuple{rec::field("version", &A::version),
                          rec::field("build", &A::build),
                          rec::field("dataDir", &A::data_dir),
                          rec::field("platform", &A::platform),
                          rec::field("dynamicVariables", &A::dynamic_variables),
                          rec::field("dynamicCatalog", &A::dynamic_catalog),
                          rec::field("cliPath", &A::cli_path),
                          rec::field("cliOnPath", &A::cli_on_path)};
    }
    bool operator==(const AppInfo&) const = default;
};

// The status of the token stored for an OAuth 2.0 configuration; the default is "no token".
// The preview is masked (`token_preview`), never the token itself.
struct TokenStatus {
    bool has_token = false;
    std::optional<std::string> token_preview;
    std::optional<std::int64_t> expires_at;  // milliseconds since the Unix epoch
    std::optional<std::string> scope;
    bool has_refresh_token = false;

    static constexpr std::string_view record_name = "TokenStatus";
    static constexpr auto fields() {
        using T = TokenStatus;
        return std::tuple{rec::field("hasToken", &T::has_token), rec::field("tokenPreview", &T::token_preview),
                          rec::field("expiresAt", &T::expires_at), rec::field("scope", &T::scope),
                          rec::field("hasRefreshToken", &T::has_refresh_token)};
    }
    bool operator==(const TokenStatus&) const = default;
};

// The masked form of an access token: for 13 characters or more the first 6, "…" and the last 4;
// otherwise six "•", whatever the length. Characters are Unicode scalar values; bytes that are
// not UTF-8 count one character each.
std::string token_preview(std::string_view access_token);

}  // namespace tavrel::api::results

TAVREL_RECORD_EXTERN(tavrel::api::results::DynamicValueInfo)
TAVREL_RECORD_EXTERN(tavrel::api::results::AppInfo)
TAVREL_RECORD_EXTERN(tavrel::api::results::TokenStatus)
