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
// - questions have distinct options, an answer among them and an explanation; in each unit the
//   right option is the longest in at most a third of the questions, and no option position holds
//   the answer in more than half of them;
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

// The problems of a unit's quiz as a whole, "<unit_path>: <what>", each naming the questions at
// fault: the right option is the longest (strictly, in characters) in more than a third of the
// questions, or one position holds the answer in more than half of them.
std::vector<std::string> lint_quiz_balance(std::string_view unit_path, std::span<const QuizQuestionRef> questions);

// The labels of the window's controls that hints may name in double quotes, as the window shows
// them (web/src holds them as strings in its components, not as one table).
std::span<const std::string_view> window_labels();

// The problems of one hint's named controls: a double-quoted text that ends in an ellipsis, that
// follows a word of choosing ("Switch on", "left at", "under") or that a control's noun follows
// ("entry", "button", "tab", "line") names a control, and must be one of `window_labels()`.
std::vector<std::string> lint_hint_labels(std::string_view hint);

// A course folder read from disk, as the build would embed it (names starting with "." left
// out, paths "/"-separated, ascending byte order).
struct CourseFolder {
    std::vector<std::string> paths;
    std::vector<std::string> texts;
    std::vector<tavrel::academy::CourseFile> files;  // views into the two lists above
};
std::expected<CourseFolder, std::string> read_course_folder(const std::filesystem::path& root);

}  // namespace tavrel::api::academy
