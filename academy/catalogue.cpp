#include "academy/catalogue.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <unordered_map>

#include "core/text/trim.hpp"
#include "workspace/model/server.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::academy {

namespace {

// The secret placeholder of lesson texts; group 1 is the name.
const re2::RE2& SECRET_PLACEHOLDER() {
    static const re2::RE2 re(R"(\{\{\s*secret\.([A-Za-z0-9_]+)\s*\}\})");
    return re;
}

using workspace::yaml::Document;
using workspace::yaml::EventKind;

// The event after the node that starts at event `i`.
std::size_t after_node(const Document& doc, std::size_t i) {
    const auto& e = doc.events()[i];
    return e.kind == EventKind::map_start || e.kind == EventKind::seq_start ? e.a + 1 : i + 1;
}

// The node that event `i` stands for: the anchored node for an alias, else itself.
const workspace::yaml::Event& node_at(const Document& doc, std::size_t i) {
    const auto& e = doc.events()[i];
    return e.kind == EventKind::alias ? doc.events()[e.a] : e;
}
std::size_t node_index(const Document& doc, std::size_t i) {
    const auto& e = doc.events()[i];
    return e.kind == EventKind::alias ? e.a : i;
}

// The key texts of the mapping that starts at event `i`, each with the event of its value.
std::vector<std::pair<std::string_view, std::size_t>> mapping_entries(const Document& doc, std::size_t i) {
    std::vector<std::pair<std::string_view, std::size_t>> entries;
    const auto& ev = doc.events();
    for (std::size_t j = i + 1; ev[j].kind != EventKind::map_end;) {
        const auto& key = node_at(doc, j);
        j = after_node(doc, j);
        entries.emplace_back(key.kind == EventKind::scalar ? doc.text(key) : std::string_view{}, j);
        j = after_node(doc, j);
    }
    return entries;
}

bool writes_server_twice(const std::vector<std::pair<std::string_view, std::size_t>>& entries) {
    return std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.first == "server"; }) > 1;
}

// Walks the node at event `i` as the JSON value made of it nests: aliases followed, and of a key
// written twice only the last value, the one the value keeps.
void find_repeated_servers(const Document& doc, std::size_t i, std::vector<RepeatedServerKeys::Step>& path,
                           RepeatedServerKeys& out) {
    const auto& ev = doc.events();
    i = node_index(doc, i);
    if (ev[i].kind == EventKind::seq_start) {
        std::size_t n = 0;
        for (std::size_t j = i + 1; ev[j].kind != EventKind::seq_end; j = after_node(doc, j), ++n) {
            path.push_back({{}, n, true});
            find_repeated_servers(doc, j, path, out);
            path.pop_back();
        }
    } else if (ev[i].kind == EventKind::map_start) {
        const auto entries = mapping_entries(doc, i);
        if (writes_server_twice(entries)) out.mappings.push_back(path);
        std::unordered_map<std::string_view, std::size_t> last;
        for (std::size_t n = 0; n < entries.size(); ++n) last[entries[n].first] = n;
        for (std::size_t n = 0; n < entries.size(); ++n) {
            if (last[entries[n].first] != n) continue;
            path.push_back({std::string(entries[n].first), 0, false});
            find_repeated_servers(doc, entries[n].second, path, out);
            path.pop_back();
        }
    }
}

// The mappings of a document, read whole, that write "server" twice. Most texts have none, which
// one pass over the events tells before any alias is followed.
RepeatedServerKeys repeated_servers(const Document& doc) {
    RepeatedServerKeys out;
    const auto& ev = doc.events();
    bool any = false;
    for (std::size_t i = 0; i < ev.size() && !any; ++i)
        if (ev[i].kind == EventKind::map_start) any = writes_server_twice(mapping_entries(doc, i));
    if (!any) return out;
    std::vector<RepeatedServerKeys::Step> path;
    find_repeated_servers(doc, 0, path, out);
    return out;
}

// A YAML text as a JSON value: mappings keep their key order, a repeated key keeps its first
// place and takes its last value, anchors and aliases are resolved, plain scalars are typed.
// `repeated` receives the mappings of the text that write "server" twice.
std::expected<Json, std::string> yaml_value(std::string_view text, RepeatedServerKeys* repeated = nullptr) {
    const auto doc = Document::parse(text);
    auto v = workspace::yaml::read_document<Json>(doc);
    if (!v) return std::unexpected(std::move(v.error().message));
    if (repeated) *repeated = repeated_servers(doc);
    return std::move(*v);
}

// The front matter's record, its traffic checks told which of its mappings write "server" twice.
json::ReadResult<LessonMeta> read_lesson_meta(Json front, const RepeatedServerKeys& repeated) {
    const RepeatedServerKeysScope reading(repeated);
    return LessonMeta::from_value(std::move(front));
}

bool is_variable_name(std::string_view id) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (id.empty() || !letter(id.front())) return false;
    for (char c : id.substr(1))
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// The first "request" or "message" check, at any depth, whose server the lab does not start.
const std::string* unknown_traffic_server(const LabCheck& check, const Lab& lab) {
    using K = LabCheck::Kind;
    if (check.kind == K::request || check.kind == K::message) {
        for (const auto& [id, def] : lab.servers.entries)
            if (id == check.traffic.server) return nullptr;
        return &check.traffic.server;
    }
    if (check.kind == K::all || check.kind == K::any)
        for (const auto& item : check.items)
            if (const auto* s = unknown_traffic_server(item, lab)) return s;
    return nullptr;
}

std::optional<std::string> check_lab(const Lab& lab) {
    if (lab.steps.empty()) return "the lab has no steps";
    for (const auto& [id, def] : lab.servers.entries) {
        if (!is_variable_name(id))
            return fmt::format("server id '{}' must be a variable name (letters, digits, _)", id);
        auto server = workspace::Server::from_value(def);
        if (!server) return fmt::format("server '{}': {}", id, server.error().message);
        if (text::is_blank(server->name)) return fmt::format("server '{}' needs a name", id);
    }
    for (std::size_t n = 0; n < lab.steps.size(); ++n) {
        const auto& step = lab.steps[n];
        if (step.solution.empty()) return fmt::format("step {}: needs a solution", n + 1);
        if (step.hints.size() > 3) return fmt::format("step {}: at most three hints", n + 1);
        if (const auto* s = unknown_traffic_server(step.check, lab))
            return fmt::format("step {}: checks server '{}', which the lab does not start", n + 1, *s);
    }
    return std::nullopt;
}

}  // namespace

std::optional<FrontMatter> split_front_matter(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::size_t open = 0;
    if (text.starts_with("---\n")) open = 4;
    else if (text.starts_with("---\r\n")) open = 5;
    else return std::nullopt;
    const std::string_view rest = text.substr(open);
    auto close = rest.find("\n---\n");
    if (close == std::string_view::npos) close = rest.find("\n---\r\n");
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view body = rest.substr(close + 4);
    while (!body.empty() && (body.front() == '\r' || body.front() == '\n')) body.remove_prefix(1);
    return FrontMatter{rest.substr(0, close), body};
}

std::vector<std::string> collect_secret_names(std::string_view text) {
    std::vector<std::string> names;
    re2::StringPiece input(text.data(), text.size());
    std::string name;
    while (re2::RE2::FindAndConsume(&input, SECRET_PLACEHOLDER(), &name))
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    return names;
}

std::expected<Course, std::string> load_course(std::span<const CourseFile> files) {
    Course course;
    for (const auto& unit_file : files) {
        const auto slash = unit_file.path.find('/');
        if (slash == std::string_view::npos || unit_file.path.substr(slash + 1) != "unit.yaml") continue;
        const std::string_view folder = unit_file.path.substr(0, slash);
        auto value = yaml_value(unit_file.text);
        if (!value) return std::unexpected(fmt::format("{}: {}", unit_file.path, value.error()));
        auto meta = UnitMeta::from_value(std::move(*value));
        if (!meta) return std::unexpected(fmt::format("{}: {}", unit_file.path, meta.error().message));
        Unit unit{std::move(meta->id),    std::move(meta->title), std::move(meta->summary), std::move(meta->color),
                  std::move(meta->image), std::move(meta->badge), meta->capstone,           {}};
        for (const auto& file : files) {
            const std::string_view path = file.path;
            if (path.size() <= folder.size() || !path.starts_with(folder) || path[folder.size()] != '/') continue;
            if (path.size() - folder.size() - 1 < 3 || !path.ends_with(".md")) continue;
            const auto split = split_front_matter(file.text);
            if (!split) return std::unexpected(fmt::format("{}: starts without a --- front matter block", path));
            RepeatedServerKeys repeated;
            auto front = yaml_value(split->yaml, &repeated);
            if (!front) return std::unexpected(fmt::format("{}: {}", path, front.error()));
            auto lesson = read_lesson_meta(std::move(*front), repeated);
            if (!lesson) return std::unexpected(fmt::format("{}: {}", path, lesson.error().message));
            if (lesson->lab) lesson->lab->secret_names = collect_secret_names(split->yaml);
            unit.lessons.push_back(Lesson{std::move(lesson->id), unit.id, std::move(lesson->title),
                                          std::move(lesson->summary), std::string(split->body), std::move(lesson->quiz),
                                          std::move(lesson->added), std::move(lesson->lab), lesson->minutes});
        }
        course.units.push_back(std::move(unit));
    }
    if (auto problem = validate_course(course.units)) return std::unexpected(std::move(*problem));
    return course;
}

std::expected<Course, std::string> load_course() { return load_course(shipped_course_files()); }

std::optional<std::string> validate_course(const std::vector<Unit>& units) {
    std::set<std::string> ids;
    std::set<std::string> badges = progress_badge_ids();
    for (const auto& unit : units) {
        if (!ids.insert("unit:" + unit.id).second) return fmt::format("unit '{}' twice", unit.id);
        if (!badges.insert(unit.badge.id).second) return fmt::format("badge '{}' twice", unit.badge.id);
        if (unit.lessons.empty()) return fmt::format("unit '{}' has no lessons", unit.id);
        for (const auto& lesson : unit.lessons) {
            auto problem = [&](std::string text) { return fmt::format("lesson '{}': {}", lesson.id, text); };
            if (!ids.insert(lesson.id).second) return problem("id used twice");
            for (std::size_t n = 0; n < lesson.quiz.size(); ++n) {
                const auto& q = lesson.quiz[n];
                if (q.options.size() < 2 || q.answer >= q.options.size())
                    return problem(fmt::format("question {} needs two options or more and a valid answer", n + 1));
            }
            if (lesson.lab)
                if (auto p = check_lab(*lesson.lab)) return problem(std::move(*p));
        }
    }
    return std::nullopt;
}

}  // namespace tavrel::academy
