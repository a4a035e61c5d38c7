#pragma once
// An environment: a named set of variables, of which one may be active at a time.
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/instances.hpp"
#include "workspace/model/variable.hpp"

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
};

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_EXTERN(tavrel::workspace::Environment)
