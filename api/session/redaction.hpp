#pragma once
// Hiding the user's secrets: the one redaction module of the application, serving two roads.
//
// The send road (console entries, the request shown in a send result, run records, the URL
// written to the history) shares read-only lists the workspace builds with its variable layers:
// `send::Redaction`, `send::Redactions`, `send::add_redaction` (the trimmed value of a secret
// variable when it has 4 characters or more, with its form-urlencoded, percent-encoded and JSON
// string forms, replaced by "{{name}}") and `send::redact` (longest values first).
//
// Everything that goes back to an AI agent, and every report of a run, is redacted harder. One
// list of `Redaction` (value -> replacement) is gathered for each result from every source of
// secrets; each value enters with the forms a reader cannot undo (`text::echo_forms`: the form
// body, hex with and without ":", Base64 runs of the value and of its hex). A `Redactor` compiles
// the list once and reads a text in one pass as two streams at once: the text as it stands, and
// the text with each escape decoded once ("%XX", also "%25XX"; "\uXXXX" with surrogate pairs,
// "\u{…}", "\xXX" and the JSON escapes; HTML entities by number and the usual names), a "+" read
// as a space, and "<br>" and quoted-printable soft breaks left out. Both streams skip blanks (a
// value split by a space or a line break is found whole) and fold ASCII case, "-" onto "+" and "_"
// onto "/" (URL-safe Base64); a value that leaves fewer than three bytes so ("a  b") is found
// only as it stands, byte for byte. Values of fewer than `text::piece_chars` characters are found whole
// by an Aho–Corasick automaton, leftmost match first and the longest at that place; for longer
// values a suffix automaton finds every part of `text::piece_chars` characters or more (a prefix,
// a tail, the two halves of a split) in every form but the Base64 of the hex (found whole), and
// overlapping finds are replaced as one, but for a part that stands in the text as a word of its own
// and reads as ordinary words, numbers and addresses ("password", "PostgreSQL", "db.internal:5432"),
// which honest text shares with many a secret; it is walked only where the last eight bytes read may lie
// in a value.
// A suffix automaton stays linear in the length of the values, where every window of every form as
// a pattern would not (a 1 kB token alone would give some 400,000 trie nodes).
//
// Gathering fails closed: a source that cannot be read withholds the result (`unreadable_message`).
#include <cstddef>
#include "core/expected.hpp"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "workspace/vars/redaction.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

// The send road's lists and their use (workspace/vars/redaction.hpp holds the rules).
namespace tavrel::api::send {

using workspace::add_redaction;
using workspace::redact;
using workspace::Redaction;
using workspace::Redactions;

}  // namespace tavrel::api::send

namespace tavrel::api::session {

using workspace::Redaction;
using RedactionList = std::vector<Redaction>;

inline constexpr std::string_view bullets = "\u2022\u2022\u2022\u2022\u2022\u2022";
inline constexpr std::string_view unreadable_message =
    "Tavrel could not check this result for secrets, so nothing was sent.";
inline constexpr std::size_t secret_min_chars = 4;
inline constexpr std::size_t fragment_min_chars = 8;

enum class Pieces : bool { whole_only, too };

// The add rule of agent lists: the trimmed value (at least `min_chars` characters, not yet
// listed) with its echo forms, the list kept longest first. With `Pieces::too` each part of
// `text::piece_chars` characters or more is hidden as well, in every form.
void add_agent_redaction(RedactionList& list, std::string_view value, std::string_view replacement,
                         std::size_t min_chars = secret_min_chars, Pieces pieces = Pieces::too);
// Appends the entries of `more` whose value `list` lacks, longest first again; an entry both hold
// keeps its replacement and hides its parts when either does.
void merge_missing_redactions(RedactionList& list, const RedactionList& more);

// One of the twelve sensitive header names, ASCII case ignored, whole name only.
bool is_sensitive_header(std::string_view name);
// Does the text hold a "{{…}}" reference? Such a text is a template, not a secret: its secret
// part is the variable's value, a source of its own, and listing the template would hide the
// "{{name}}" that redaction itself writes.
bool holds_variable_reference(std::string_view text);
// For every sensitive header: its whole value (4+, found whole only: "Bearer" and a scheme's words
// are no secret) and each piece cut at " ,;" (after the first "=" of a piece), 8+, all replaced by
// "••••••". A value or piece is listed whatever it holds: one that holds a "{{…}}" reference is
// hidden with its literal parts, so "sid=A1B2C3D4{{sfx}}" shows none of "A1B2C3D4". (A caller
// that lists parts of a value by themselves may ask for more characters for the whole.)
void add_header_redactions(RedactionList& list, const std::vector<std::pair<std::string, std::string>>& headers,
                           std::size_t whole_min_chars = secret_min_chars);
// Calls `f` with each run of text outside the "{{…}}" references of `text`, in order (the whole
// text when it holds none; empty runs left out).
void for_each_literal_run(std::string_view text, const std::function<void(std::string_view)>& f);

class Redactor {
public:
    Redactor();
    explicit Redactor(RedactionList list);
    ~Redactor();
    Redactor(Redactor&&) noexcept;
    Redactor& operator=(Redactor&&) noexcept;

    bool empty() const;
    // The byte length of the longest listed value (0 for an empty list).
    std::size_t longest() const;
    const RedactionList& list() const;

    // None when nothing listed occurs (nothing is copied), else the redacted text.
    std::optional<std::string> redact_or_keep(std::string_view text) const;
    std::string redact_text(std::string_view text) const;
    // Every string and every object key, at every depth.
    Json redact_json(const Json& value) const;
    // "Name: value" per header, sensitive values as "••••••".
    std::vector<std::string> redact_headers(const std::vector<std::pair<std::string, std::string>>& headers) const;
    // Does the text hold any listed value?
    bool occurs_in(std::string_view text) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A body kept only in part: as many bytes as the longest listed value has (`longest()`, line
// breaks not counted) are cut from its end first, and then back to a whole UTF-8 character, so no
// secret cut in half stays readable; then the rest is redacted.
std::string redact_cut_body(const Redactor& r, std::string_view kept);

}  // namespace tavrel::api::session
