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

// {"type":…}
struct TypedSchema {
    std::string type;

    static constexpr std::string_view record_name = "typed schema";
    static constexpr auto fields() { return std::tuple{rec::field("type", &TypedSchema::type)}; }
    bool operator==(const TypedSchema&) const = default;
};

// {"description":…}: a text merged into a generated property.
struct DescriptionText {
    std::string description;

    static constexpr std::string_view record_name = "description text";
    static constexpr auto fields() { return std::tuple{rec::field("description", &DescriptionText::description)}; }
    bool operator==(const DescriptionText&) const = default;
};

// {"type":"object","description":…,"properties":…,"required":[…]}
struct DescribedObjectSchema {
    std::string type = "object";
    std::string description;
    Json properties;
    std::vector<std::string> required;

    static constexpr std::string_view record_name = "described object schema";
    static constexpr auto fields() {
        using S = DescribedObjectSchema;
        return std::tuple{rec::field("type", &S::type), rec::field("description", &S::description),
                          rec::field("properties", &S::properties), rec::field("required", &S::required)};
    }
    bool operator==(const DescribedObjectSchema&) const = default;
};

// {"type":…,"enum":[…],"description":…}, the description left out when empty.
struct EnumSchema {
    std::string type;
    Json values;
    std::string description;

    static constexpr std::string_view record_name = "enum schema";
    static constexpr auto fields() {
        return std::tuple{rec::field("type", &EnumSchema::type), rec::field("enum", &EnumSchema::values),
                          rec::field("description", &EnumSchema::description, rec::Omit::when_default)};
    }
    bool operator==(const EnumSchema&) const = default;
};

// {"type":"array","items":…,"description":…}, the description left out when empty.
struct ListSchema {
    std::string type = "array";
    Json items;
    std::string description;

    static constexpr std::string_view record_name = "list schema";
    static constexpr auto fields() {
        return std::tuple{rec::field("type", &ListSchema::type), rec::field("items", &ListSchema::items),
                          rec::field("description", &ListSchema::description, rec::Omit::when_default)};
    }
    bool operator==(const ListSchema&) const = default;
};

// {"type":"array","description":…,"items":…}
struct DescribedListSchema {
    std::string type = "array";
    std::string description;
    Json items;

    static constexpr std::string_view record_name = "described list schema";
    static constexpr auto fields() {
        using S = DescribedListSchema;
        return std::tuple{rec::field("type", &S::type), rec::field("description", &S::description),
                          rec::field("items", &S::items)};
    }
    bool operator==(const DescribedListSchema&) const = default;
};

// {"type":"object","additionalProperties":…}
struct MapSchema {
    std::string type = "object";
    Json values;

    static constexpr std::string_view record_name = "map schema";
    static constexpr auto fields() {
        return std::tuple{rec::field("type", &MapSchema::type), rec::field("additionalProperties", &MapSchema::values)};
    }
    bool operator==(const MapSchema&) const = default;
};

}  // namespace

Json schema_object(Json properties, std::vector<std::string> required) {
    return rec::to_value(ObjectSchema{"object", std::move(properties), std::move(required)});
}

Json schema_described_object(std::string_view description, Json properties, std::vector<std::string> required) {
    return rec::to_value(
        DescribedObjectSchema{"object", std::string(description), std::move(properties), std::move(required)});
}

Json schema_typed(std::string_view type) { return rec::to_value(TypedSchema{std::string(type)}); }

Json schema_described(std::string_view type, std::string_view description) {
    return rec::to_value(DescribedSchema{std::string(type), std::string(description)});
}

Json schema_description(std::string_view description) {
    return rec::to_value(DescriptionText{std::string(description)});
}

Json schema_enum(std::string_view type, Json values, std::string_view description) {
    return rec::to_value(EnumSchema{std::string(type), std::move(values), std::string(description)});
}

Json schema_list(Json items, std::string_view description) {
    return rec::to_value(ListSchema{"array", std::move(items), std::string(description)});
}

Json schema_described_list(std::string_view description, Json items) {
    return rec::to_value(DescribedListSchema{"array", std::string(description), std::move(items)});
}

Json schema_map(Json values) { return rec::to_value(MapSchema{"object", std::move(values)}); }

Json schema_string(std::string_view description) {
    return rec::to_value(DescribedSchema{"string", std::string(description)});
}

Json variables_schema() {
    Json properties = Json::object();
    properties["key"] = schema_typed("string");
    properties["value"] = schema_typed("string");
    properties["secret"] = schema_described("boolean",
                                            "Kept on this computer only, never in the workspace files; shown to agents "
                                            "as \u2022\u2022\u2022\u2022\u2022\u2022.");
    properties["enabled"] = schema_typed("boolean");
    return schema_list(schema_object(std::move(properties), {"key", "value"}));
}

}  // namespace tavrel::api::agents::tools
