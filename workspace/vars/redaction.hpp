#pragma once
// Secret values that must not be shown: each value of a secret variable (longer than 2 bytes),
// its form-urlencoded form, and the Base64 form of a Basic credential pair it takes part in are
// replaced by the variable's name in double braces. Shared read-only by the console entries, the
// request shown in a send result, the run records and the URL written to the history.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::workspace {

struct Redaction {
    std::string value;
    std::string replacement;  // "{{name}}"
};
using Redactions = std::shared_ptr<const std::vector<Redaction>>;

// Adds the value and, when it differs, its form-urlencoded form. Values of 2 bytes or less are
// left out: they would mask ordinary text everywhere.
void add_redaction(std::vector<Redaction>& out, std::string_view name, std::string_view value);

// For a Basic credential pair "user:password" that holds a redacted value: its Base64 form,
// replaced by the pair with the redactions applied ("alice:{{password}}"), so the header reads
// "Basic alice:{{password}}" and no longer decodes to the secret. A pair without a secret adds
// nothing.
void add_basic_pair(std::vector<Redaction>& out, std::string_view user, std::string_view password);

// `text` with every redacted value replaced, longest values first so a value that contains
// another is masked whole.
std::string redact(std::string_view text, const std::vector<Redaction>& redactions);

}  // namespace tavrel::workspace
