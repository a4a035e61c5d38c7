#pragma once
// Parameters of saving the application settings ("settings.save"), of the environments
// ("env.create", "env.save", "env.delete", "env.setActive") and of the variables ("vars.render",
// "vars.clearLocal"). Read with `read_params<T>`.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/record/record.hpp"
#include "workspace/model/environment.hpp"
#include "workspace/model/settings.hpp"

namespace tavrel::api::params {

// "settings.save": the complete settings to store.
struct SettingsSaveParams {
    workspace::Settings settings;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("settings", &SettingsSaveParams::settings)}; }
};

// "env.create".
struct EnvCreateParams {
    workspace::Environment environment;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("environment", &EnvCreateParams::environment)}; }
};

// "env.save": the environment's id and its new content.
struct EnvSaveParams {
    std::string id;
    workspace::Environment environment;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("id", &EnvSaveParams::id),
                          rec::required("environment", &EnvSaveParams::environment)};
    }
};

// "env.delete".
struct EnvDeleteParams {
    std::string id;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("id", &EnvDeleteParams::id)}; }
};

// "env.setActive": none clears the active environment.
struct EnvSetActiveParams {
    std::optional<std::string> id;

    static constexpr std::string_view record_name = "P";
    static constexpr std::size_t positional_min_elements = 1;
    static constexpr auto fields() { return std::tuple{rec::field("id", &EnvSetActiveParams::id)}; }
};

// "vars.render": the text whose variable references are resolved.
struct VarsRenderParams {
    std::string text;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() { return std::tuple{rec::required("text", &VarsRenderParams::text)}; }
};

// "vars.clearLocal". The scope ("globals", "workspace" or "environment") is checked by the
// method, not by the reader; none for `key` clears every local value of the scope.
struct ClearLocalParams {
    std::string scope;
    std::optional<std::string> environment_id;
    std::optional<std::string> key;

    static constexpr std::string_view record_name = "ClearLocalParams";
    static constexpr std::size_t positional_min_elements = 3;
    static constexpr auto fields() {
        using C = ClearLocalParams;
        return std::tuple{rec::required("scope", &C::scope), rec::field("environmentId", &C::environment_id),
                          rec::field("key", &C::key)};
    }
};

}  // namespace tavrel::api::params

TAVREL_RECORD_EXTERN(tavrel::api::params::SettingsSaveParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::EnvCreateParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::EnvSaveParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::EnvDeleteParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::EnvSetActiveParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::VarsRenderParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::ClearLocalParams)
