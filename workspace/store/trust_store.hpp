#pragma once
// A trust store of the data folder: one JSON map file (`json_map.hpp`) from a key to the
// fingerprints trusted under it, oldest first, at most `cap` per key. Loaded on first use and
// kept in memory; every change rewrites the file whole. A file that exists but does not read is
// set aside as "<name>.corrupt-<seconds>.json" with a warning before anything replaces it, so
// what it held is never overwritten. The stores of trusted programs and trusted servers are two.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "workspace/store/json_map.hpp"

namespace tavrel::workspace {

class TrustStore {
public:
    // `what` names the store in log lines ("trusted servers").
    TrustStore(std::filesystem::path file, std::size_t cap, std::string what)
        : file_(std::move(file)), cap_(cap), what_(std::move(what)) {}

    bool contains(std::string_view key, std::string_view fingerprint);
    // Makes the fingerprint the newest of the key (dropping the oldest beyond the cap) and saves;
    // nothing is written when it already is the newest. A failed save is logged; the memory keeps
    // the change.
    void trust(std::string_view key, std::string fingerprint);
    // Removes the key and saves; nothing is written when the key was absent.
    void forget(std::string_view key);
    const std::filesystem::path& file() const { return file_; }

private:
    JsonMap& loaded();
    void save();

    std::filesystem::path file_;
    std::size_t cap_;
    std::string what_;
    std::mutex mutex_;
    std::optional<JsonMap> map_;
};

}  // namespace tavrel::workspace
