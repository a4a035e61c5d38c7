#pragma once
// A small path language pointing at one value in a JSON document: member names and array indexes
// only ($.items[0].id, $['a b'], items[-1]). Parsed once, applied to any number of documents.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/expected.hpp"
#include "core/json/json.hpp"

namespace tavrel::formats::match {

class JsonSelector {
public:
    using Step = std::variant<std::string, std::int64_t>;  // a member name or an index

    // The selector, or an error text for the user.
    static std::expected<JsonSelector, std::string> parse(std::string_view path);

    // The value reached, or none when nothing is reached.
    const Json* find(const Json& document) const;
    // The match text of the value reached; none when nothing is reached or it is null.
    std::optional<std::string> select(const Json& document) const;

    const std::vector<Step>& steps() const { return steps_; }

private:
    std::vector<Step> steps_;
};

}  // namespace tavrel::formats::match
