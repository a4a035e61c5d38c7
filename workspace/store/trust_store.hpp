#pragma once
// A trust store of the data folder: one JSON map file (`json_map.hpp`) from a key to the
// fingerprints trusted under it, oldest first, at most `cap` per key. Loaded on first use and
// kept in memory; every change rewrites the file whole. A missing file, one that cannot be read
// and one that is not such a map all count as empty, without a message, and the next change
// writes over it: what is lost is only trust, asked for again. The stores of trusted programs and
// trusted servers are two.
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
    // How a trust of a fingerprint the key already holds goes. `skip_newest` (the trusted servers):
    // nothing changes or is written when it already is the newest, else every copy moves to the
    // end. `move_first` (the trusted programs): the first copy moves to the end and the file is
    // written on every trust.
    enum class Repeat { skip_newest, move_first };

    // `what` names the store in log lines ("trusted servers").
    TrustStore(std::filesystem::path file, std::size_t cap, std::string what, Repeat repeat = Repeat::skip_newest)
        : file_(std::move(file)), cap_(cap), what_(std::move(what)), repeat_(repeat) {}

    bool contains(std::string_view key, std::string_view fingerprint);
    // Makes the fingerprint the newest of the key (dropping the oldest beyond the cap) and saves,
    // as `Repeat` says. A failed save is logged; the memory keeps the change.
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
    Repeat repeat_;
    std::mutex mutex_;
    std::optional<JsonMap> map_;
};

}  // namespace tavrel::workspace
