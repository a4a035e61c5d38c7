#pragma once
// One cookie jar per workspace key, kept in memory for the program's life and in
// "<data>/cookies/<workspace key>.json" across restarts. A missing or damaged file gives an empty
// jar; saving writes the whole file atomically and privately, and a failure is only logged.
// Session cookies live in memory only. A save leaves the file alone while it is still the one last
// written (or read) and holds the text the jar would write: writing it again would give the same
// file. Gone, replaced or changed since, or its write failed, it is written. While the jar's version
// is the one its text was taken at, the text is known without making it again.
#include <sys/types.h>

#include <cstdint>
#include <ctime>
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
    // The file text to write for the jar, or none when the file still holds it as last written or
    // read (a send that changed no cookie writes nothing); `force` always gives the text.
    std::optional<std::string> text_to_save(const std::string& workspace_key, engine::http::CookieJar& jar, bool force);
    // True when a save would write nothing now: what `text_to_save` asks, without taking the text
    // as the one to write. A caller may skip its hand-over to the thread that writes.
    bool holds(const std::string& workspace_key, engine::http::CookieJar& jar);
    // Writes the text (blocking file work); a failure is logged as a warning, and the next save
    // writes it again.
    void write(const std::string& workspace_key, const std::string& text);
    // `force`: the file is written even when it holds the jar (a cookie deleted or the jar
    // cleared by the user always rewrites it).
    void save(const std::string& workspace_key, engine::http::CookieJar& jar, bool force = false) {
        if (auto text = text_to_save(workspace_key, jar, force)) write(workspace_key, *text);
    }

    std::filesystem::path file_of(const std::string& workspace_key) const { return dir_ / (workspace_key + ".json"); }

    // What tells a file from another put in its place or changed in it.
    struct FileStamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const FileStamp& o) const;
    };

private:
    // The text last written to a jar's file, and the file as that write left it: none while a
    // write is under way, after one failed, and for a file found on disk (its mode or owner may
    // not be what a write makes, so the first save writes it).
    struct Written {
        std::string text;
        std::optional<FileStamp> file;
        // The jar's version when `text` was last found to be its text (`CookieJar::version`).
        std::optional<std::uint64_t> version;
        std::filesystem::path path;  // the jar's file, made once
    };
    bool holds_locked(const std::string& workspace_key, const std::string& text) const;
    // True when the jar is still at the version whose text the file holds as last written.
    bool holds_version_locked(const std::string& workspace_key, std::uint64_t version) const;

    std::filesystem::path dir_;
    mutable std::mutex mu_;
    // Held across a write and the look at the file it left, so that the stamp kept with a text is
    // the stamp of the file that text made, whatever saves run at the same time.
    std::mutex write_mu_;
    std::map<std::string, std::shared_ptr<engine::http::CookieJar>, std::less<>> jars_;
    std::map<std::string, Written, std::less<>> written_;  // per key
};

// The file's JSON text for the jar's cookies that have an expiry, and the reverse.
std::string cookie_file_text(engine::http::CookieJar& jar);
void load_cookie_file(engine::http::CookieJar& jar, std::string_view text);

}  // namespace tavrel::api::send
