#include "api/agents/tools/definition.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"

namespace tavrel::api::agents::tools {

namespace {

// {"type":"object","properties":…,"required":[…]}: every object a tool's schema describes.
struct ObjectSchema {
    std::string type = "object";
    Json properties;
    std::vector<std::string> required;

    static constexpr std::string_view record_name = "object schema";
    static constexpr auto fields() {
        return std::tuple{rec::field("type", &ObjectSchema::type), rec::field("properties", &ObjectSchema::properties),
                          rec::field("required", &ObjectSchema::required)};
    }
    bool operator==(const ObjectSchema&) const = default;
};

// {"type":…,"description":…}
struct DescribedSchema {
    std::string type;
    std::string description;

    static constexpr std::string_view record_name = "described schema";
    static constexpr auto fields() {
        return std::tuple{rec::field("type", &DescribedSchema::type),
                          rec::field("description", &DescribedSchema::description)};
    }
    bool operator==(const DescribedSchema&) const = default;
};

}  // namespace

Json schema_object(Json properties, std::initializer_list<std::string_view> required) {
    return rec::to_value(
        ObjectSchema{"object", std::move(properties), std::vector<std::string>(required.begin(), required.end())});
}

Json schema_string(std::string_view description) {
    return rec::to_value(DescribedSchema{"string", std::string(description)});
}

}  // namespace tavrel::api::agents::tools
