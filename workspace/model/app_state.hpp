#pragma once
// The application's own state between runs, "state.json" in the data folder: the recently
// opened workspaces, the environment selected in each workspace, and the workspace to reopen.
//
// The file is read whole or not at all: `LocalState::from_json_text` fails on text that is not
// JSON, a value of the wrong type, a key given twice or a recent workspace missing one of its keys.
// The caller then starts from the empty state without a word, and its next save writes over the
// file. Absent top-level keys take their empty values; keys it does not know are ignored.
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

    static json::ReadResult<LocalState> from_json_text(std::string_view text);
    Json to_value() const;
    // Compact JSON text; texts are written byte for byte, never refused.
    std::string to_json_text() const;
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::RecentWorkspace)
TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::LocalState)
