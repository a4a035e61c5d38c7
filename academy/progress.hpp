#pragma once
// The learner's progress through the course and its file, "academy-progress.json": experience
// points, lessons touched, completed units, badges, the daily streak and the lessons known to
// the learner. Maps and sets keep their keys sorted (byte order of the ids, steps by value).
//
// The file is pretty JSON (two spaces, every key always written, absent values as null, no line
// break at the end), read back strictly: one object, no key twice, at most 127 levels, nothing
// after it; keys the record does not have are dropped. The reward rules that change a record
// live in rewards.cpp; the store that loads and saves it in progress_store.hpp.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "core/expected.hpp"
#include "core/json/error.hpp"
#include "core/record/record.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::academy {

struct Course;
struct Lesson;
struct Rewards;
struct Today;

// A map of text keys in byte order: a key read twice takes its later value.
template <class X>
struct SortedMapCodec {
    template <class Src>
    static json::ReadResult<void> read(Src& s, std::map<std::string, X>& out) {
        out.clear();
        return s.map("a map", [&](std::string&& key, auto& e) -> json::ReadResult<void> {
            X x{};
            if (auto r = rec::Codec<X>::read(e, x); !r) return r;
            out.insert_or_assign(std::move(key), std::move(x));
            return {};
        });
    }
    static Json write(const std::map<std::string, X>& m) {
        Json obj = Json::object();
        for (const auto& [k, v] : m) obj[k] = rec::Codec<X>::write(v);
        return obj;
    }
};

// A set written as an array in its order; a member read twice is kept once.
template <class X>
struct SetCodec {
    template <class Src>
    static json::ReadResult<void> read(Src& s, std::set<X>& out) {
        out.clear();
        return s.seq("a sequence", [&](auto& e, std::size_t) -> json::ReadResult<void> {
            X x{};
            if (auto r = rec::Codec<X>::read(e, x); !r) return r;
            out.insert(std::move(x));
            return {};
        });
    }
    static Json write(const std::set<X>& v) {
        Json arr = Json::array();
        for (const auto& x : v) arr.push_back(rec::Codec<X>::write(x));
        return arr;
    }
};

struct LessonProgress {
    std::optional<std::int64_t> completed_at;  // Unix milliseconds
    std::set<std::uint32_t> steps;             // lab steps done, from 0
    bool lab_done = false;
    std::optional<std::uint32_t> quiz_best;  // best count of right answers
    bool quiz_tried = false;
    bool read = false;

    static constexpr std::string_view record_name = "LessonProgress";
    static constexpr auto fields() {
        using L = LessonProgress;
        return std::tuple{
            rec::field("completedAt", &L::completed_at), rec::field<SetCodec<std::uint32_t>>("steps", &L::steps),
            rec::field("labDone", &L::lab_done),         rec::field("quizBest", &L::quiz_best),
            rec::field("quizTried", &L::quiz_tried),     rec::field("read", &L::read)};
    }
    bool operator==(const LessonProgress&) const = default;
};

struct Streak {
    std::uint32_t days = 0;  // the current run of consecutive days with experience earned
    std::uint32_t best = 0;
    std::optional<std::string> last_day;  // the learner's local day, "2025-03-07"

    static constexpr std::string_view record_name = "Streak";
    static constexpr auto fields() {
        return std::tuple{rec::field("days", &Streak::days), rec::field("best", &Streak::best),
                          rec::field("lastDay", &Streak::last_day)};
    }
    bool operator==(const Streak&) const = default;
};

struct Progress {
    std::uint32_t xp = 0;
    std::map<std::string, LessonProgress> lessons;  // lessons touched
    std::map<std::string, std::int64_t> units;      // completed units -> when
    std::map<std::string, std::int64_t> badges;     // earned badges -> when
    Streak streak;
    std::optional<std::string> last_lesson;
    std::optional<std::int64_t> graduated_at;
    std::set<std::string> known_lessons;  // lessons that no longer count as new

    static constexpr std::string_view record_name = "Progress";
    static constexpr auto fields() {
        using P = Progress;
        return std::tuple{rec::field("xp", &P::xp),
                          rec::field<SortedMapCodec<LessonProgress>>("lessons", &P::lessons),
                          rec::field<SortedMapCodec<std::int64_t>>("units", &P::units),
                          rec::field<SortedMapCodec<std::int64_t>>("badges", &P::badges),
                          rec::field("streak", &P::streak),
                          rec::field("lastLesson", &P::last_lesson),
                          rec::field("graduatedAt", &P::graduated_at),
                          rec::field<SetCodec<std::string>>("knownLessons", &P::known_lessons)};
    }
    bool operator==(const Progress&) const = default;

    // ---- the file form

    // The record read from the bytes of the file; the error's message ends with
    // " at line L column C". A record written as an array of its values in key order reads too.
    static json::ReadResult<Progress> from_json(std::string_view bytes);
    // The file's text. Fails (invalid input) only for a text that is not UTF-8.
    workspace::WsResult<std::string> pretty_text() const;
    // The text stored at `path` whole, through a temporary file and a rename.
    workspace::WsResult<void> write_pretty(const std::filesystem::path& path) const;

    // ---- the reward rules (rewards.cpp); each adds what it awarded to `rewards`

    void award_xp(std::uint32_t amount, std::string_view reason, const Today& today, Rewards& rewards);
    void award_badge(std::string_view id, const Today& today, Rewards& rewards);
    // The lesson's entry, made empty when missing.
    LessonProgress& lesson_entry(const std::string& lesson_id);
    void record_step_done(const std::string& lesson_id, std::uint32_t step, bool assisted, const Today& today,
                          Rewards& rewards);
    // Records a quiz attempt with `right` right answers; whether it passed.
    bool record_quiz(const Course& course, const Lesson& lesson, std::uint32_t right, const Today& today,
                     Rewards& rewards);
    void check_lesson_complete(const Course& course, const Lesson& lesson, const Today& today, Rewards& rewards);
    void complete_unit(const Course& course, std::string_view unit_id, const Today& today, Rewards& rewards);
    // The lab of `lesson` finished: "labDone", the lab badges, then the lesson's completion.
    // `seconds`: whole seconds since the lab started.
    void finish_lab(const Course& course, const Lesson& lesson, std::uint32_t hints_shown, bool assisted,
                    std::uint64_t seconds, const Today& today, Rewards& rewards);
    // Fills an empty known-lessons set from the course; true when it did.
    bool note_known_lessons(const Course& course);
    bool is_new_lesson(std::string_view lesson_id) const;
};

}  // namespace tavrel::academy

TAVREL_RECORD_EXTERN(tavrel::academy::LessonProgress)
TAVREL_RECORD_EXTERN(tavrel::academy::Streak)
TAVREL_RECORD_EXTERN(tavrel::academy::Progress)
