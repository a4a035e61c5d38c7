#pragma once
// An environment: a named set of variables, of which one may be active at a time.
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/variable.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace {

struct Environment {
    std::string name;
    std::vector<Variable> variables;  // written also when empty

    static constexpr std::string_view record_name = "Environment";
    static constexpr auto fields() {
        return std::tuple{rec::required("name", &Environment::name), rec::field("variables", &Environment::variables)};
    }
    bool operator==(const Environment&) const = default;

    static json::ReadResult<Environment> from_value(Json v);
    Json to_value() const;

    // An environment file under "environments/" (workspace/files/workspace_files.hpp): read with
    // its errors naming the file; written atomically, not private.
    static WsResult<Environment> load_yaml(const std::filesystem::path& path);
    static WsResult<void> save_yaml(const std::filesystem::path& path, const Environment& env);
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Environment)
