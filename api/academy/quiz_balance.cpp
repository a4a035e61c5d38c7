// The balance of a unit's quiz: a learner who picks the longest option, or always the same
// position, must not pass it by that habit alone.
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "api/academy/lint.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::academy {

namespace {

// Characters, not bytes: "×" and "→" count once.
std::size_t characters(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool right_is_longest(const QuizQuestionRef& q) {
    if (q.options.size() < 2 || q.answer >= q.options.size()) return false;
    const auto right = characters(text::trim(q.options[q.answer]));
    for (std::size_t i = 0; i < q.options.size(); ++i)
        if (i != q.answer && characters(text::trim(q.options[i])) >= right) return false;
    return true;
}

std::string named(const std::vector<const QuizQuestionRef*>& questions) {
    std::string out;
    for (const auto* q : questions)
        out += fmt::format("{}{} question {}", out.empty() ? "" : ", ", q->lesson, q->number);
    return out;
}

}  // namespace

std::vector<std::string> lint_quiz_balance(std::string_view unit_path, std::span<const QuizQuestionRef> questions) {
    std::vector<std::string> out;
    const std::size_t total = questions.size();
    std::vector<const QuizQuestionRef*> longest;
    std::map<std::size_t, std::vector<const QuizQuestionRef*>> by_position;
    for (const auto& q : questions) {
        if (right_is_longest(q)) longest.push_back(&q);
        if (q.answer < q.options.size()) by_position[q.answer].push_back(&q);
    }
    if (longest.size() * 3 > total)
        out.push_back(fmt::format("{}: the right option is the longest in {} of {} questions, more than a third: {}",
                                  unit_path, longest.size(), total, named(longest)));
    for (const auto& [position, held] : by_position)
        if (held.size() * 2 > total)
            out.push_back(fmt::format("{}: option {} is the answer in {} of {} questions, more than half: {}",
                                      unit_path, position + 1, held.size(), total, named(held)));
    return out;
}

}  // namespace tavrel::api::academy
