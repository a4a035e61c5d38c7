#pragma once
// The application's own state between runs, "state.json" in the data folder: the recently
// opened workspaces, the environment selected in each workspace, and the workspace to reopen.
//
// One bad entry does not cost the rest: `LocalState::from_json_text` skips an entry it cannot
// read (a recent workspace without "openedAt", a selected environment that is not a text, a
// "recent" that is not a list), keeps everything else, and hands back what it skipped. Only text
// that is not JSON at all, or not an object, fails the whole read: the caller then starts from the
// empty state, and its next save writes over the file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/text_reader.hpp"
#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"

namespace tavrel::workspace {

struct RecentWorkspace {
    std::string path;
    std::string name;
    std::int64_t opened_at = 0;  // milliseconds since 1970-01-01 00:00 UTC

    static constexpr std::string_view record_name = "RecentWorkspace";
    static constexpr auto fields() {
        using R = RecentWorkspace;
        return std::tuple{rec::required("path", &R::path), rec::required("name", &R::name),
                          rec::required("openedAt", &R::opened_at)};
    }
    bool operator==(const RecentWorkspace&) const = default;

    // The list at the reader's position, all or nothing; errors carry their position.
    static json::ReadResult<std::vector<RecentWorkspace>> list_from_json_text(json::TextReader& reader);
};

struct LoadedState;

struct LocalState {
    std::vector<RecentWorkspace> recent;
    rec::StringMap<std::string> active_env;  // workspace -> selected environment id
    std::optional<std::string> last_workspace;

    static constexpr std::string_view record_name = "LocalState";
    static constexpr auto fields() {
        using S = LocalState;
        // "lastWorkspace" is always written, null when there is none.
        return std::tuple{rec::field("recent", &S::recent), rec::field("activeEnv", &S::active_env),
                          rec::field("lastWorkspace", &S::last_workspace)};
    }
    bool operator==(const LocalState&) const = default;

    static json::ReadResult<LoadedState> from_json_text(std::string_view text);
    Json to_value() const;
    // Compact JSON text; texts are written byte for byte, never refused.
    std::string to_json_text() const;
};

struct LoadedState {
    LocalState state;
    // One line per skipped entry: where it stood and why ("recent[1]: missing field `openedAt`
    // at line 3 column 5").
    std::vector<std::string> skipped;
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::RecentWorkspace)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::LocalState)
