// The rpc methods of the application itself: "app.info", "app.installCli", "settings.get" and
// "settings.save".
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <tuple>

#include "api/methods/app_routes.hpp"
#include "api/methods/settings_secret.hpp"
#include "api/params/environment.hpp"
#include "api/results/app.hpp"
#include "core/version.hpp"
#include "api/send/client_options.hpp"
#include "api/session/blocking.hpp"
#include "workspace/dynamic/catalog.hpp"
#include "workspace/files/settings_file.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::api {
namespace {

constexpr std::string_view kCliName = "tavrel";

// The command-line program beside the running one, when it ships with it.
std::optional<std::filesystem::path> sibling_cli_path() {
    if (std::getenv("APPIMAGE")) return std::nullopt;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    const auto candidate = exe.parent_path() / kCliName;
    if (!std::filesystem::is_regular_file(candidate, ec)) return std::nullopt;
    if (candidate.lexically_normal() == exe.lexically_normal()) return std::nullopt;
    return candidate;
}

bool cli_on_path(const std::filesystem::path& cli) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::error_code ec;
    const auto target = std::filesystem::canonical(cli, ec);
    if (ec) return false;
    std::string_view rest = path;
    while (true) {
        const auto colon = rest.find(':');
        const auto entry = rest.substr(0, colon);
        const auto candidate = std::filesystem::path(std::string(entry)) / cli.filename();
        const auto resolved = std::filesystem::canonical(candidate, ec);
        if (!ec && resolved == target) return true;
        if (colon == std::string_view::npos) return false;
        rest = rest.substr(colon + 1);
    }
}

results::AppInfo rpc_app_info(Api& api) {
    results::AppInfo info;
    info.version = tavrel::version;
    info.data_dir = workspace::display_path(api.data_dir());
    info.dynamic_variables = workspace::dynamic::names();
    for (auto& e : workspace::dynamic::catalog())
        info.dynamic_catalog.push_back(
            {std::move(e.name), std::move(e.group), std::move(e.description), std::move(e.example), std::move(e.args)});
    if (auto cli = sibling_cli_path()) {
        info.cli_path = workspace::display_path(*cli);
        info.cli_on_path = cli_on_path(*cli);
    }
    return info;
}

ApiResult app_info_method(Api& api, Json) { return rec::to_value(rpc_app_info(api)); }

// Putting the command-line program on PATH is the installer's work, never this program's: the job
// only looks for the program beside this one and answers why nothing was done.
std::expected<void, ApiError> install_cli_blocking() {
    if (!sibling_cli_path())
        return std::unexpected(ApiError::not_found("The tavrel command-line tool is not installed with this app"));
    return std::unexpected(ApiError::invalid_input("The installer puts tavrel on PATH on this system"));
}

// The probe reads the file system, so it runs on the blocking pool; the information is read afresh
// after it.
core::Task<ApiResult> app_install_cli(std::shared_ptr<Api> api, std::string, Json) {
    auto job = session::on_blocking(*api, [] { return install_cli_blocking(); });
    auto done = co_await std::move(job);
    if (!done) co_return std::unexpected(std::move(done.error()));
    if (!*done) co_return std::unexpected(std::move(done->error()));
    co_return rec::to_value(rpc_app_info(*api));
}

ApiResult settings_get(Api& api, Json) { return rec::to_value(api.settings_snapshot()); }

ApiResult settings_save(Api& api, Json p) {
    auto params = read_params<params::SettingsSaveParams>(std::move(p));
    if (!params) return std::unexpected(params.error());
    // Only the validity of the proxy choice matters here; the client builds its own from the copy.
    if (auto proxy = engine::http::ProxyConfig::from_settings(params->settings.proxy); !proxy)
        return std::unexpected(ApiError::invalid_input(proxy.error().message));
    // The file gets the proxy URL without its password, which goes to the secrets store.
    auto for_file = settings_for_file(api.secrets(), params->settings);
    if (!for_file) return std::unexpected(ApiError::from_workspace_error(for_file.error()));
    if (auto w = for_file->save(api.data_dir() / "settings.json"); !w)
        return std::unexpected(ApiError::from_workspace_error(w.error()));
    api.set_settings(std::move(params->settings));
    return Json(nullptr);
}

constexpr std::array kRoutes = {
    Route{"app.info", &sync_method<app_info_method>},
    Route{"app.installCli", &app_install_cli},
    Route{"settings.get", &sync_method<settings_get>},
    Route{"settings.save", &sync_method<settings_save>},
};

}  // namespace

std::span<const Route> app_routes() { return kRoutes; }

}  // namespace tavrel::api
