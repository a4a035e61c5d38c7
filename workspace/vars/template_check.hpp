#pragma once
// The {{ }} syntax of a text, judged before the text is kept: rendering itself never fails and
// leaves a broken reference as written, so a scenario is checked once, when it is read or saved,
// instead of sending a literal "{{" on every run.
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::workspace {

// None when every "{{" of the text is closed by a "}}" and each reference without references
// inside it names something on one line; else what is wrong with the first reference that is not.
// A "}}" without a "{{" before it is plain text (JSON closes two objects that way).
std::optional<std::string> template_syntax_problem(std::string_view text);

}  // namespace tavrel::workspace
