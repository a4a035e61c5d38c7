#pragma once
// The shape the course must have, as the content lint checks it: each unit's folder, id, title,
// badge and colour, its lessons (id and path, in order), which lessons go without a lab, and the
// totals of the whole course. The shipped course's outline is fixed; the lint's own fixture
// courses bring small outlines of their own.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavrel::api::academy {

struct OutlineLesson {
    std::string_view id;
    std::string_view path;  // "00-welcome/01-how-it-works.md"
};

struct OutlineUnit {
    std::string_view folder;  // "00-welcome"
    std::string_view id;
    std::string_view title;
    std::string_view badge_id;
    std::string_view badge_name;
    std::string_view color;
    std::span<const OutlineLesson> lessons;
};

// The totals that hold once every unit is present.
struct OutlineTotals {
    std::uint32_t lessons = 0;
    std::uint32_t questions = 0;
    std::uint32_t labs = 0;
    std::uint32_t labs_with_servers = 0;
    std::uint32_t lab_servers = 0;
    // Lab servers by kind: http, tcp and udp, dns, websocket, tcpProxy, sse, mcp, socketio.
    std::uint32_t http = 0, tcp_udp = 0, dns = 0, websocket = 0, relays = 0, sse = 0, mcp = 0, socketio = 0;
    // Labs on the practice servers: the plain one alone, the TLS one, the gRPC one.
    std::uint32_t practice_plain = 0, practice_tls = 0, practice_grpc = 0;
    // Secret placeholder names, counted per lab (shown, not compared: the course's 20 secret words
    // are the table the lab start draws values from, not a count of names).
    std::uint32_t secret_words = 0;
};

struct CourseOutline {
    std::span<const OutlineUnit> units;
    std::span<const std::string_view> lessons_without_lab;
    std::uint32_t questions_per_lesson = 3;
    std::optional<OutlineTotals> totals;  // checked when every unit is present
};

// The outline of the course shipped with the program: 17 units, 80 lessons.
const CourseOutline& shipped_outline();

}  // namespace tavrel::api::academy
