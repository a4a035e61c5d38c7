#pragma once
// The course as the program holds it: units in order, each with its lessons (metadata, Markdown
// body, quiz and lab), read from a table of (path, text) pairs and checked as a whole. The first
// problem fails the whole load with one message that names the file or the lesson; no partial
// course is kept.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "academy/course_files.hpp"
#include "academy/lesson.hpp"
#include "core/expected.hpp"

namespace tavrel::academy {

struct Lesson {
    std::string id;
    std::string unit;  // the id of the unit that holds it
    std::string title;
    std::string summary;
    std::string body;  // the Markdown after the front matter, leading line breaks removed
    std::vector<Question> quiz;
    std::optional<std::string> added;
    std::optional<Lab> lab;
    std::uint32_t minutes = 0;
};

struct Unit {
    std::string id;
    std::string title;
    std::string summary;
    std::string color;
    std::string image;
    BadgeDef badge;
    bool capstone = false;
    std::vector<Lesson> lessons;
};

struct Course {
    std::vector<Unit> units;
};

// A lesson text cut at its front matter: the YAML between the opening "---" line and the first
// closing "---" line, and the body after it. None when the text has no such block.
struct FrontMatter {
    std::string_view yaml;
    std::string_view body;
};
std::optional<FrontMatter> split_front_matter(std::string_view text);

// The distinct names of the `{{secret.NAME}}` placeholders in `text`, in order of first appearance.
std::vector<std::string> collect_secret_names(std::string_view text);

// Reads every unit and lesson of `files` (ascending path order) and checks the course.
std::expected<Course, std::string> load_course(std::span<const CourseFile> files);
// The course shipped with the program.
std::expected<Course, std::string> load_course();

// Checks the units against each other: ids and badges used once, quizzes, labs, lab servers and
// steps. The message of the first problem, or none.
std::optional<std::string> validate_course(const std::vector<Unit>& units);

}  // namespace tavrel::academy
