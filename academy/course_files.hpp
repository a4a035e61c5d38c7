#pragma once
// The course's texts as the program holds them: (path, text) pairs in ascending byte order of
// their paths, made at build time from the files of a course folder (academy/CMakeLists.txt).
// Paths are relative and "/"-separated: "00-welcome/unit.yaml", "00-welcome/01-how-it-works.md".
#include <span>
#include <string_view>

namespace tavrel::academy {

struct CourseFile {
    std::string_view path;
    std::string_view text;
};

// The course shipped with the program (the files of academy/course/).
std::span<const CourseFile> shipped_course_files();

}  // namespace tavrel::academy
