#include "load/store/run_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/log/log.hpp"
#include "core/text/unicode.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::load::store {
namespace fs = std::filesystem;
namespace {

// Next code point of UTF-8 text; a malformed byte is taken alone (and becomes "_").
std::pair<char32_t, std::size_t> next_code_point(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) return {0xFFFD, 1};
    if (len == 1) return {b, 1};
    char32_t c = b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto cont = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((cont >> 6) != 2) return {0xFFFD, 1};
        c = (c << 6) | (cont & 0x3F);
    }
    return {c, static_cast<std::size_t>(len)};
}

std::string folder_name(std::string_view id) {
    std::string out;
    for (std::size_t i = 0; i < id.size();) {
        auto [c, n] = next_code_point(id, i);
        if (c == ' ' || c == '-' || c == '.' || c == '_' || (c != 0xFFFD && text::is_unicode_alphanumeric(c)))
            out.append(id.substr(i, n));
        else out += '_';
        i += n;
    }
    const auto first = out.find_first_not_of(". ");
    if (first == std::string::npos) return {};
    const auto last = out.find_last_not_of(". ");
    return out.substr(first, last - first + 1);
}

}  // namespace

bool path_exists(const fs::path& p) {
    std::error_code ec;
    const auto status = fs::status(p, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

StoreResult<fs::path> load_runs_dir(const fs::path& data_dir, std::string_view workspace_key,
                                    std::string_view test_id) {
    const auto name = folder_name(test_id);
    if (name.empty())
        return std::unexpected(StoreError{"invalidInput", "Invalid load test id '" + std::string(test_id) + "'"});
    return data_dir / "load-runs" / std::string(workspace_key) / name;
}

StoreResult<fs::path> run_file_path(const fs::path& data_dir, std::string_view workspace_key, std::string_view test_id,
                                    std::string_view run_id) {
    const bool ok = !run_id.empty() && std::all_of(run_id.begin(), run_id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!ok) return std::unexpected(StoreError{"invalidInput", "Invalid run id"});
    auto dir = load_runs_dir(data_dir, workspace_key, test_id);
    if (!dir) return std::unexpected(dir.error());
    return *dir / (std::string(run_id) + ".json");
}

void save_load_run(const fs::path& runs_dir, std::string_view run_id, const metrics::Summary& summary) {
    const auto text = metrics::stored_run_text(metrics::run_record_of(std::string(run_id), summary), summary);
    std::error_code ec;
    fs::create_directories(runs_dir, ec);
    if (ec) {
        core::log::warn("load", "could not save load test run in " + runs_dir.string() + ": " + ec.message());
        return;
    }
    if (auto w = workspace::write_file_atomic(runs_dir / (std::string(run_id) + ".json"), text, false); !w)
        core::log::warn("load", "could not save load test run: " + w.error().message);

    // Every entry of the folder counts, whatever its name (its own time, links not followed); the
    // oldest go until 30 are left. What cannot be removed (a folder) stays.
    struct Entry {
        std::int64_t seconds = 0;
        long nanoseconds = 0;
        fs::path path;
        auto operator<=>(const Entry&) const = default;
    };
    std::vector<Entry> entries;
    fs::directory_iterator it(runs_dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        entries.push_back({st.st_mtim.tv_sec, st.st_mtim.tv_nsec, it->path()});
    }
    if (ec || entries.size() <= kept_runs) return;
    std::sort(entries.begin(), entries.end());
    for (std::size_t i = 0; i + kept_runs < entries.size(); ++i) {
        std::error_code e3;
        if (fs::is_directory(fs::symlink_status(entries[i].path, e3))) continue;
        fs::remove(entries[i].path, e3);
    }
}

std::expected<metrics::LoadRunRecord, std::string> parse_stored_record(std::string_view text) {
    auto r = workspace::StoredRecord::from_json_text(text);
    if (!r) return std::unexpected(r.error().text());
    return std::move(r->record);
}

std::expected<metrics::Summary, std::string> parse_stored_summary(std::string_view text) {
    auto r = workspace::StoredRun::from_json_text(text);
    if (!r) return std::unexpected(r.error().text());
    return std::move(r->summary);
}

std::vector<metrics::LoadRunRecord> list_load_runs(const fs::path& runs_dir) {
    std::vector<metrics::LoadRunRecord> out;
    std::error_code ec;
    fs::directory_iterator it(runs_dir, ec);
    if (ec) return out;
    // A listing that fails part way ends the list with what it read; it never ends the program.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        auto text = workspace::read_text_file(it->path());
        if (!text) continue;
        auto record = parse_stored_record(*text);
        if (record) out.push_back(std::move(*record));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return std::strong_order(a.started_at, b.started_at) > 0; });
    return out;
}

StoreResult<metrics::Summary> read_stored_run(const fs::path& run_file) {
    auto text = workspace::read_text_file(run_file);
    if (!text) return std::unexpected(StoreError{"notFound", "That run is no longer available"});
    auto s = parse_stored_summary(*text);
    if (!s) return std::unexpected(StoreError{"parse", "The saved run can't be read: " + s.error()});
    return std::move(*s);
}

}  // namespace tavrel::load::store
