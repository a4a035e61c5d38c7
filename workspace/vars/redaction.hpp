#pragma once
// Secret values that must not be shown: each value of a secret variable (4 characters or more),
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
    // Bytes: a part of `value` at least this long is hidden on its own as well (0: only the whole
    // value). Only what agents and reports are shown honours it (api/session/redaction.hpp).
    std::size_t piece = 0;
};
using Redactions = std::shared_ptr<const std::vector<Redaction>>;

// The one way a secret enters a redaction list. The candidate is trimmed (Unicode White_Space);
// fewer than `min_chars` characters, or a text already in the list, adds nothing. Otherwise the
// forms the secret takes elsewhere come first: inside a form body or query ("+" for a space),
// percent-encoded with "%20" for a space, and escaped inside a JSON string, each once and only
// where it differs; then the text itself. The list stays ordered longest first (stable), so a
// short secret inside a longer one never breaks the longer one's replacement.
void add_redaction(std::vector<Redaction>& out, std::string_view candidate, std::string_view replacement,
                   std::size_t min_chars);

// The send road's form: the value of the secret variable `name`, replaced by "{{name}}"; values of
// fewer than 4 characters are left out, as they would mask ordinary text everywhere.
inline constexpr std::size_t send_redaction_min_chars = 4;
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
