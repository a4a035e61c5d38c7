// Words, tech-jargon phrases and lorem ipsum filler.
#include "workspace/dynamic/generators.hpp"
#include "workspace/dynamic/lists.hpp"

namespace tavrel::workspace::dynamic::gen {
namespace {

constexpr std::string_view phrase_templates[] = {
    "If we {v} the {n}, we can get to the {a} {n} through the {j} {a} {n}!",
    "We need to {v} the {j} {a} {n}!",
    "Try to {v} the {a} {n}, maybe it will {v} the {j} {n}!",
    "You can't {v} the {n} without {g} the {j} {a} {n}!",
    "Use the {j} {a} {n}, then you can {v} the {j} {n}!",
    "The {a} {n} is down, {v} the {j} {n} so we can {v} the {a} {n}!",
    "{G} the {n} won't do anything, we need to {v} the {j} {a} {n}!",
    "I'll {v} the {j} {a} {n}, that should {v} the {a} {n}!",
};

// A count argument, or a uniform count from `lo` to `hi` when the call gives none.
std::optional<std::int64_t> count_arg(const Call& c, std::int64_t lo, std::int64_t hi, std::int64_t max) {
    if (arg(c, 0).empty()) return c.rng.in_range_signed(lo, hi);
    return int_arg(c, 0, lo, 1, max);
}

void random_lorem_words(Rng& rng, std::int64_t n, char separator, std::string& out) {
    for (std::int64_t i = 0; i < n; ++i) {
        if (i > 0) out += separator;
        out += pick_one(rng, lists::lorem);
    }
}

// Lorem words with the first letter capitalised and a closing ".". The lorem list is lower-case
// ASCII, so the first character's upper-case mapping is the ASCII one.
void append_sentence(Rng& rng, std::int64_t words, std::string& out) {
    const auto start = out.size();
    random_lorem_words(rng, words, ' ', out);
    if (out[start] >= 'a' && out[start] <= 'z') out[start] = static_cast<char>(out[start] - 'a' + 'A');
    out += '.';
}

void append_paragraph(Rng& rng, std::int64_t sentences, std::string& out) {
    for (std::int64_t i = 0; i < sentences; ++i) {
        if (i > 0) out += ' ';
        append_sentence(rng, rng.in_range_signed(3, 10), out);
    }
}

}  // namespace

Value random_word(const Call& c) { return std::string(pick_one(c.rng, lists::single_words())); }

Value random_words(const Call& c) {
    const auto count = count_arg(c, 2, 5, 10'000);
    if (!count) return std::nullopt;
    const auto list = lists::single_words();
    std::string out;
    for (std::int64_t i = 0; i < *count; ++i) {
        if (i > 0) out += ' ';
        out += pick_one(c.rng, list);
    }
    return out;
}

Value random_phrase(const Call& c) {
    const auto tpl = phrase_templates[c.rng.below(std::size(phrase_templates))];
    std::string out;
    for (std::size_t i = 0; i < tpl.size(); ++i) {
        if (tpl[i] != '{' || i + 2 >= tpl.size()) {
            out += tpl[i];
            continue;
        }
        switch (tpl[i + 1]) {
            case 'v': out += pick_one(c.rng, lists::verb); break;
            case 'n': out += pick_one(c.rng, lists::noun); break;
            case 'a': out += pick_one(c.rng, lists::abbreviation); break;
            case 'j': out += pick_one(c.rng, lists::adjective); break;
            case 'g': out += pick_one(c.rng, lists::ingverb); break;
            default: {
                const auto start = out.size();
                out += pick_one(c.rng, lists::ingverb);
                if (out[start] >= 'a' && out[start] <= 'z') out[start] = static_cast<char>(out[start] - 'a' + 'A');
            }
        }
        i += 2;
    }
    return out;
}

Value lorem_word(const Call& c) { return std::string(pick_one(c.rng, lists::lorem)); }

Value lorem_words(const Call& c) {
    const auto count = int_arg(c, 0, 3, 1, 10'000);
    if (!count) return std::nullopt;
    std::string out;
    random_lorem_words(c.rng, *count, ' ', out);
    return out;
}

Value lorem_sentence(const Call& c) {
    const auto words = count_arg(c, 3, 10, 10'000);
    if (!words) return std::nullopt;
    std::string out;
    append_sentence(c.rng, *words, out);
    return out;
}

Value lorem_sentences(const Call& c) {
    const auto count = count_arg(c, 2, 6, 10'000);
    if (!count) return std::nullopt;
    std::string out;
    append_paragraph(c.rng, *count, out);
    return out;
}

Value lorem_paragraph(const Call& c) {
    const auto sentences = count_arg(c, 3, 6, 10'000);
    if (!sentences) return std::nullopt;
    std::string out;
    append_paragraph(c.rng, *sentences, out);
    return out;
}

Value lorem_paragraphs(const Call& c) {
    const auto count = int_arg(c, 0, 3, 1, 1'000);
    if (!count) return std::nullopt;
    std::string out;
    for (std::int64_t i = 0; i < *count; ++i) {
        if (i > 0) out += '\n';
        append_paragraph(c.rng, c.rng.in_range_signed(3, 6), out);
    }
    return out;
}

Value lorem_text(const Call& c) {
    std::string out;
    append_paragraph(c.rng, c.rng.in_range_signed(1, 5), out);
    return out;
}

Value lorem_slug(const Call& c) {
    const auto words = int_arg(c, 0, 3, 1, 10'000);
    if (!words) return std::nullopt;
    std::string out;
    random_lorem_words(c.rng, *words, '-', out);
    return out;
}

Value lorem_lines(const Call& c) {
    const auto count = count_arg(c, 1, 5, 10'000);
    if (!count) return std::nullopt;
    std::string out;
    for (std::int64_t i = 0; i < *count; ++i) {
        if (i > 0) out += '\n';
        append_sentence(c.rng, c.rng.in_range_signed(3, 10), out);
    }
    return out;
}

}  // namespace tavrel::workspace::dynamic::gen
