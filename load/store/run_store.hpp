#pragma once
// Finished load runs, one compact JSON file per run ("<run id>.json": the run's list entry and
// its summary) in the application data folder under "load-runs", then the workspace key, then
// the test's id made safe for a folder name. At most 30 runs are kept per test.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "load/metrics/summary.hpp"

namespace tavrel::load::store {

inline constexpr std::size_t kept_runs = 30;

struct StoreError {
    std::string code;  // "invalidInput", "notFound", "parse"
    std::string message;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

// The folder of a test's runs; an id with nothing left once made safe is refused.
StoreResult<std::filesystem::path> load_runs_dir(const std::filesystem::path& data_dir, std::string_view workspace_key,
                                                 std::string_view test_id);
// The file of one run; a run id other than ASCII letters, digits and "-" is refused first.
StoreResult<std::filesystem::path> run_file_path(const std::filesystem::path& data_dir, std::string_view workspace_key,
                                                 std::string_view test_id, std::string_view run_id);

// Writes the run's file (through a temporary file and a rename) and prunes the folder to its 30
// newest entries by modification time, whatever their names (a folder among the oldest stays).
// Failures are logged, never returned.
void save_load_run(const std::filesystem::path& runs_dir, std::string_view run_id, const metrics::Summary& summary);

// The runs of a folder, newest first; unreadable files are left out; a missing folder is empty.
std::vector<metrics::LoadRunRecord> list_load_runs(const std::filesystem::path& runs_dir);

// One stored run's summary ("notFound" when the file cannot be read, "parse" when it is damaged).
StoreResult<metrics::Summary> read_stored_run(const std::filesystem::path& run_file);

// Reading of the stored text: both members required (`full`) or only "record".
std::expected<metrics::LoadRunRecord, std::string> parse_stored_record(std::string_view text);
std::expected<metrics::Summary, std::string> parse_stored_summary(std::string_view text);

bool path_exists(const std::filesystem::path& p);

}  // namespace tavrel::load::store
