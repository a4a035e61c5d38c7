#include "formats/export/curl.hpp"

#include <algorithm>
#include <cctype>

#include "core/text/case.hpp"

namespace tavrel::formats::exporters {

namespace {

// Bytes that the command prompt reads as themselves outside quotes; everything else gets a caret.
bool cmd_plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-:=+~/.,?;*@ \\").find(c) != std::string_view::npos;
}

std::string quote_posix(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    out += '\'';
    return out;
}

std::string quote_power_shell(std::string_view s) {
    std::string out = "'";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // PowerShell also ends a single-quoted string at the typographic single quotes U+2018..U+201B.
        if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            static_cast<unsigned char>(s[i + 2]) >= 0x98 && static_cast<unsigned char>(s[i + 2]) <= 0x9B) {
            out.append(s.substr(i, 3));
            out.append(s.substr(i, 3));
            i += 2;
            continue;
        }
        if (c == '\'') out += "''";
        else out += static_cast<char>(c);
    }
    out += '\'';
    return out;
}

// The command prompt has no quoting that stops %VAR% expansion, so the word is written unquoted
// to cmd (^" opens and closes it for the program only) with a caret before every byte cmd would
// act on. The program's own argument parser then sees a "..." word in which quotes and the
// backslashes before them are escaped.
std::string quote_cmd(std::string_view s) {
    std::string argv;  // the word as the program's argument parser must read it
    argv += '"';
    std::size_t backslashes = 0;
    for (char c : s) {
        if (c == '\\') {
            ++backslashes;
            argv += c;
            continue;
        }
        if (c == '"') {
            argv.append(backslashes + 1, '\\');
        }
        backslashes = 0;
        argv += c;
    }
    argv.append(backslashes, '\\');
    argv += '"';

    std::string out;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const char c = argv[i];
        if (c == '\n') {
            out += "^\n\n";  // a caret before a line break, then the break itself: one literal line break
            continue;
        }
        if (c == '\r') continue;
        if (c == '%') {
            // "%^NAME%" is no variable reference; the caret goes once cmd has read the line.
            out += '%';
            if (i + 1 < argv.size() && (std::isalnum(static_cast<unsigned char>(argv[i + 1])) || argv[i + 1] == '_'))
                out += '^';
            continue;
        }
        if (cmd_plain(c) || static_cast<unsigned char>(c) >= 0x80) out += c;
        else {
            out += '^';
            out += c;
        }
    }
    return out;
}

std::string_view continuation(CurlFlavor flavor) {
    switch (flavor) {
        case CurlFlavor::bash: return " \\\n  ";
        case CurlFlavor::cmd: return " ^\n  ";
        case CurlFlavor::power_shell: return " `\n  ";
    }
    return " ";
}

bool has_glob_bytes(std::string_view url) { return url.find_first_of("[]{}") != std::string_view::npos; }

}  // namespace

std::string shell_quote(std::string_view text, CurlFlavor flavor) {
    switch (flavor) {
        case CurlFlavor::bash: return quote_posix(text);
        case CurlFlavor::cmd: return quote_cmd(text);
        case CurlFlavor::power_shell: return quote_power_shell(text);
    }
    return quote_posix(text);
}

std::string export_curl(const workspace::render::RenderedRequest& request, CurlFlavor flavor) {
    std::vector<std::string> words;
    const std::string method = request.method.empty() ? std::string("GET") : request.method;
    const bool has_body = !request.body.empty();
    if (method == "HEAD" && !has_body) {
        words.push_back("--head");
    } else if (!((method == "GET" && !has_body) || (method == "POST" && has_body))) {
        words.push_back("-X " + shell_quote(method, flavor));
    }
    if (has_glob_bytes(request.url)) words.push_back("--globoff");
    words.push_back(shell_quote(request.url, flavor));
    for (const auto& h : request.headers) {
        // "Name;" is curl's way to send a header with an empty value.
        std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
        words.push_back("-H " + shell_quote(line, flavor));
    }
    if (has_body) {
        // curl labels data it sends as a form unless told otherwise; "Content-Type:" (no value)
        // keeps a request without the header without it.
        if (!std::any_of(request.headers.begin(), request.headers.end(),
                         [](const auto& h) { return core::text::iequals(h.name, "Content-Type"); }))
            words.push_back("-H " + shell_quote("Content-Type:", flavor));
        words.push_back("--data-binary " + shell_quote(request.body, flavor));
    }

    std::string out = flavor == CurlFlavor::power_shell ? "curl.exe" : "curl";
    const bool split_lines = words.size() > 2;
    for (const auto& w : words) {
        out += split_lines ? continuation(flavor) : std::string_view(" ");
        out += w;
    }
    return out;
}

std::string prepend_export_notes(std::string_view text, CurlFlavor flavor, const std::vector<std::string>& notes) {
    if (notes.empty()) return std::string(text);
    std::string out;
    for (const auto& note : notes) {
        out += flavor == CurlFlavor::cmd ? "REM " : "# ";
        for (char c : note) out += c == '\n' || c == '\r' ? ' ' : c;
        out += '\n';
    }
    out += text;
    return out;
}

}  // namespace tavrel::formats::exporters
