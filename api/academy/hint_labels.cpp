// The controls a hint names, against the labels the window shows. The front end keeps its labels
// as strings in its components, so the list of those hints may name stays here; a test finds each
// in web/src.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "api/academy/lint.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::academy {

namespace {

constexpr std::string_view kWindowLabels[] = {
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
    // The request's tabs and the pickers in them.
    "Params",
    "Headers",
    "Body",
    "Auth",
    "Scripts",
    "Settings",
    "Connection",
    "JSON",
    "Form URL-encoded",
    "Multipart form",
    "Inherit from parent",
    "Basic auth",
    "Bearer token",
    "API key",
    "Digest auth",
    "JWT (signed by Tavrel)",
    "NTLM (Windows)",
    "HS256",
    "TCP",
    "Send",
    "Connect",
    "Disconnect",
    "Subscribe",
    "One message per line",
    "Verify TLS certificates",
    "Text",
    "Save",
    "HTTP/1.1",
    "HTTP/2",
    "OAuth 2.0",
    "Repeat until",
    // The response's views.
    "Visualize",
    "JSONPath",
    "jq",
    // The sidebar, the servers and the settings.
    "Import…",
    "OpenAPI URL",
    "cURL",
    "Copy as cURL or code",
    "Mock this folder…",
    "Servers",
    "New server",
    "Mock API (HTTP)",
    "Mock from OpenAPI…",
    "TLS",
    "CA certificate",
    "Tools",
    "Port check",
    "Ping",
    "TLS inspector",
    "Certificate decoder",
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

namespace {

bool known_label(std::string_view label) {
    return std::find(std::begin(kWindowLabels), std::end(kWindowLabels), label) != std::end(kWindowLabels);
}

// Words before a bare label that choose it: "pick Bearer token", "use Disconnect".
constexpr std::string_view kBareChoosingWords[] = {"choose", "pick", "click", "press", "select", "tick", "use"};
// Nouns after a bare label that make it a control's: "the Headers tab" (not "line": "the
// Content-Type line" is a header's).
constexpr std::string_view kBareControlNouns[] = {"entry",   "button",   "menu", "tab",     "switch", "option",
                                                  "section", "checkbox", "pane", "setting", "toggle"};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The bold spans of a text (its code spans and quotes blanked out in `plain`), each checked as
// a control's label when its words say it names one; a "→" path names one control per part.
void bold_labels(std::string_view text, std::string_view plain, std::vector<std::string>& out) {
    std::size_t at = 0;
    while (true) {
        const auto open = plain.find("**", at);
        if (open == std::string_view::npos) break;
        const auto close = plain.find("**", open + 2);
        if (close == std::string_view::npos) break;
        at = close + 2;
        std::string bold(text.substr(open + 2, close - open - 2));
        std::replace(bold.begin(), bold.end(), '\n', ' ');
        if (bold.starts_with("Lab · ")) continue;  // a lab's own server, by the name the lab gave it
        // A lower-case bold text is a term ("pick **fields**").
        if (bold.empty() || !std::isupper(static_cast<unsigned char>(bold.front()))) continue;
        const bool path = bold.find("→") != std::string_view::npos;
        if (!path && !names_a_control(plain.substr(0, open), bold, plain.substr(close + 2))) continue;
        for (std::size_t from = 0; from <= bold.size();) {
            const auto arrow = std::min(bold.find("→", from), bold.size());
            const auto part = text::trim(std::string_view(bold).substr(from, arrow - from));
            if (!known_label(part)) out.push_back(fmt::format("**{}** is no label the window shows", part));
            from = arrow + std::string_view("→").size();
        }
    }
}

// A label written bare in a hint: a capitalised word that a choosing word comes before or a
// control's noun after. It must begin one of the window's labels there; else the capitalised
// words from it are reported.
void bare_labels(std::string_view plain, std::vector<std::string>& out) {
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (!std::isupper(static_cast<unsigned char>(plain[i])) ||
            (i > 0 && (word_char(plain[i - 1]) || plain[i - 1] == '*')))
            continue;
        std::string_view label;
        for (auto l : kWindowLabels) {
            const auto rest = plain.substr(i);
            if (l.size() > label.size() && rest.starts_with(l) &&
                (rest.size() == l.size() || !word_char(rest[l.size()])))
                label = l;
        }
        // The capitalised words from here, as far as no known label covers them.
        std::size_t end = i;
        while (true) {
            while (end < plain.size() && (word_char(plain[end]) || plain[end] == '-' || plain[end] == '+')) ++end;
            if (end + 1 < plain.size() && plain[end] == ' ' && std::isupper(static_cast<unsigned char>(plain[end + 1])))
                ++end;
            else break;
        }
        auto words = plain.substr(i, end - i);
        if (words.starts_with("The ")) continue;  // a sentence's first word; its label follows
        // A word in capitals is a value the learner picks (a method such as POST), not a label.
        if (label.empty() && std::all_of(words.begin(), words.end(), [](char c) {
                return std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c));
            })) {
            i = end;
            continue;
        }
        const auto stop = label.empty() ? end : i + label.size();
        const auto before = lower(text::trim(plain.substr(0, i)));
        const auto after = lower(text::trim(plain.substr(stop)));
        bool control = false;
        for (auto w : kBareChoosingWords) control = control || word_at_end(before, w);
        for (auto n : kBareControlNouns) control = control || word_at_start(after, n);
        if (control && label.empty()) {
            out.push_back(fmt::format("{} is no label the window shows", words));
            i = end;
        } else if (!label.empty()) {
            i = stop;
        }
    }
}

// The text with its double-quoted parts blanked out as well.
std::string without_quotes(std::string s) {
    bool in_quote = false;
    for (auto& c : s) {
        if (c == '"') {
            in_quote = !in_quote;
            c = ' ';
        } else if (in_quote) {
            c = ' ';
        }
    }
    return s;
}

}  // namespace

std::vector<std::string> lint_bold_labels(std::string_view text) {
    std::vector<std::string> out;
    const auto plain = without_code(text);
    bold_labels(text, plain, out);
    return out;
}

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
        if (!known_label(quoted)) out.push_back(fmt::format("\"{}\" is no label the window shows", quoted));
    }
    bare_labels(without_quotes(plain), out);
    return out;
}

}  // namespace tavrel::api::academy
