#pragma once
// The data file of a collection run: a CSV file with a header row, or a JSON array of objects.
// Each row becomes one iteration's data variables. Reading finds and checks the file (inside the
// workspace unless files outside it are allowed, a regular file of at most 50 MiB), decides the
// format, parses it, and gives the columns and rows or one message that tells the user what is
// wrong. Blocking: callers run `load_data_file` on a blocking worker thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "core/json/json.hpp"

namespace tavrel::api::runner {

inline constexpr std::uint64_t max_data_file_bytes = 52'428'800;
// The most iterations a run can have, and so the most rows a data file may hold.
inline constexpr std::uint32_t max_iterations = 100'000;

// One row: column name to value, ordered by name. CSV values are strings; JSON values keep their type.
using DataRow = std::map<std::string, Json>;

struct DataFile {
    std::string format;  // "csv" or "json"
    std::vector<std::string> columns;
    std::vector<DataRow> rows;  // 1 to max_iterations rows
};

struct ParsedData {
    std::vector<std::string> columns;
    std::vector<DataRow> rows;
};

// `path` starting with "/" is used as it is; any other is joined to `workspace_root`.
std::expected<DataFile, std::string> load_data_file(std::string_view path, const std::filesystem::path& workspace_root,
                                                    bool allow_outside_workspace);

// "csv" or "json": the extension (any case) when it is one of them, else "json" when the first
// character after a byte order mark and white space is "[", else "csv".
std::string_view data_file_format(std::string_view extension, std::string_view bytes);

std::expected<ParsedData, std::string> parse_data_file(std::string_view extension, std::string_view bytes);

// The text a cell shows in previews and reports: strings as they are, null as "", others compact JSON.
std::string cell_text(const Json& value);

}  // namespace tavrel::api::runner
