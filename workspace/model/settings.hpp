#pragma once
// The application settings ("settings.json", saved by "settings.save") and the small enumerations
// that calls and settings name by a word. Every key has a default, so {} and [] give the complete
// defaults and an absent nested record takes its own; only the url of a manual proxy is required.
// The readers check kinds, integer widths and names only: no range beyond the widths, and texts
// are kept unchanged.
#include <array>
#include <filesystem>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "core/record/record.hpp"
#include "core/record/tagged.hpp"
#include "workspace/model/common.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/proxy_mode.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace {

// The language of a response filter.
enum class FilterLanguage : std::uint8_t { json_path, jq };
constexpr std::array<std::string_view, 2> enum_names(FilterLanguage) { return {"jsonPath", "jq"}; }

// The language of a code-snippet export.
enum class SnippetTarget : std::uint8_t {
    kotlin,
    swift,
    javascript,
    javascript_axios,
    python,
    python_httpx,
    go,
    java,
    csharp,
    php,
    ruby,
    rust,
    dart,
    c,
    power_shell,
    httpie,
    wget
};
constexpr std::array<std::string_view, 17> enum_names(SnippetTarget) {
    return {"kotlin", "swift",       "javascript", "javascriptAxios",
            "python", "pythonHttpx", "go",         "java",
            "csharp", "php",         "ruby",       "rust",
            "dart",   "c",           "powerShell", "httpie",
            "wget"};
}

enum class Theme : std::uint8_t { system, light, dark };
constexpr std::array<std::string_view, 3> enum_names(Theme) { return {"system", "light", "dark"}; }

// Whether an agent's changes to the workspace need the user's approval.
enum class AgentPermission : std::uint8_t { allow, ask };
constexpr std::array<std::string_view, 2> enum_names(AgentPermission) { return {"allow", "ask"}; }

// Whether an agent may read traffic and files: always, only inside the workspace, or after asking.
enum class FileAccessPolicy : std::uint8_t { allow, ask_outside, ask };
constexpr std::array<std::string_view, 3> enum_names(FileAccessPolicy) { return {"allow", "askOutside", "ask"}; }

enum class UpdateMode : std::uint8_t { automatic, notify, off };
constexpr std::array<std::string_view, 3> enum_names(UpdateMode) { return {"automatic", "notify", "off"}; }

struct Appearance {
    std::uint32_t zoom = 100;  // percent
    std::string ui_font;
    std::string code_font;
    std::uint32_t code_font_size = 13;
    bool ligatures = false;

    static constexpr std::string_view record_name = "Appearance";
    static constexpr auto fields() {
        using A = Appearance;
        return std::tuple{rec::field("zoom", &A::zoom), rec::field("uiFont", &A::ui_font),
                          rec::field("codeFont", &A::code_font), rec::field("codeFontSize", &A::code_font_size),
                          rec::field("ligatures", &A::ligatures)};
    }
    bool operator==(const Appearance&) const = default;
    static json::ReadResult<Appearance> from_value(Json v);
};

// What a request uses where its own settings say nothing.
struct RequestDefaults {
    std::uint64_t timeout_ms = 60000;
    std::uint64_t connect_timeout_ms = 15000;
    bool follow_redirects = true;
    std::uint32_t max_redirects = 10;
    bool verify_tls = true;
    HttpVersionPref http_version = HttpVersionPref::auto_;
    bool decompress = true;
    std::uint32_t max_response_mb = 100;
    bool send_default_headers = true;

    static constexpr std::string_view record_name = "RequestDefaults";
    static constexpr auto fields() {
        using R = RequestDefaults;
        return std::tuple{rec::field("timeoutMs", &R::timeout_ms),
                          rec::field("connectTimeoutMs", &R::connect_timeout_ms),
                          rec::field("followRedirects", &R::follow_redirects),
                          rec::field("maxRedirects", &R::max_redirects),
                          rec::field("verifyTls", &R::verify_tls),
                          rec::field("httpVersion", &R::http_version),
                          rec::field("decompress", &R::decompress),
                          rec::field("maxResponseMb", &R::max_response_mb),
                          rec::field("sendDefaultHeaders", &R::send_default_headers)};
    }
    bool operator==(const RequestDefaults&) const = default;
    static json::ReadResult<RequestDefaults> from_value(Json v);
};

// Paths of PEM files; the reader does not open them.
struct TlsSettings {
    std::string ca_cert_path;
    std::string client_cert_path;
    std::string client_key_path;

    static constexpr std::string_view record_name = "TlsSettings";
    static constexpr auto fields() {
        using T = TlsSettings;
        return std::tuple{rec::field("caCertPath", &T::ca_cert_path),
                          rec::field("clientCertPath", &T::client_cert_path),
                          rec::field("clientKeyPath", &T::client_key_path)};
    }
    bool operator==(const TlsSettings&) const = default;
    static json::ReadResult<TlsSettings> from_value(Json v);
};

struct AgentSettings {
    bool enabled = false;
    // Changes made by an agent are shown to the user for approval unless the user chose otherwise.
    AgentPermission changes = AgentPermission::ask;
    FileAccessPolicy traffic = FileAccessPolicy::ask_outside;
    bool follow = true;  // show what the agent does as it does it
    bool headless = false;

    static constexpr std::string_view record_name = "AgentSettings";
    static constexpr auto fields() {
        using A = AgentSettings;
        return std::tuple{rec::field("enabled", &A::enabled), rec::field("changes", &A::changes),
                          rec::field("traffic", &A::traffic), rec::field("follow", &A::follow),
                          rec::field("headless", &A::headless)};
    }
    bool operator==(const AgentSettings&) const = default;
    static json::ReadResult<AgentSettings> from_value(Json v);
};

struct UpdateSettings {
    UpdateMode mode = UpdateMode::automatic;

    static constexpr std::string_view record_name = "UpdateSettings";
    static constexpr auto fields() { return std::tuple{rec::field("mode", &UpdateSettings::mode)}; }
    bool operator==(const UpdateSettings&) const = default;
    static json::ReadResult<UpdateSettings> from_value(Json v);
};

struct Settings {
    Theme theme = Theme::system;
    Appearance appearance;
    RequestDefaults request;
    ProxyMode proxy;
    TlsSettings tls;
    std::uint32_t history_limit = 500;
    bool cookie_jar = true;
    bool files_outside_workspace = false;
    std::uint64_t script_timeout_ms = 5000;
    AgentSettings agents;
    UpdateSettings updates;

    static constexpr std::string_view record_name = "Settings";
    static constexpr auto fields() {
        using S = Settings;
        return std::tuple{rec::field("theme", &S::theme),
                          rec::field("appearance", &S::appearance),
                          rec::field("request", &S::request),
                          rec::field("proxy", &S::proxy),
                          rec::field("tls", &S::tls),
                          rec::field("historyLimit", &S::history_limit),
                          rec::field("cookieJar", &S::cookie_jar),
                          rec::field("filesOutsideWorkspace", &S::files_outside_workspace),
                          rec::field("scriptTimeoutMs", &S::script_timeout_ms),
                          rec::field("agents", &S::agents),
                          rec::field("updates", &S::updates)};
    }
    bool operator==(const Settings&) const = default;

    static json::ReadResult<Settings> from_value(Json v);
    // "settings.json": only whitespace may follow the object; errors carry their position.
    static json::ReadResult<Settings> from_json_text(std::string_view text);
    // Every key, always.
    Json to_value() const;

    // "settings.json" (workspace/files/settings_file.hpp): never fails, the defaults when the file
    // cannot be used; the save writes the whole file atomically and privately.
    static Settings load(const std::filesystem::path& path);
    WsResult<void> save(const std::filesystem::path& path) const;
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Appearance)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::RequestDefaults)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::TlsSettings)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::AgentSettings)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::UpdateSettings)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Settings)
