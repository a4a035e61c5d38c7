#pragma once
// The texts a secret turns into once something encodes it: the one list that every masking of
// secrets builds on, so the request console, the history and what an AI agent is shown hide the
// same forms of a value.
//
// `FormBreadth::send_road` gives what this program's own sending writes: the secret inside a form
// body or query ("+" for a space), percent-encoded with "%20" for a space, escaped inside a JSON
// string, and as the URL parser leaves it in a query or a path (only the space, controls, non-ASCII
// bytes and a few marks escaped). `FormBreadth::every` adds what a server that echoes a secret may write back: every usual
// percent-encoder (either hex case, a few sets of kept marks), percent-encoding applied twice, hex
// of the bytes (either case), the JSON escapes of other writers ("\/", "\u0026 \u003c \u003e",
// non-ASCII or every character as "\uXXXX", either hex case), HTML entities as the usual escapers
// write them, and the Base64 and URL-safe Base64 characters the secret alone fixes at each of the
// three byte offsets (runs shorter than `base64_run_min_chars` are left out: they would mask ordinary
// text). A form that wraps across lines is one of these with line breaks inside; the matcher that
// uses the list skips line breaks.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::core::text {

enum class FormBreadth { send_road, every };

inline constexpr std::size_t base64_run_min_chars = 8;

// The forms of `secret` other than the secret itself, each once, in a fixed order.
std::vector<std::string> secret_forms(std::string_view secret, FormBreadth breadth);

// The text between the quotes of a JSON string as a writer that escapes only what it must
// writes it (quotation mark, backslash, controls; other bytes as they are).
std::string json_string_escape(std::string_view s);

}  // namespace tavrel::core::text

namespace tavrel {
namespace text = core::text;
}
