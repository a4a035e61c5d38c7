#pragma once
// Secret values that must not be shown: each value of a secret variable (longer than 2 bytes) and
// its form-urlencoded form are replaced by the variable's name in double braces. Shared read-only
// by the console entries and the URL written to the history.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::api::send {

struct Redaction {
    std::string value;
    std::string replacement;  // "{{name}}"
};
using Redactions = std::shared_ptr<const std::vector<Redaction>>;

// Adds the value and, when it differs, its form-urlencoded form. Values of 2 bytes or less are
// left out: they would mask ordinary text everywhere.
void add_redaction(std::vector<Redaction>& out, std::string_view name, std::string_view value);

// `text` with every redacted value replaced, longest values first so a value that contains
// another is masked whole.
std::string redact(std::string_view text, const std::vector<Redaction>& redactions);

}  // namespace tavrel::api::send
