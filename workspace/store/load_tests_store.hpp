#pragma once
// The load tests of a workspace: one YAML file per load test in "loadtests/", with the same
// mechanics as server definitions. `Workspace::write_load_test_file` rewrites a load test in
// place without ever renaming its file: the application rewrites targets after requests move or
// get new names.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "workspace/model/load_test.hpp"
#include "workspace/store/flat_items.hpp"

namespace tavrel::workspace {

inline constexpr FlatFolder load_tests_folder{"loadtests", "load test"};

// One row of the load-test list.
struct LoadTestNode {
    std::string id;
    std::string name;  // the display name: the load test's name, or the id when that is blank
    LoadModel model = LoadModel::virtual_users;
    std::uint32_t targets = 0;        // enabled targets
    std::uint64_t duration_secs = 0;  // all stages together
    std::uint32_t seq = 0;
    std::optional<std::string> error;  // the file could not be read, or absent

    static constexpr std::string_view record_name = "LoadTestNode";
    static constexpr auto fields() {
        using N = LoadTestNode;
        return std::tuple{rec::field("id", &N::id),
                          rec::field("name", &N::name),
                          rec::field("model", &N::model),
                          rec::field("targets", &N::targets),
                          rec::field("durationSecs", &N::duration_secs),
                          rec::field("seq", &N::seq),
                          rec::field("error", &N::error, rec::Omit::when_default)};
    }
    bool operator==(const LoadTestNode&) const = default;

    Json to_json() const;
};

WsResult<std::filesystem::path> load_test_file_path(const Workspace& ws, std::string_view id);
// The load test in a file below "loadtests/", read as every item file is (item_file.hpp).
WsResult<LoadTest> read_load_test_file(const std::filesystem::path& path);
std::vector<ScanEntry<LoadTest>> scan_load_tests(const Workspace& ws);
// Writes the load test, seq included, over its existing file and gives the file's path; the file
// keeps its name. The first half of saving and of rewriting in place.
WsResult<std::filesystem::path> write_existing_load_test(const Workspace& ws, std::string_view id,
                                                         const LoadTest& test);
// Reading, listing, creating, saving, rewriting in place, duplicating, reordering and trashing
// load tests are members of `Workspace` (workspace.hpp), defined in load_tests_store.cpp.

}  // namespace tavrel::workspace
