#pragma once
// The two ways `Document::parse` reads a text, each alone, for the tests that hold they agree.
#include <optional>
#include <string>
#include <string_view>

#include "workspace/yaml/document.hpp"

namespace tavrel::workspace::yaml::detail {

// The events of a text that is one block mapping of one-line entries of the simple forms (a
// plain key, ": ", then a plain or single-quoted text), read without libyaml; nullopt for any
// other text.
std::optional<Document> parse_one_line_entries(std::string_view text);

// The events of any text as libyaml gives them.
Document parse_with_libyaml(std::string_view text, std::string name = {});

}  // namespace tavrel::workspace::yaml::detail
