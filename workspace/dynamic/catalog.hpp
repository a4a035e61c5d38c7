#pragma once
// The catalogue of dynamic values as lists: constant entries for lookups, owned copies for the
// front end's list of values.
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/dynamic/dynamic.hpp"

namespace tavrel::workspace::dynamic {

inline constexpr std::size_t catalog_size = 170;

// The serialised form of an entry, as listed to the front end.
struct CatalogEntry {
    std::string name, group, description, example, args;
    static constexpr std::string_view record_name = "DynamicValue";
    static constexpr auto fields() {
        return std::tuple{rec::field("name", &CatalogEntry::name), rec::field("group", &CatalogEntry::group),
                          rec::field("description", &CatalogEntry::description),
                          rec::field("example", &CatalogEntry::example), rec::field("args", &CatalogEntry::args)};
    }
    bool operator==(const CatalogEntry&) const = default;
};

// The whole catalogue, in its fixed order.
std::span<const DynamicValueInfo> entries();
// Owned copies of every entry (without generators), in catalogue order.
std::vector<CatalogEntry> catalog();
// The 170 names in catalogue order, built once.
const std::vector<std::string>& names();

}  // namespace tavrel::workspace::dynamic
