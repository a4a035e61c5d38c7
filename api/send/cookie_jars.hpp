#pragma once
// One cookie jar per workspace key, kept in memory for the program's life and in
// "<data>/cookies/<workspace key>.json" across restarts. A missing or damaged file gives an empty
// jar; saving writes the whole file atomically and privately, and a failure is only logged.
// Session cookies live in memory only.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json/json.hpp"
#include "engine/http/cookie_jar.hpp"

namespace tavrel::api::send {

class CookieJars {
public:
    explicit CookieJars(const std::filesystem::path& data_dir) : dir_(data_dir / "cookies") {}

    // The jar of a workspace key, loaded from its file on first use (once, under the lock).
    std::shared_ptr<engine::http::CookieJar> jar(const std::string& workspace_key);
    // The file text to write for the jar, or none when it equals the text last written (a send
    // that changed no cookie writes nothing); `force` always gives the text.
    std::optional<std::string> text_to_save(const std::string& workspace_key, engine::http::CookieJar& jar, bool force);
    // Writes the text (blocking file work); a failure is logged as a warning.
    void write(const std::string& workspace_key, const std::string& text);
    void save(const std::string& workspace_key, engine::http::CookieJar& jar) {
        if (auto text = text_to_save(workspace_key, jar, true)) write(workspace_key, *text);
    }

    std::filesystem::path file_of(const std::string& workspace_key) const { return dir_ / (workspace_key + ".json"); }

private:
    std::filesystem::path dir_;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<engine::http::CookieJar>, std::less<>> jars_;
    std::map<std::string, std::string, std::less<>> written_;  // last text per key
};

// The file's JSON text for the jar's cookies that have an expiry, and the reverse.
std::string cookie_file_text(engine::http::CookieJar& jar);
void load_cookie_file(engine::http::CookieJar& jar, std::string_view text);

}  // namespace tavrel::api::send
