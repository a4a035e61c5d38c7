// The lesson text dialect as the front end renders it, checked line by line: what it would show
// as plain text, or not at all, is a problem of the lesson.
#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>

#include "api/academy/lint.hpp"
#include "core/json/json.hpp"
#include "core/text/trim.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::api::academy {

namespace {

// Diagrams, then code.
constexpr std::string_view kBlockKinds[] = {"sequence", "flow", "anatomy", "layers",  "json", "js",
                                            "bash",     "yaml", "http",    "graphql", "text"};
constexpr std::string_view kCallouts[] = {"[!note]", "[!tip]", "[!warning]"};

// The line with its code spans blanked out, so marks inside them are not looked at.
std::string without_code_spans(std::string_view line) {
    std::string out(line);
    bool in_code = false;
    for (char& c : out) {
        if (c == '`') {
            in_code = !in_code;
            continue;
        }
        if (in_code) c = ' ';
    }
    return out;
}

const re2::RE2& link_re() {
    static const re2::RE2 re(R"((!?)\[([^\]]*)\]\(([^)\s]*)\))");
    return re;
}
const re2::RE2& html_re() {
    static const re2::RE2 re(R"(<(/?[A-Za-z][A-Za-z0-9-]*)[^>]*>)");
    return re;
}

void lint_inline(std::string_view line, std::size_t n, std::vector<std::string>& out) {
    const auto plain = without_code_spans(line);
    re2::StringPiece input(plain);
    std::string bang, label, address;
    while (re2::RE2::FindAndConsume(&input, link_re(), &bang, &label, &address)) {
        if (!bang.empty()) out.push_back(fmt::format("line {}: images are not part of the lesson text", n));
        else if (!address.starts_with("https://") || address.size() <= 8)
            out.push_back(
                fmt::format("line {}: link \"{}\" goes to `{}`, not an absolute https address", n, label, address));
    }
    std::string tag;
    if (re2::RE2::PartialMatch(plain, html_re(), &tag))
        out.push_back(fmt::format("line {}: `<{}` is HTML, which the lesson text does not render", n, tag));
}

void lint_block(std::string_view kind, std::string_view content, std::size_t n, std::vector<std::string>& out) {
    if (kind == "json") {
        auto v = Json::parse(content, nullptr, false);
        if (v.is_discarded()) out.push_back(fmt::format("line {}: the json block does not parse", n));
    } else if (kind == "yaml") {
        auto v = workspace::yaml::from_yaml_text<Json>(content);
        if (!v) out.push_back(fmt::format("line {}: the yaml block does not parse: {}", n, v.error().message));
    }
}

}  // namespace

std::vector<std::string> lint_lesson_body(std::string_view body) {
    std::vector<std::string> out;
    std::string text(body);
    std::erase(text, '\r');
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at <= text.size();) {
        const auto end = std::min(text.find('\n', at), text.size());
        lines.push_back(std::string_view(text).substr(at, end - at));
        at = end + 1;
    }

    bool in_quote = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t n = i + 1;
        const auto line = text::trim(lines[i]);
        if (line.starts_with("```")) {
            auto kind = line.substr(3);
            const auto word_end = std::find_if(kind.begin(), kind.end(), [](char c) {
                return !(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
            });
            const std::string word(kind.begin(), word_end);
            if (word.empty()) out.push_back(fmt::format("line {}: the fenced block names no kind", n));
            else if (std::find(std::begin(kBlockKinds), std::end(kBlockKinds), word) == std::end(kBlockKinds))
                out.push_back(fmt::format("line {}: `{}` is no kind of block the lesson text knows", n, word));
            std::size_t j = i + 1;
            std::string content;
            while (j < lines.size() && !text::trim(lines[j]).starts_with("```")) {
                content.append(lines[j]).push_back('\n');
                ++j;
            }
            if (j == lines.size()) {
                out.push_back(fmt::format("line {}: the fenced block is never closed", n));
                break;
            }
            lint_block(word, content, n, out);
            i = j;
            in_quote = false;
            continue;
        }
        if (line.starts_with("#")) {
            const auto level = line.find_first_not_of('#');
            const bool heading =
                level != std::string_view::npos && level <= 6 && (line[level] == ' ' || line[level] == '\t');
            if (heading && level == 1) out.push_back(fmt::format("line {}: sections open with \"## \"", n));
            if (heading && level > 4) out.push_back(fmt::format("line {}: headings go down to level four", n));
        }
        if (line.starts_with(">")) {
            if (!in_quote) {
                auto first = text::trim(line.substr(1));
                const bool known = std::any_of(std::begin(kCallouts), std::end(kCallouts),
                                               [&](std::string_view k) { return first.starts_with(k); });
                if (!known)
                    out.push_back(fmt::format("line {}: a call-out starts with [!note], [!tip] or [!warning]", n));
            }
            in_quote = true;
        } else {
            in_quote = false;
        }
        lint_inline(line, n, out);
    }
    // Bold texts that name controls, a paragraph at a time (a bold text may wrap).
    std::string para;
    std::size_t para_line = 0;
    auto flush = [&] {
        for (auto& p : lint_bold_labels(para)) out.push_back(fmt::format("line {}: {}", para_line, p));
        para.clear();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto line = text::trim(lines[i]);
        if (line.starts_with("```")) {
            flush();
            for (++i; i < lines.size() && !text::trim(lines[i]).starts_with("```");) ++i;
            continue;
        }
        if (line.empty() || line.starts_with("#")) {
            flush();
            continue;
        }
        if (para.empty()) para_line = i + 1;
        else para.push_back('\n');
        para.append(line);
    }
    flush();
    return out;
}

}  // namespace tavrel::api::academy
