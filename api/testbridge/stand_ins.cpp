#include "api/testbridge/stand_ins.hpp"

#include "core/version.hpp"
#include "workspace/dynamic/catalog.hpp"
#include "workspace/files/settings_file.hpp"

namespace tavrel::api::testbridge {

bool is_unknown_method(const ApiError& error, std::string_view method) {
    const ApiError unknown = ApiError::unknown_method(method);
    return error.code == unknown.code && error.message == unknown.message;
}

std::optional<Json> stand_in(std::string_view method, const std::filesystem::path& data_dir) {
    if (method == "app.info") {
        Json catalog = Json::array();
        for (const auto& entry : workspace::dynamic::catalog()) {
            Json e = Json::object();
            e["name"] = entry.name;
            e["description"] = entry.description;
            e["example"] = entry.example;
            if (!entry.args.empty()) e["args"] = entry.args;
            catalog.push_back(std::move(e));
        }
        Json info = Json::object();
        info["version"] = tavrel::version;
        info["dataDir"] = data_dir.string();
        info["cliPath"] = nullptr;
        info["cliOnPath"] = false;
        info["platform"] = "linux";
        info["dynamicCatalog"] = std::move(catalog);
        info["dynamicVariables"] = workspace::dynamic::names();
        return info;
    }
    if (method == "settings.get")
        return rec::to_value(workspace::files::load_settings(data_dir / workspace::files::kSettingsFileName));
    return std::nullopt;
}

}  // namespace tavrel::api::testbridge
