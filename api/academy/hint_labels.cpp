// The controls a hint names, against the labels the window shows. The front end keeps its labels
// as strings in its components, so the list of those hints may name stays here; a test finds each
// in web/src.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "api/academy/lint.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::academy {

namespace {

constexpr std::array<std::string_view, 15> kWindowLabels = {
    "Send every…",
    "Answer 404",
    "Requests no route matches",
    "Forward to a backend",
    "Error (500)",
    "Drop the connection",
    "Never answer",
    "New folder",
    "Pre-request",
    "Post-response",
    "Lab environment",
    "Do it for me",
    "Ack",
    "Start",
    "Issuer",
};

// Words before an opening quote that choose a control: "Switch on "Ack"", "left at "Answer 404"".
constexpr std::string_view kChoosingWords[] = {"switch on", "switch off", "turn on", "turn off", "left at", "set to",
                                               "choose",    "pick",       "click",   "press",    "select",  "tick"};
// Words around a capitalised quoted text that make it a control's label: "under "Post-response"",
// "the "New folder" entry" (a lower-case one there is a JSON key or a field: "under "args"").
constexpr std::string_view kPlaceWords[] = {"under", "open"};
constexpr std::string_view kControlNouns[] = {"entry",   "button",   "menu", "tab",     "switch", "option",
                                              "section", "checkbox", "pane", "setting", "toggle", "line"};

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool word_at_end(std::string_view text, std::string_view word) {
    return text.ends_with(word) && (text.size() == word.size() ||
                                    !std::isalpha(static_cast<unsigned char>(text[text.size() - word.size() - 1])));
}

bool word_at_start(std::string_view text, std::string_view word) {
    return text.starts_with(word) &&
           (text.size() == word.size() || !std::isalpha(static_cast<unsigned char>(text[word.size()])));
}

bool names_a_control(std::string_view before, std::string_view quoted, std::string_view after) {
    if (quoted.ends_with("...") || quoted.ends_with("…")) return true;
    const auto b = lower(text::trim(before));
    for (auto w : kChoosingWords)
        if (word_at_end(b, w)) return true;
    if (quoted.empty() || !std::isupper(static_cast<unsigned char>(quoted.front()))) return false;
    for (auto w : kPlaceWords)
        if (word_at_end(b, w)) return true;
    const auto a = lower(text::trim(after));
    for (auto n : kControlNouns)
        if (word_at_start(a, n)) return true;
    return false;
}

// The hint with its code spans blanked out: quotes inside code are code.
std::string without_code(std::string_view s) {
    std::string out(s);
    bool in_code = false;
    for (auto& c : out) {
        if (c == '`') {
            in_code = !in_code;
            c = ' ';
        } else if (in_code) {
            c = ' ';
        }
    }
    return out;
}

}  // namespace

std::span<const std::string_view> window_labels() { return kWindowLabels; }

std::vector<std::string> lint_hint_labels(std::string_view hint) {
    std::vector<std::string> out;
    const auto plain = without_code(hint);
    const std::string_view text(plain);
    std::size_t at = 0;
    while (true) {
        const auto open = text.find('"', at);
        if (open == std::string_view::npos) break;
        const auto close = text.find('"', open + 1);
        if (close == std::string_view::npos) break;
        const auto quoted = hint.substr(open + 1, close - open - 1);
        at = close + 1;
        if (!names_a_control(text.substr(0, open), quoted, text.substr(close + 1))) continue;
        if (std::find(kWindowLabels.begin(), kWindowLabels.end(), quoted) == kWindowLabels.end())
            out.push_back(fmt::format("\"{}\" is no label the window shows", quoted));
    }
    return out;
}

}  // namespace tavrel::api::academy
