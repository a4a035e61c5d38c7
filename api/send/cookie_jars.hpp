#pragma once
// One cookie jar per workspace key, kept in memory for the program's life and in
// "<data>/cookies/<workspace key>.json" across restarts. A missing or damaged file gives an empty
// jar; saving writes the whole file atomically and privately, and a failure is only logged.
// Session cookies live in memory only.
#include <filesystem>
#include <functional>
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
    // Saves the jar's file. With a writer set, the write is handed to it and the caller does not
    // wait: saves that come while one waits to be written are written once, with the newest text
    // of each jar, so the file always ends with the jar's last state and a send never waits for
    // the disk. Without one, the file is written before `save` returns.
    void save(const std::string& workspace_key, engine::http::CookieJar& jar) { save(workspace_key, jar, true); }
    // The same, unless the jar's text equals the text last saved (a connection that changed no
    // cookie writes nothing).
    void save_changed(const std::string& workspace_key, engine::http::CookieJar& jar) {
        save(workspace_key, jar, false);
    }
    // Where waiting saves are written: `post` runs the function it gets once, later, on one
    // thread at a time (a strand), and before the program ends.
    void set_writer(std::function<void(std::function<void()>)> post) { post_ = std::move(post); }

    std::filesystem::path file_of(const std::string& workspace_key) const { return dir_ / (workspace_key + ".json"); }

private:
    std::filesystem::path dir_;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<engine::http::CookieJar>, std::less<>> jars_;
    std::map<std::string, std::string, std::less<>> written_;  // last text per key
    std::map<std::string, std::string, std::less<>> waiting_;  // saves not yet written
    std::function<void(std::function<void()>)> post_;
    // Writes the text (blocking file work); a failure is logged as a warning.
    void write(const std::string& workspace_key, const std::string& text);
    void save(const std::string& workspace_key, engine::http::CookieJar& jar, bool unchanged_too);
    void write_waiting();
};

// The file's JSON text for the jar's cookies that have an expiry, and the reverse.
std::string cookie_file_text(engine::http::CookieJar& jar);
void load_cookie_file(engine::http::CookieJar& jar, std::string_view text);

}  // namespace tavrel::api::send
