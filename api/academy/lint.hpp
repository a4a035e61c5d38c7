#pragma once
// The content lint of a course: everything the loader accepts but a learner must never meet. It
// runs over a course's (path, text) pairs, the shipped course or a folder read from disk, and
// gives every problem it finds, each naming its file:
// - the course loads, and each unit present has the folder, id, title, badge, colour and lessons
//   (ids, paths, order) of the outline, labs on the lessons that have them, the outline's number
//   of questions; no other file is shipped; the outline's totals once every unit is present;
// - no key is written twice in a unit file or a front matter;
// - lab servers read again strictly (a key no record knows is refused), on loopback only;
// - every `{{name}}` of a lab is a variable its start gives, a secret, a dynamic value, a
//   variable the lab's own scripts set, or (in a server definition) one of the servers' templates;
// - checks name the lab's servers, "saved" items of a known kind and "re:" patterns that compile;
// - every solution call names a method the dispatcher serves, never an "academy." one;
// - bodies keep to the lesson text dialect (fenced blocks of known kinds and closed, headings of
//   level two to four, note/tip/warning call-outs, no HTML or images), json and yaml blocks
//   parse, and links are absolute https addresses;
// - questions have distinct options, an answer among them and an explanation; over the course and
//   in each unit, a guesser's habit (a length rank, the mean length, a position, a wording)
//   scores chance within its margin, and so many lessons have their answers at different
//   positions, or as a permutation of the positions, as chance would give;
// - a hint that names a control of the window ("Send every…", "Answer 404") names it as the
//   window labels it.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "academy/course_files.hpp"
#include "core/expected.hpp"
#include "api/academy/outline.hpp"

namespace tavrel::api::academy {

struct LintOptions {
    // Whether the dispatcher serves `method`; unset: solution calls are not looked up.
    std::function<bool(std::string_view method)> method_served;
};

// Every problem, "<path>: <what>", in file order; none for a sound course.
std::vector<std::string> lint_course(std::span<const tavrel::academy::CourseFile> files, const CourseOutline& outline,
                                     const LintOptions& options);

// The problems of one lesson body in the lesson text dialect, "line N: <what>".
std::vector<std::string> lint_lesson_body(std::string_view body);

// One question of a unit, for the unit's balance of answers: which lesson file, its number there
// (from 1), its options and the position of the right one.
struct QuizQuestionRef {
    std::string_view lesson;
    std::size_t number = 0;
    std::span<const std::string> options;
    std::size_t answer = 0;
};

// The words a guesser reads as too sure to be right, and those that hedge (whole words, any case,
// outside code spans).
inline constexpr std::string_view kAbsoluteWords[] = {"always", "never", "only",    "every",  "everything",
                                                      "all",    "none",  "nothing", "cannot", "must"};
inline constexpr std::string_view kHedgingWords[] = {"usually", "often",     "may",    "might",     "can",
                                                     "could",   "sometimes", "mostly", "typically", "generally",
                                                     "likely",  "some",      "most",   "rarely",    "mainly"};

// What one habit of a guesser who knows no answer scores over a set of questions, against chance.
// The habits: always the longest option, the second-, third- or fourth-longest (lengths in
// characters, trimmed; ties share the pick), the shortest, the one closest to the mean length,
// always option 1 to 4; by wording, an option with an explanation after a colon or a comma
// (followed by a blank or ending it), one without an absolute word, one with a hedging word, and
// the options that the three rank first (an explanation and a hedge count for, an absolute word
// against); a question where the habit picks nothing (a fourth option of three), or where a
// wording habit picks every option or none, is guessed at random. Then two counts of lessons
// (with two questions or more): those whose answers all sit at different positions, and those
// with as many questions as each has options whose answers are a permutation of the positions
// (the last then follows from the others). `score` is the expected number right (or the lessons
// counted), `chance` its expectation when every answer sits at a uniformly random position,
// `margin` kGuessMarginSds standard deviations of that.
struct GuessFigure {
    std::string strategy;
    double score = 0;
    double chance = 0;
    double margin = 0;
    std::size_t of = 0;  // questions (lessons for the two counts) judged
};
inline constexpr double kGuessMarginSds = 3;
std::vector<GuessFigure> quiz_guess_figures(std::span<const QuizQuestionRef> questions);

// Every habit's hit rate against chance, one line each in the order of `quiz_guess_figures`:
// "<strategy>: 29.6% right, chance 28.0% (+1.6 points, 71.0 of 240)".
std::vector<std::string> quiz_guess_report(std::span<const QuizQuestionRef> questions);

// The problems of a set of questions (a unit's, or the whole course's), "<scope>: <what>": each
// figure of `quiz_guess_figures` that lies further than its margin from chance, above or below.
std::vector<std::string> lint_quiz_balance(std::string_view scope, std::span<const QuizQuestionRef> questions);

// The labels of the window's controls that hints may name in double quotes, as the window shows
// them (web/src holds them as strings in its components, not as one table).
std::span<const std::string_view> window_labels();

// The problems of one hint's named controls: a double-quoted text that ends in an ellipsis, that
// follows a word of choosing ("Switch on", "left at", "under") or that a control's noun follows
// ("entry", "button", "tab", "line") names a control, and must be one of `window_labels()`.
// Also a bold text that names a control the same way, or a "→" path of controls; and a label
// written bare, a capitalised word that a word of choosing ("pick", "use") comes before or a
// control's noun comes after.
std::vector<std::string> lint_hint_labels(std::string_view hint);
// The problems of the bold texts of a lesson's line or a step's text that name controls, as in
// a hint.
std::vector<std::string> lint_bold_labels(std::string_view text);

// A course folder read from disk, as the build would embed it (names starting with "." left
// out, paths "/"-separated, ascending byte order).
struct CourseFolder {
    std::vector<std::string> paths;
    std::vector<std::string> texts;
    std::vector<tavrel::academy::CourseFile> files;  // views into the two lists above
};
std::expected<CourseFolder, std::string> read_course_folder(const std::filesystem::path& root);

}  // namespace tavrel::api::academy
