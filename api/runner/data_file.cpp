#include "api/runner/data_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <system_error>

#include "core/json/text_reader.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "engine/http/utf8.hpp"

namespace tavrel::api::runner {
namespace fs = std::filesystem;
namespace {

std::string too_many_rows() {
    return fmt::format("The data file has more than {} rows (the most iterations a run can have)", max_iterations);
}

std::string_view strip_bom(std::string_view s) { return s.starts_with("\xEF\xBB\xBF") ? s.substr(3) : s; }

// The text after the last "." of the file name; none when the name has no "." after its first
// character, or is "..".
std::string extension_of(const fs::path& p) {
    const auto name = p.filename().string();
    if (name == "..") return {};
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return engine::http::utf8::lossy(std::string_view(name).substr(dot + 1));
}

// Component-wise: `inner` lies under `outer` (or is it).
bool lies_under(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

std::expected<ParsedData, std::string> parse_json_rows(std::string_view text) {
    auto v = json::parse_json(text);
    if (!v) return std::unexpected("The data file is not valid JSON: " + v.error().text());
    if (!v->is_array()) return std::unexpected(std::string("JSON data must be an array of objects, one per iteration"));
    if (v->size() > max_iterations) return std::unexpected(too_many_rows());
    ParsedData out;
    std::set<std::string, std::less<>> seen;
    std::size_t n = 0;
    for (auto& item : *v) {
        ++n;
        if (!item.is_object()) return std::unexpected(fmt::format("Item {} of the JSON data is not an object", n));
        DataRow row;
        for (auto& [key, value] : item.items()) {
            if (seen.insert(key).second) out.columns.push_back(key);
            row[key] = std::move(value);
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

struct CsvRecord {
    std::vector<std::string> fields;
    std::size_t line = 1;  // where the record starts
};

// Splits CSV text into records; blank lines make none. At most header + max_iterations records.
std::expected<std::vector<CsvRecord>, std::string> csv_records(std::string_view s) {
    std::vector<CsvRecord> out;
    CsvRecord rec;
    std::string field;
    bool field_started = false;  // any character (or quote) typed into the current field
    bool line_has_content = false;
    std::size_t line = 1;
    rec.line = 1;
    auto close_record = [&]() -> std::expected<void, std::string> {
        if (line_has_content) {
            rec.fields.push_back(std::move(field));
            out.push_back(std::move(rec));
            if (out.size() > std::size_t{max_iterations} + 1) return std::unexpected(too_many_rows());
        }
        rec = CsvRecord{};
        field.clear();
        field_started = false;
        line_has_content = false;
        return {};
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '"' && !field_started) {
            const std::size_t open_line = line;
            field_started = line_has_content = true;
            ++i;
            for (;;) {
                if (i >= s.size())
                    return std::unexpected(
                        fmt::format("The CSV data has a quote on line {} that is never closed", open_line));
                const char q = s[i];
                if (q == '"') {
                    if (i + 1 < s.size() && s[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                if (q == '\r' || q == '\n') {
                    field += '\n';
                    ++line;
                    i += (q == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
                    continue;
                }
                field += q;
                ++i;
            }
            continue;
        }
        if (c == ',') {
            rec.fields.push_back(std::move(field));
            field.clear();
            field_started = false;
            line_has_content = true;
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            i += (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1;
            if (auto r = close_record(); !r) return std::unexpected(r.error());
            ++line;
            rec.line = line;
            continue;
        }
        if (rec.fields.empty() && !field_started) rec.line = line;
        field += c;
        field_started = line_has_content = true;
        ++i;
    }
    if (auto r = close_record(); !r) return std::unexpected(r.error());
    return out;
}

std::expected<ParsedData, std::string> parse_csv_rows(std::string_view text) {
    auto records = csv_records(text);
    if (!records) return std::unexpected(records.error());
    ParsedData out;
    if (records->empty()) return out;
    std::set<std::string, std::less<>> names;
    std::size_t col = 0;
    for (const auto& raw : records->front().fields) {
        ++col;
        std::string name(text::trim(raw));
        if (name.empty()) return std::unexpected(fmt::format("Column {} of the CSV header has no name", col));
        if (!names.insert(name).second)
            return std::unexpected(fmt::format("The CSV header has the column '{}' twice", name));
        out.columns.push_back(std::move(name));
    }
    for (std::size_t r = 1; r < records->size(); ++r) {
        auto& rec = (*records)[r];
        auto& values = rec.fields;
        while (values.size() > out.columns.size() && values.back().empty()) values.pop_back();
        if (values.size() > out.columns.size())
            return std::unexpected(fmt::format("Line {} of the CSV data has {} values, but the header has {} columns",
                                               rec.line, values.size(), out.columns.size()));
        DataRow row;
        for (std::size_t k = 0; k < out.columns.size(); ++k)
            row[out.columns[k]] = k < values.size() ? Json(std::move(values[k])) : Json("");
        out.rows.push_back(std::move(row));
    }
    return out;
}

}  // namespace

std::string_view data_file_format(std::string_view extension, std::string_view bytes) {
    if (text::iequals(extension, "csv")) return "csv";
    if (text::iequals(extension, "json")) return "json";
    for (char c : strip_bom(bytes)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
        return c == '[' ? "json" : "csv";
    }
    return "csv";
}

std::expected<ParsedData, std::string> parse_data_file(std::string_view extension, std::string_view bytes) {
    const auto text = strip_bom(bytes);
    if (const auto ok = engine::http::utf8::valid_prefix(text); ok != text.size()) {
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(ok), '\n');
        return std::unexpected(fmt::format(
            "The data file is not UTF-8 text (line {}). Save it as UTF-8, e.g. \"CSV UTF-8\" in Excel.", line));
    }
    auto parsed = data_file_format(extension, bytes) == "json" ? parse_json_rows(text) : parse_csv_rows(text);
    if (!parsed) return parsed;
    if (parsed->rows.empty()) return std::unexpected(std::string("The data file has no rows"));
    return parsed;
}

std::expected<DataFile, std::string> load_data_file(std::string_view path_text, const fs::path& workspace_root,
                                                    bool allow_outside_workspace) {
    const fs::path given(path_text);
    const fs::path path = path_text.starts_with('/') ? given : workspace_root / given;
    const auto shown = path.string();
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) return std::unexpected(fmt::format("Data file '{}': {}", shown, ec.message()));
    if (!allow_outside_workspace) {
        std::error_code e1, e2;
        const auto file = fs::canonical(path, e1);
        const auto root = fs::canonical(workspace_root, e2);
        if (e1 || e2 || !lies_under(file, root))
            return std::unexpected(fmt::format(
                "Data file '{}' is outside the workspace folder. Move it into the workspace, or allow files outside "
                "the workspace in Settings \u2192 Data & privacy.",
                shown));
    }
    if (!fs::is_regular_file(status))
        return std::unexpected(fmt::format("Data file '{}' is not a regular file", shown));
    const auto size = fs::file_size(path, ec);
    if (ec) return std::unexpected(fmt::format("Data file '{}': {}", shown, ec.message()));
    if (size > max_data_file_bytes) return std::unexpected(fmt::format("Data file '{}' is larger than 50 MB", shown));
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(size));
    if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return std::unexpected(
            fmt::format("Could not read '{}': {}", shown, std::error_code(errno, std::generic_category()).message()));
    // The file may have grown since its size was read: what was read is what counts.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    const auto ext = extension_of(path);
    auto parsed = parse_data_file(ext, bytes);
    if (!parsed) return std::unexpected(parsed.error());
    return DataFile{std::string(data_file_format(ext, bytes)), std::move(parsed->columns), std::move(parsed->rows)};
}

std::string cell_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tavrel::api::runner
