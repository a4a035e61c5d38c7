// The balance of a quiz: a learner who knows none of the answers must do no better (nor worse)
// than chance with a habit: always the longest option, the second-longest, ..., the shortest, the
// one closest to the mean length, always the same position, an option that explains itself after
// a colon or a comma, one without an absolute word, one that hedges, the best by those three; nor
// may a lesson's answers follow a pattern of positions that gives one away once the others are
// known.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "api/academy/lint.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::academy {

namespace {

// Characters, not bytes: "×" and "→" count once.
std::size_t characters(std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::vector<double> lengths_of(const QuizQuestionRef& q) {
    std::vector<double> out;
    for (const auto& o : q.options) out.push_back(static_cast<double>(characters(text::trim(o))));
    return out;
}

// The options a habit picks in one question; none when the habit picks nothing there (a fourth
// longest of three options), and the guesser then picks at random. Ties share the pick.
using Habit = std::function<std::vector<std::size_t>(const QuizQuestionRef&)>;

std::vector<std::size_t> all_equal_to(const std::vector<double>& values, double v) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] == v) out.push_back(i);
    return out;
}

Habit nth_longest(std::size_t n) {
    return [n](const QuizQuestionRef& q) -> std::vector<std::size_t> {
        auto lens = lengths_of(q);
        if (n >= lens.size()) return {};
        auto sorted = lens;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        return all_equal_to(lens, sorted[n]);
    };
}

std::vector<std::size_t> shortest(const QuizQuestionRef& q) {
    auto lens = lengths_of(q);
    return all_equal_to(lens, *std::min_element(lens.begin(), lens.end()));
}

std::vector<std::size_t> closest_to_mean(const QuizQuestionRef& q) {
    const auto lens = lengths_of(q);
    double mean = 0;
    for (double l : lens) mean += l;
    mean /= static_cast<double>(lens.size());
    std::vector<double> distance;
    for (double l : lens) distance.push_back(std::abs(l - mean));
    return all_equal_to(distance, *std::min_element(distance.begin(), distance.end()));
}

Habit at_position(std::size_t p) {
    return [p](const QuizQuestionRef& q) -> std::vector<std::size_t> {
        if (p >= q.options.size()) return {};
        return {p};
    };
}

// The wording of an option, as a guesser reads it: its words in lower case, code spans left out
// (a header written `Cache-Control: no-store` explains nothing), and whether a colon or a comma
// followed by a blank (or ending the option) leads into an explanation.
struct Wording {
    std::set<std::string> words;
    bool explained = false;
};

Wording wording_of(std::string_view option) {
    Wording w;
    std::string prose;
    bool code = false;
    for (char c : option) {
        if (c == '`') {
            code = !code;
            prose += ' ';
        } else if (!code) {
            prose += c;
        }
    }
    std::string word;
    for (std::size_t i = 0; i <= prose.size(); ++i) {
        const char c = i < prose.size() ? prose[i] : ' ';
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\'') {
            word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            continue;
        }
        if (!word.empty()) w.words.insert(std::exchange(word, {}));
        if ((c == ':' || c == ',') && (i + 1 >= prose.size() || prose[i + 1] == ' ' || prose[i + 1] == '\n'))
            w.explained = true;
    }
    return w;
}

bool has_any(const Wording& w, std::span<const std::string_view> list) {
    return std::any_of(list.begin(), list.end(),
                       [&](std::string_view word) { return w.words.contains(std::string(word)); });
}

// The options of a question that `has` holds for; none when it holds for all of them or for none,
// where the habit tells them apart no more than a coin.
Habit options_where(std::function<bool(const Wording&)> has) {
    return [has = std::move(has)](const QuizQuestionRef& q) -> std::vector<std::size_t> {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < q.options.size(); ++i)
            if (has(wording_of(q.options[i]))) out.push_back(i);
        if (out.size() == q.options.size()) return {};
        return out;
    };
}

// The three rules together: an explanation and a hedge count for an option, an absolute word
// against it; the habit picks the options of the highest count.
std::vector<std::size_t> best_worded(const QuizQuestionRef& q) {
    std::vector<double> counts;
    for (const auto& o : q.options) {
        const auto w = wording_of(o);
        counts.push_back((w.explained ? 1.0 : 0.0) + (has_any(w, kHedgingWords) ? 1.0 : 0.0) -
                         (has_any(w, kAbsoluteWords) ? 1.0 : 0.0));
    }
    auto out = all_equal_to(counts, *std::max_element(counts.begin(), counts.end()));
    if (out.size() == q.options.size()) return {};
    return out;
}

bool sound(const QuizQuestionRef& q) { return q.options.size() >= 2 && q.answer < q.options.size(); }

GuessFigure habit_figure(std::string name, const Habit& habit, std::span<const QuizQuestionRef> questions) {
    GuessFigure f{std::move(name), 0, 0, 0, 0};
    double variance = 0;
    for (const auto& q : questions) {
        if (!sound(q)) continue;
        ++f.of;
        const double p = 1.0 / static_cast<double>(q.options.size());
        f.chance += p;
        const auto picks = habit(q);
        if (picks.empty()) {
            f.score += p;
            continue;
        }
        if (std::find(picks.begin(), picks.end(), q.answer) != picks.end())
            f.score += 1.0 / static_cast<double>(picks.size());
        variance += p * (1 - p);
    }
    f.margin = kGuessMarginSds * std::sqrt(variance);
    return f;
}

double factorial(std::size_t n) { return n <= 1 ? 1.0 : static_cast<double>(n) * factorial(n - 1); }

// The chance that independent uniform positions among `sizes` options are all different, over
// the sets of positions taken so far; none for more than 16 options, which no quiz has.
std::optional<double> chance_all_different(const std::vector<std::size_t>& sizes) {
    const std::size_t widest = *std::max_element(sizes.begin(), sizes.end());
    if (widest > 16) return std::nullopt;
    if (sizes.size() > widest) return 0.0;
    std::vector<double> taken(std::size_t{1} << widest, 0.0);
    taken[0] = 1;
    for (const auto n : sizes) {
        std::vector<double> next(taken.size(), 0.0);
        for (std::size_t mask = 0; mask < taken.size(); ++mask) {
            if (taken[mask] == 0) continue;
            for (std::size_t j = 0; j < n; ++j)
                if (!(mask & (std::size_t{1} << j)))
                    next[mask | (std::size_t{1} << j)] += taken[mask] / static_cast<double>(n);
        }
        taken = std::move(next);
    }
    double sum = 0;
    for (double p : taken) sum += p;
    return sum;
}

// The lessons' answer patterns: at different positions in every question, and (where a lesson
// has as many questions as each has options) a permutation of the positions, in which the last
// answer follows from the others.
std::pair<GuessFigure, GuessFigure> lesson_figures(std::span<const QuizQuestionRef> questions) {
    std::map<std::string_view, std::vector<const QuizQuestionRef*>> lessons;
    std::vector<std::string_view> order;
    for (const auto& q : questions) {
        if (!sound(q)) continue;
        if (!lessons.contains(q.lesson)) order.push_back(q.lesson);
        lessons[q.lesson].push_back(&q);
    }
    GuessFigure different{"lessons with every answer at a different position", 0, 0, 0, 0};
    GuessFigure permuted{"lessons whose answers are a permutation of the positions", 0, 0, 0, 0};
    double var_different = 0;
    double var_permuted = 0;
    for (const auto lesson : order) {
        const auto& qs = lessons[lesson];
        if (qs.size() < 2) continue;
        std::vector<std::size_t> sizes;
        std::set<std::size_t> answers;
        for (const auto* q : qs) {
            sizes.push_back(q->options.size());
            answers.insert(q->answer);
        }
        const auto chance = chance_all_different(sizes);
        if (!chance) continue;
        ++different.of;
        const double p = *chance;
        different.chance += p;
        var_different += p * (1 - p);
        if (answers.size() == qs.size()) different.score += 1;
        const bool square = std::all_of(sizes.begin(), sizes.end(), [&](std::size_t n) { return n == qs.size(); });
        if (!square) continue;
        ++permuted.of;
        const auto n = qs.size();
        const double pp = factorial(n) / std::pow(static_cast<double>(n), static_cast<double>(n));
        permuted.chance += pp;
        var_permuted += pp * (1 - pp);
        if (answers.size() == n) permuted.score += 1;
    }
    different.margin = kGuessMarginSds * std::sqrt(var_different);
    permuted.margin = kGuessMarginSds * std::sqrt(var_permuted);
    return {different, permuted};
}

}  // namespace

std::vector<GuessFigure> quiz_guess_figures(std::span<const QuizQuestionRef> questions) {
    std::vector<GuessFigure> out;
    const char* ranks[] = {"longest", "second-longest", "third-longest", "fourth-longest"};
    for (std::size_t n = 0; n < 4; ++n)
        out.push_back(habit_figure(fmt::format("the {} option", ranks[n]), nth_longest(n), questions));
    out.push_back(habit_figure("the shortest option", shortest, questions));
    out.push_back(habit_figure("the option closest to the mean length", closest_to_mean, questions));
    for (std::size_t p = 0; p < 4; ++p)
        out.push_back(habit_figure(fmt::format("option {}", p + 1), at_position(p), questions));
    out.push_back(habit_figure("an option with an explanation after a colon or a comma",
                               options_where([](const Wording& w) { return w.explained; }), questions));
    out.push_back(habit_figure("an option without an absolute word",
                               options_where([](const Wording& w) { return !has_any(w, kAbsoluteWords); }), questions));
    out.push_back(habit_figure("an option with a hedging word",
                               options_where([](const Wording& w) { return has_any(w, kHedgingWords); }), questions));
    out.push_back(habit_figure("the option the three wording rules rank first", best_worded, questions));
    auto [different, permuted] = lesson_figures(questions);
    out.push_back(std::move(different));
    out.push_back(std::move(permuted));
    return out;
}

std::vector<std::string> quiz_guess_report(std::span<const QuizQuestionRef> questions) {
    std::vector<std::string> out;
    const auto figures = quiz_guess_figures(questions);
    for (std::size_t i = 0; i + 2 < figures.size(); ++i) {
        const auto& f = figures[i];
        const double of = f.of == 0 ? 1.0 : static_cast<double>(f.of);
        out.push_back(fmt::format("{}: {:.1f}% right, chance {:.1f}% ({:+.1f} points, {:.1f} of {})", f.strategy,
                                  100 * f.score / of, 100 * f.chance / of, 100 * (f.score - f.chance) / of, f.score,
                                  f.of));
    }
    return out;
}

std::vector<std::string> lint_quiz_balance(std::string_view scope, std::span<const QuizQuestionRef> questions) {
    std::vector<std::string> out;
    const auto figures = quiz_guess_figures(questions);
    const std::size_t habits = figures.size() - 2;
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const auto& f = figures[i];
        // A margin of zero (no question, or every one with a single answer) judges nothing.
        if (f.of == 0 || std::abs(f.score - f.chance) <= f.margin + 1e-9) continue;
        const char* side = f.score > f.chance ? "above" : "below";
        if (i < habits)
            out.push_back(fmt::format(
                "{}: a guesser who always picks {} gets {:.1f} of {} questions right ({:.0f}%), chance {:.1f} "
                "({:.0f}%): {:.1f} {} it, past the margin of {:.1f}",
                scope, f.strategy, f.score, f.of, 100 * f.score / static_cast<double>(f.of), f.chance,
                100 * f.chance / static_cast<double>(f.of), std::abs(f.score - f.chance), side, f.margin));
        else
            out.push_back(fmt::format("{}: {:.0f} of {} {}, chance {:.1f}: {:.1f} {} it, past the margin of {:.1f}",
                                      scope, f.score, f.of, f.strategy, f.chance, std::abs(f.score - f.chance), side,
                                      f.margin));
    }
    return out;
}

}  // namespace tavrel::api::academy
