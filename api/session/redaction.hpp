#pragma once
// Hiding the user's secrets: the one redaction module of the application, serving two roads.
//
// The send road (console entries, the request shown in a send result, run records, the URL
// written to the history) shares read-only lists the workspace builds with its variable layers:
// `send::Redaction`, `send::Redactions`, `send::add_redaction` (the trimmed value of a secret
// variable when it has 4 characters or more, with its form-urlencoded, percent-encoded and JSON
// string forms, replaced by "{{name}}") and `send::redact` (longest values first).
//
// Everything that goes back to an AI agent is redacted harder. One list of `Redaction`
// (value -> replacement) is gathered for each result, before and after the tool runs, from every
// source of secrets; each value enters with every form a server may echo it in
// (`text::secret_forms` with `FormBreadth::every`: percent-encoded once or twice, hex, the JSON
// escapes of the usual writers, HTML entities, Base64 runs). A `Redactor` compiles the list into
// one Aho–Corasick automaton and replaces every form in one pass, leftmost match first and the
// longest at that place; line breaks in the text are stepped over, so a form split across lines
// is found whole (and replaced with the line breaks inside it).
//
// Gathering fails closed: a source that cannot be read withholds the result (`unreadable_message`).
#include <cstddef>
#include <expected>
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

// The add rule of agent lists: the trimmed value (at least `min_chars` characters, not yet
// listed) with every encoded form, the list kept longest first.
void add_agent_redaction(RedactionList& list, std::string_view value, std::string_view replacement,
                         std::size_t min_chars = secret_min_chars);
// Appends the entries of `more` whose value `list` lacks, longest first again.
void merge_missing_redactions(RedactionList& list, const RedactionList& more);

// One of the twelve sensitive header names, ASCII case ignored, whole name only.
bool is_sensitive_header(std::string_view name);
// Does the text hold a "{{…}}" reference? Such a text is a template, not a secret: its secret
// part is the variable's value, a source of its own, and listing the template would hide the
// "{{name}}" that redaction itself writes.
bool holds_variable_reference(std::string_view text);
// For every sensitive header: its whole value (4+) and each piece cut at " ,;" (after the first
// "=" of a piece), 8+, all replaced by "••••••". A value or piece holding a variable reference
// is left out.
void add_header_redactions(RedactionList& list, const std::vector<std::pair<std::string, std::string>>& headers);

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

// A body kept only in part: the last (longest value − 1) bytes are cut first, so no secret cut in
// half stays readable, then the rest is redacted.
std::string redact_cut_body(const Redactor& r, std::string_view kept);

}  // namespace tavrel::api::session
