#pragma once
// A POSIX-shell word splitter for pasted command lines. It splits as sh would (blanks, single and
// double quotes, $'…' escapes, backslashes, line continuations, comments) but never runs or
// expands anything: `$VAR`, `$(…)` and backticks stay in the words as text, and the caller is
// told they were seen. An unquoted `|`, `;`, `&`, `<` or `>` ends the command: what follows
// belongs to another command or a redirection and is dropped.
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace tavrel::formats::curl {

struct ShellWords {
    std::vector<std::string> words;
    bool expansions = false;  // a `$`, `$(…)` or backtick outside single quotes, kept as text
    std::string cut;          // the operator at which the command was cut, "" when none
};

inline constexpr std::string_view unterminated_quote = "The command has an unterminated quote";

std::expected<ShellWords, std::string> split_shell_words(std::string_view text);

}  // namespace tavrel::formats::curl
