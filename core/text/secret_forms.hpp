#pragma once
// The texts a secret turns into once something encodes it: the lists every masking of secrets
// builds on, so the request console, the history and what an AI agent is shown hide the same
// forms of a value.
//
// `send_road_forms` gives what this program's own sending writes: the secret inside a form body or
// query ("+" for a space), percent-encoded with "%20" for a space, escaped inside a JSON string,
// and as the URL parser leaves it in a query or a path (only the space, controls, non-ASCII bytes
// and a few marks escaped).
//
// `echo_forms` gives what a matcher that reads escapes itself cannot get back from the text: the
// form-urlencoded form, hex of the bytes (without and with ":" between bytes), the Base64
// characters the secret alone fixes at each of the three byte offsets, and those of the hex form
// (lower and upper case). Escapes of every character (percent, "\u", "\x", HTML entities) and the
// case of letters are the matcher's to undo (api/session/redaction.hpp); runs shorter than
// `base64_run_min_chars` are left out, as they would mask ordinary text. Each form but the Base64
// runs of the hex carries its `piece`: the fewest bytes the form of any `piece_chars` consecutive
// characters of the secret takes, so a matcher can hide a part of the secret as well as the whole.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::core::text {

inline constexpr std::size_t base64_run_min_chars = 8;
// A part of a secret this long (in characters that are not blanks) is hidden on its own.
inline constexpr std::size_t piece_chars = 8;

// The send road's forms of `secret` other than the secret itself, each once, in a fixed order.
std::vector<std::string> send_road_forms(std::string_view secret);

struct EchoForm {
    std::string text;
    std::size_t piece = 0;  // bytes; 0 when the secret has fewer than `piece_chars` characters
    bool operator==(const EchoForm&) const = default;
};

// The echo forms of `secret` other than the secret itself, each once, in a fixed order.
std::vector<EchoForm> echo_forms(std::string_view secret);

// The fewest bytes `piece_chars` consecutive characters of `secret` take once blanks (space, tab,
// line breaks) are left out; 0 when fewer characters remain.
std::size_t secret_piece_bytes(std::string_view secret);

// The text between the quotes of a JSON string as a writer that escapes only what it must
// writes it (quotation mark, backslash, controls; other bytes as they are).
std::string json_string_escape(std::string_view s);

}  // namespace tavrel::core::text

namespace tavrel {
namespace text = core::text;
}
