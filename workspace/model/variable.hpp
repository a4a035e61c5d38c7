#pragma once
// A named value of the workspace or of an environment, and the readers of the row lists that the
// workspace, its environments and the shipped API catalog hold.
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/buffered.hpp"
#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/request_parts.hpp"

namespace tavrel::workspace {

// One variable. Unlike a `KeyValue` it has no description (a `description` key is skipped), and
// a secret one is kept on this computer only, never in the workspace files.
struct Variable {
    std::string key;
    std::string value;
    bool enabled = true;
    bool secret = false;

    static constexpr std::string_view record_name = "Variable";
    static constexpr auto fields() {
        using rec::Omit;
        return std::tuple{rec::required("key", &Variable::key), rec::field("value", &Variable::value),
                          rec::field("enabled", &Variable::enabled, Omit::when_default),
                          rec::field("secret", &Variable::secret, Omit::when_default)};
    }
    bool operator==(const Variable&) const = default;

    // The field index of `key` (0 to 3), or 4 for a key that is skipped.
    static std::size_t match_field(std::string_view key);

    // A JSON array of variables (objects or positional arrays).
    static json::ReadResult<std::vector<Variable>> from_value(Json v);
    // Variables held as buffered content (the catalog's YAML rows); `unit_as_null` when the
    // content was buffered from JSON rather than YAML.
    static json::ReadResult<std::vector<Variable>> list_from_content(json::BufferedValue v, bool unit_as_null = false);
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Variable)
