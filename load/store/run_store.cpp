#include "load/store/run_store.hpp"

#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/log/log.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::load::store {
namespace fs = std::filesystem;
namespace {

// Code points that are alphabetic without being letters or numbers: the vowel signs and other
// marks that are part of a letter in many scripts, circled and squared letters (Unicode 14).
constexpr std::pair<char32_t, char32_t> alphabetic_marks[] = {
    {0x0345, 0x0345},   {0x05B0, 0x05BD},   {0x05BF, 0x05BF},   {0x05C1, 0x05C2},   {0x05C4, 0x05C5},
    {0x05C7, 0x05C7},   {0x0610, 0x061A},   {0x064B, 0x0657},   {0x0659, 0x065F},   {0x0670, 0x0670},
    {0x06D6, 0x06DC},   {0x06E1, 0x06E4},   {0x06E7, 0x06E8},   {0x06ED, 0x06ED},   {0x0711, 0x0711},
    {0x0730, 0x073F},   {0x07A6, 0x07B0},   {0x0816, 0x0817},   {0x081B, 0x0823},   {0x0825, 0x0827},
    {0x0829, 0x082C},   {0x08D4, 0x08DF},   {0x08E3, 0x08E9},   {0x08F0, 0x0903},   {0x093A, 0x093B},
    {0x093E, 0x094C},   {0x094E, 0x094F},   {0x0955, 0x0957},   {0x0962, 0x0963},   {0x0981, 0x0983},
    {0x09BE, 0x09C4},   {0x09C7, 0x09C8},   {0x09CB, 0x09CC},   {0x09D7, 0x09D7},   {0x09E2, 0x09E3},
    {0x0A01, 0x0A03},   {0x0A3E, 0x0A42},   {0x0A47, 0x0A48},   {0x0A4B, 0x0A4C},   {0x0A51, 0x0A51},
    {0x0A70, 0x0A71},   {0x0A75, 0x0A75},   {0x0A81, 0x0A83},   {0x0ABE, 0x0AC5},   {0x0AC7, 0x0AC9},
    {0x0ACB, 0x0ACC},   {0x0AE2, 0x0AE3},   {0x0AFA, 0x0AFC},   {0x0B01, 0x0B03},   {0x0B3E, 0x0B44},
    {0x0B47, 0x0B48},   {0x0B4B, 0x0B4C},   {0x0B56, 0x0B57},   {0x0B62, 0x0B63},   {0x0B82, 0x0B82},
    {0x0BBE, 0x0BC2},   {0x0BC6, 0x0BC8},   {0x0BCA, 0x0BCC},   {0x0BD7, 0x0BD7},   {0x0C00, 0x0C03},
    {0x0C3E, 0x0C44},   {0x0C46, 0x0C48},   {0x0C4A, 0x0C4C},   {0x0C55, 0x0C56},   {0x0C62, 0x0C63},
    {0x0C81, 0x0C83},   {0x0CBE, 0x0CC4},   {0x0CC6, 0x0CC8},   {0x0CCA, 0x0CCC},   {0x0CD5, 0x0CD6},
    {0x0CE2, 0x0CE3},   {0x0D00, 0x0D03},   {0x0D3E, 0x0D44},   {0x0D46, 0x0D48},   {0x0D4A, 0x0D4C},
    {0x0D57, 0x0D57},   {0x0D62, 0x0D63},   {0x0D81, 0x0D83},   {0x0DCF, 0x0DD4},   {0x0DD6, 0x0DD6},
    {0x0DD8, 0x0DDF},   {0x0DF2, 0x0DF3},   {0x0E31, 0x0E31},   {0x0E34, 0x0E3A},   {0x0E4D, 0x0E4D},
    {0x0EB1, 0x0EB1},   {0x0EB4, 0x0EB9},   {0x0EBB, 0x0EBC},   {0x0ECD, 0x0ECD},   {0x0F71, 0x0F81},
    {0x0F8D, 0x0F97},   {0x0F99, 0x0FBC},   {0x102B, 0x1036},   {0x1038, 0x1038},   {0x103B, 0x103E},
    {0x1056, 0x1059},   {0x105E, 0x1060},   {0x1062, 0x1064},   {0x1067, 0x106D},   {0x1071, 0x1074},
    {0x1082, 0x108D},   {0x108F, 0x108F},   {0x109A, 0x109D},   {0x1712, 0x1713},   {0x1732, 0x1733},
    {0x1752, 0x1753},   {0x1772, 0x1773},   {0x17B6, 0x17C8},   {0x1885, 0x1886},   {0x18A9, 0x18A9},
    {0x1920, 0x192B},   {0x1930, 0x1938},   {0x1A17, 0x1A1B},   {0x1A55, 0x1A5E},   {0x1A61, 0x1A74},
    {0x1ABF, 0x1AC0},   {0x1ACC, 0x1ACE},   {0x1B00, 0x1B04},   {0x1B35, 0x1B43},   {0x1B80, 0x1B82},
    {0x1BA1, 0x1BA9},   {0x1BAC, 0x1BAD},   {0x1BE7, 0x1BF1},   {0x1C24, 0x1C36},   {0x1DE7, 0x1DF4},
    {0x24B6, 0x24E9},   {0x2DE0, 0x2DFF},   {0xA674, 0xA67B},   {0xA69E, 0xA69F},   {0xA802, 0xA802},
    {0xA80B, 0xA80B},   {0xA823, 0xA827},   {0xA880, 0xA881},   {0xA8B4, 0xA8C3},   {0xA8C5, 0xA8C5},
    {0xA8FF, 0xA8FF},   {0xA926, 0xA92A},   {0xA947, 0xA952},   {0xA980, 0xA983},   {0xA9B4, 0xA9BF},
    {0xA9E5, 0xA9E5},   {0xAA29, 0xAA36},   {0xAA43, 0xAA43},   {0xAA4C, 0xAA4D},   {0xAA7B, 0xAA7D},
    {0xAAB0, 0xAAB0},   {0xAAB2, 0xAAB4},   {0xAAB7, 0xAAB8},   {0xAABE, 0xAABE},   {0xAAEB, 0xAAEF},
    {0xAAF5, 0xAAF5},   {0xABE3, 0xABEA},   {0xFB1E, 0xFB1E},   {0x10376, 0x1037A}, {0x10A01, 0x10A03},
    {0x10A05, 0x10A06}, {0x10A0C, 0x10A0F}, {0x10D24, 0x10D27}, {0x10EAB, 0x10EAC}, {0x11000, 0x11002},
    {0x11038, 0x11045}, {0x11073, 0x11074}, {0x11082, 0x11082}, {0x110B0, 0x110B8}, {0x110C2, 0x110C2},
    {0x11100, 0x11102}, {0x11127, 0x11132}, {0x11145, 0x11146}, {0x11180, 0x11182}, {0x111B3, 0x111BF},
    {0x111CE, 0x111CF}, {0x1122C, 0x11234}, {0x11237, 0x11237}, {0x1123E, 0x1123E}, {0x112DF, 0x112E8},
    {0x11300, 0x11303}, {0x1133E, 0x11344}, {0x11347, 0x11348}, {0x1134B, 0x1134C}, {0x11357, 0x11357},
    {0x11362, 0x11363}, {0x11435, 0x11441}, {0x11443, 0x11445}, {0x114B0, 0x114C1}, {0x115AF, 0x115B5},
    {0x115B8, 0x115BE}, {0x115DC, 0x115DD}, {0x11630, 0x1163E}, {0x11640, 0x11640}, {0x116AB, 0x116B5},
    {0x1171D, 0x1172A}, {0x1182C, 0x11838}, {0x11930, 0x11935}, {0x11937, 0x11938}, {0x1193B, 0x1193C},
    {0x11940, 0x11940}, {0x11942, 0x11942}, {0x119D1, 0x119D7}, {0x119DA, 0x119DF}, {0x119E4, 0x119E4},
    {0x11A01, 0x11A0A}, {0x11A35, 0x11A39}, {0x11A3B, 0x11A3E}, {0x11A51, 0x11A5B}, {0x11A8A, 0x11A97},
    {0x11C2F, 0x11C36}, {0x11C38, 0x11C3E}, {0x11C92, 0x11CA7}, {0x11CA9, 0x11CB6}, {0x11D31, 0x11D36},
    {0x11D3A, 0x11D3A}, {0x11D3C, 0x11D3D}, {0x11D3F, 0x11D41}, {0x11D43, 0x11D43}, {0x11D47, 0x11D47},
    {0x11D8A, 0x11D8E}, {0x11D90, 0x11D91}, {0x11D93, 0x11D96}, {0x11EF3, 0x11EF6}, {0x16F4F, 0x16F4F},
    {0x16F51, 0x16F87}, {0x16F8F, 0x16F92}, {0x16FF0, 0x16FF1}, {0x1BC9E, 0x1BC9E}, {0x1E000, 0x1E006},
    {0x1E008, 0x1E018}, {0x1E01B, 0x1E021}, {0x1E023, 0x1E024}, {0x1E026, 0x1E02A}, {0x1E947, 0x1E947},
    {0x1F130, 0x1F149}, {0x1F150, 0x1F169}, {0x1F170, 0x1F189}};

// Alphanumeric in the Unicode sense: alphabetic (letters and the marks above) or numeric (the
// categories L and N from the tables this program is built with), so a test's folder is named
// the same whatever locales the machine has. `text` is the one well-formed code point `c`.
bool unicode_alnum(char32_t c, std::string_view text) {
    static const RE2 letter_or_digit(R"([\pL\pN])");
    if (RE2::FullMatch(text, letter_or_digit)) return true;
    const auto* past = std::upper_bound(std::begin(alphabetic_marks), std::end(alphabetic_marks), c,
                                        [](char32_t v, const auto& range) { return v < range.first; });
    return past != std::begin(alphabetic_marks) && c <= std::prev(past)->second;
}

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
        if (c == ' ' || c == '-' || c == '.' || c == '_' || (c != 0xFFFD && unicode_alnum(c, id.substr(i, n))))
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
