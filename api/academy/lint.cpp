#include "api/academy/lint.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <set>

#include "academy/catalogue.hpp"
#include "core/text/trim.hpp"
#include "formats/match/text_matcher.hpp"
#include "workspace/dynamic/catalog.hpp"
#include "workspace/model/server.hpp"
#include "workspace/store/fsutil.hpp"
#include "workspace/yaml/document.hpp"
#include "workspace/yaml/read.hpp"

namespace tavrel::api::academy {

namespace {

namespace lf = ::tavrel::academy;  // the lesson format
using lf::CourseFile;
using lf::LabCheck;
using workspace::yaml::Document;
using workspace::yaml::EventKind;

using Problems = std::vector<std::string>;

// The item kinds a "saved" check can name.
constexpr std::string_view kSavedKinds[] = {"workspace", "server", "loadTest", "environment", "request", "folder"};
// The hosts a lab server may listen on.
constexpr std::string_view kLoopback[] = {"127.0.0.1", "::1", "localhost"};
// The first segment of the servers' own templates: the request answered, the message or event
// received, an MCP call's arguments.
constexpr std::string_view kServerTemplates[] = {"request", "message", "event", "args", "params"};

std::string_view folder_of(std::string_view path) {
    const auto slash = path.find('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// ---- repeated keys

// Walks the node that starts at event `i`; gives the index after it. Reports every mapping key
// written twice.
std::size_t walk_keys(const Document& doc, std::size_t i, Problems& out, std::string_view path) {
    const auto& ev = doc.events();
    if (i >= ev.size()) return ev.size();
    const auto& e = ev[i];
    if (e.kind == EventKind::seq_start) {
        std::size_t j = i + 1;
        while (j < ev.size() && ev[j].kind != EventKind::seq_end) j = walk_keys(doc, j, out, path);
        return j + 1;
    }
    if (e.kind == EventKind::map_start) {
        std::set<std::string, std::less<>> keys;
        std::size_t j = i + 1;
        while (j < ev.size() && ev[j].kind != EventKind::map_end) {
            if (ev[j].kind == EventKind::scalar) {
                const auto key = doc.text(ev[j]);
                if (key != "<<" && !keys.emplace(key).second)
                    out.push_back(fmt::format("{}: key `{}` written twice (line {})", path, key, ev[j].pos.line + 1));
            }
            j = walk_keys(doc, j, out, path);  // the key
            j = walk_keys(doc, j, out, path);  // its value
        }
        return j + 1;
    }
    return i + 1;
}

void repeated_keys(std::string_view yaml, std::string_view path, Problems& out) {
    const auto doc = Document::parse(yaml);
    if (!doc.events().empty()) walk_keys(doc, 0, out, path);
}

// ---- placeholders

// The names of the lab variables its start gives, and those its scripts set.
struct LabNames {
    std::set<std::string, std::less<>> names;

    bool known(std::string_view name) const {
        if (name.starts_with("secret.")) return true;
        if (name.starts_with("$")) {
            const auto end = name.find('(');
            const auto base = text::trim(name.substr(0, end));
            const auto& dyn = workspace::dynamic::names();
            return std::find(dyn.begin(), dyn.end(), base) != dyn.end();
        }
        if (names.contains(name)) return true;
        const auto head = name.substr(0, name.find('.'));
        if (names.contains(head)) return true;
        // A server's templates ({{request.query.q}}, {{args.text}}) stand in the lab's servers and
        // in the servers and routes its solutions make.
        for (auto t : kServerTemplates)
            if (head == t) return true;
        return false;
    }
};

// The variables the learner makes while doing the lab, as its solutions make them: the keys of
// every "variables" list in what they send, save or call (an environment, a folder), and the
// columns of its CSV data files.
void learner_names(const Json& v, std::set<std::string, std::less<>>& out) {
    if (v.is_array()) {
        for (const auto& e : v) learner_names(e, out);
        return;
    }
    if (!v.is_object()) return;
    if (auto it = v.find("variables"); it != v.end() && it->is_array())
        for (const auto& row : *it)
            if (row.is_object())
                if (auto key = row.find("key"); key != row.end() && key->is_string())
                    out.insert(key->get<std::string>());
    for (const auto& [k, inner] : v.items()) learner_names(inner, out);
}

void data_file_columns(std::string_view path, std::string_view content, std::set<std::string, std::less<>>& out) {
    if (!path.ends_with(".csv")) return;
    auto header = content.substr(0, content.find('\n'));
    while (!header.empty()) {
        const auto comma = header.find(',');
        const auto column = text::trim(header.substr(0, comma));
        if (!column.empty()) out.emplace(column);
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
}

const re2::RE2& placeholder_re() {
    static const re2::RE2 re(R"(\{\{\s*([^{}]*?)\s*\}\})");
    return re;
}

const re2::RE2& script_set_re() {
    static const re2::RE2 re(R"(\.set\(\s*["']([A-Za-z0-9_.\-]+)["'])");
    return re;
}

void unknown_placeholders(std::string_view text, const LabNames& names, std::string_view where,
                          std::set<std::string>& seen, Problems& out) {
    re2::StringPiece input(text.data(), text.size());
    std::string name;
    while (re2::RE2::FindAndConsume(&input, placeholder_re(), &name)) {
        if (names.known(name) || !seen.insert(name).second) continue;
        out.push_back(fmt::format("{}: `{{{{{}}}}}` is no variable the lab gives", where, name));
    }
}

void walk_placeholders(const Json& v, const LabNames& names, std::string_view where, std::set<std::string>& seen,
                       Problems& out) {
    if (v.is_string()) return unknown_placeholders(v.get_ref<const std::string&>(), names, where, seen, out);
    if (v.is_array() || v.is_object())
        for (const auto& x : v) walk_placeholders(x, names, where, seen, out);
}

// ---- checks

void patterns_in(const Json& v, std::vector<std::string>& out) {
    if (v.is_string()) {
        std::string_view s = v.get_ref<const std::string&>();
        if (s.starts_with("!")) s.remove_prefix(1);
        if (s.starts_with("re:")) out.emplace_back(s.substr(3));
    } else if (v.is_array() || v.is_object()) {
        for (const auto& x : v) patterns_in(x, out);
    }
}

void lint_check(const LabCheck& check, const lf::Lab& lab, std::string_view where, Problems& out) {
    using K = LabCheck::Kind;
    std::vector<std::string> patterns;
    switch (check.kind) {
        case K::request:
        case K::message:
            if (std::none_of(lab.servers.entries.begin(), lab.servers.entries.end(),
                             [&](const auto& e) { return e.first == check.traffic.server; }))
                out.push_back(
                    fmt::format("{}: checks server '{}', which the lab does not start", where, check.traffic.server));
            patterns_in(check.traffic.expect, patterns);
            break;
        case K::saved:
            if (!check.value.is_object()) {
                out.push_back(fmt::format("{}: a \"saved\" check names its items in a mapping", where));
            } else {
                for (const auto& [key, shape] : check.value.items())
                    if (std::find(std::begin(kSavedKinds), std::end(kSavedKinds), key) == std::end(kSavedKinds))
                        out.push_back(
                            fmt::format("{}: \"saved\" names `{}`, which is no kind of saved item", where, key));
            }
            patterns_in(check.value, patterns);
            break;
        case K::send:
        case K::call:
        case K::run:
        case K::load: patterns_in(check.value, patterns); break;
        case K::probe: patterns_in(check.probe.expect, patterns); break;
        case K::answer:
            for (const auto& t : check.answer.texts) patterns_in(Json(t), patterns);
            break;
        case K::all:
        case K::any:
            if (check.items.empty())
                out.push_back(
                    fmt::format("{}: an \"{}\" check holds no checks", where, check.kind == K::all ? "all" : "any"));
            for (const auto& item : check.items) lint_check(item, lab, where, out);
            break;
    }
    for (const auto& p : patterns) {
        auto m = formats::match::TextMatcher::compile(workspace::MatchKind::regex, p);
        if (!m) out.push_back(fmt::format("{}: pattern `re:{}` does not compile: {}", where, p, m.error()));
    }
}

// Step texts, hints and questions are lesson text too (the front end renders their marks).
void inline_texts(std::string_view text, std::string_view where, Problems& out) {
    for (auto& p : lint_lesson_body(text)) out.push_back(fmt::format("{}: {}", where, p));
}

// ---- labs

struct Tally {
    OutlineTotals t;
};

void lint_lab(const lf::Lab& lab, const Json& lab_json, std::string_view front, std::string_view path,
              const LintOptions& options, Tally& tally, Problems& out) {
    LabNames names;
    if (lab.playground.http) names.names.insert("playground");
    if (lab.playground.tls) {
        names.names.insert("playgroundTls");
        names.names.insert("labCa");
    }
    if (lab.playground.grpc) names.names.insert("grpc");
    for (const auto& [id, def] : lab.servers.entries) {
        names.names.insert(id);
        names.names.insert(id + "_port");
        names.names.insert(id + "_host");
    }
    for (const auto& [name, value] : lab.vars.entries) names.names.insert(name);
    for (const auto& step : lab.steps)
        for (const auto& action : step.solution) {
            learner_names(action.value, names.names);
            learner_names(action.call.params, names.names);
        }
    for (const auto& [file, content] : lab.files.entries) data_file_columns(file, content, names.names);
    {
        re2::StringPiece input(front.data(), front.size());
        std::string name;
        while (re2::RE2::FindAndConsume(&input, script_set_re(), &name)) names.names.insert(name);
    }

    // Servers, read again: every key known, loopback only.
    for (const auto& [id, def] : lab.servers.entries) {
        const auto where = fmt::format("{}: server '{}'", path, id);
        rec::Warnings unknown;
        auto server = workspace::Server::from_value_tracked(def, rec::root_path, unknown);
        if (!server) {
            out.push_back(fmt::format("{}: {}", where, server.error().message));
            continue;
        }
        for (const auto& key : unknown.entries()) out.push_back(fmt::format("{}: unknown key `{}`", where, key));
        if (std::find(std::begin(kLoopback), std::end(kLoopback), server->host) == std::end(kLoopback))
            out.push_back(fmt::format("{}: listens on {}; lab servers stay on loopback", where, server->host));
        using workspace::ServerKind;
        auto& t = tally.t;
        ++t.lab_servers;
        switch (server->kind) {
            case ServerKind::http: ++t.http; break;
            case ServerKind::tcp:
            case ServerKind::udp: ++t.tcp_udp; break;
            case ServerKind::dns: ++t.dns; break;
            case ServerKind::websocket: ++t.websocket; break;
            case ServerKind::tcp_proxy: ++t.relays; break;
            case ServerKind::sse: ++t.sse; break;
            case ServerKind::mcp: ++t.mcp; break;
            case ServerKind::socketio: ++t.socketio; break;
        }
    }
    ++tally.t.labs;
    if (!lab.servers.entries.empty()) ++tally.t.labs_with_servers;
    if (lab.playground.tls) ++tally.t.practice_tls;
    if (lab.playground.grpc) ++tally.t.practice_grpc;
    if (lab.playground.http && !lab.playground.tls && !lab.playground.grpc) ++tally.t.practice_plain;
    tally.t.secret_words += static_cast<std::uint32_t>(lab.secret_names.size());

    std::set<std::string> seen;
    walk_placeholders(lab_json, names, path, seen, out);

    for (std::size_t n = 0; n < lab.steps.size(); ++n) {
        const auto& step = lab.steps[n];
        const auto where = fmt::format("{}: step {}", path, n + 1);
        if (text::is_blank(step.text)) out.push_back(fmt::format("{}: says nothing to do", where));
        inline_texts(step.text, where, out);
        for (const auto& hint : step.hints) {
            inline_texts(hint, fmt::format("{}: a hint", where), out);
            for (auto& p : lint_hint_labels(hint)) out.push_back(fmt::format("{}: a hint: {}", where, p));
        }
        lint_check(step.check, lab, where, out);
        for (const auto& action : step.solution) {
            if (action.kind != lf::SolutionAction::Kind::call) continue;
            const auto& method = action.call.method;
            if (method.starts_with("academy."))
                out.push_back(
                    fmt::format("{}: a solution calls `{}`; the course's own methods are not steps", where, method));
            else if (options.method_served && !options.method_served(method))
                out.push_back(
                    fmt::format("{}: a solution calls `{}`, which the dispatcher does not serve", where, method));
        }
    }
}

// ---- quizzes

void lint_quiz(const std::vector<lf::Question>& quiz, std::string_view path, std::uint32_t wanted, Problems& out) {
    if (quiz.size() != wanted) out.push_back(fmt::format("{}: {} questions, not {}", path, quiz.size(), wanted));
    for (std::size_t n = 0; n < quiz.size(); ++n) {
        const auto& q = quiz[n];
        const auto where = fmt::format("{}: question {}", path, n + 1);
        if (text::is_blank(q.question)) out.push_back(fmt::format("{}: asks nothing", where));
        inline_texts(q.question, where, out);
        for (const auto& o : q.options) inline_texts(o, fmt::format("{}: an option", where), out);
        inline_texts(q.explain, fmt::format("{}: \"explain\"", where), out);
        if (q.options.size() < 2 || q.answer >= q.options.size())
            out.push_back(fmt::format("{}: needs two options or more and an answer among them", where));
        std::set<std::string_view> options;
        for (const auto& o : q.options) {
            if (text::is_blank(o)) out.push_back(fmt::format("{}: an option is empty", where));
            else if (!options.insert(text::trim(o)).second)
                out.push_back(fmt::format("{}: option \"{}\" is given twice", where, text::trim(o)));
        }
        if (text::is_blank(q.explain)) out.push_back(fmt::format("{}: \"explain\" is empty", where));
    }
}

void check_totals(const OutlineTotals& want, const OutlineTotals& got, Problems& out) {
    const std::pair<std::string_view, std::pair<std::uint32_t, std::uint32_t>> rows[] = {
        {"lessons", {want.lessons, got.lessons}},
        {"quiz questions", {want.questions, got.questions}},
        {"labs", {want.labs, got.labs}},
        {"labs with servers", {want.labs_with_servers, got.labs_with_servers}},
        {"lab servers", {want.lab_servers, got.lab_servers}},
        {"HTTP lab servers", {want.http, got.http}},
        {"TCP and UDP lab servers", {want.tcp_udp, got.tcp_udp}},
        {"DNS lab servers", {want.dns, got.dns}},
        {"WebSocket lab servers", {want.websocket, got.websocket}},
        {"relay lab servers", {want.relays, got.relays}},
        {"SSE lab servers", {want.sse, got.sse}},
        {"MCP lab servers", {want.mcp, got.mcp}},
        {"Socket.IO lab servers", {want.socketio, got.socketio}},
        {"labs on the plain practice server", {want.practice_plain, got.practice_plain}},
        {"labs on the TLS practice server", {want.practice_tls, got.practice_tls}},
        {"labs on the gRPC practice server", {want.practice_grpc, got.practice_grpc}},
    };
    for (const auto& [what, counts] : rows)
        if (counts.first != counts.second)
            out.push_back(fmt::format("the course: {} {}, not {}", counts.second, what, counts.first));
}

}  // namespace

std::vector<std::string> lint_course(std::span<const CourseFile> files, const CourseOutline& outline,
                                     const LintOptions& options) {
    Problems out;
    auto loaded = lf::load_course(files);
    if (!loaded) {
        out.push_back(std::move(loaded.error()));
        return out;
    }

    // The folders present, with a unit file, in file order (the loader's order of units).
    std::vector<std::string_view> folders;
    for (const auto& f : files)
        if (f.path.ends_with("/unit.yaml") && f.path.find('/') == f.path.size() - 10)
            folders.push_back(folder_of(f.path));

    std::map<std::string_view, const OutlineUnit*> by_folder;
    for (const auto& u : outline.units) by_folder[u.folder] = &u;

    // Which files a course may hold: the unit files and lessons of the outline's units present.
    std::set<std::string_view> allowed;
    std::size_t last_position = 0;
    for (const auto folder : folders) {
        const auto it = by_folder.find(folder);
        if (it == by_folder.end()) {
            out.push_back(fmt::format("{}/unit.yaml: `{}` is not a unit folder of the course", folder, folder));
            continue;
        }
        const auto position = static_cast<std::size_t>(it->second - outline.units.data());
        if (position < last_position)
            out.push_back(fmt::format("{}/unit.yaml: the unit is out of course order", folder));
        last_position = position;
    }
    for (const auto& u : outline.units) {
        if (std::find(folders.begin(), folders.end(), u.folder) == folders.end()) continue;
        for (const auto& l : u.lessons) allowed.insert(l.path);
    }
    for (const auto& f : files) {
        const auto folder = folder_of(f.path);
        const bool unit_file = f.path.size() == folder.size() + 10 && f.path.ends_with("/unit.yaml");
        if (unit_file && by_folder.contains(folder)) continue;
        if (unit_file) continue;  // reported above
        if (!allowed.contains(f.path)) out.push_back(fmt::format("{}: not a file of the course", f.path));
    }

    Tally tally;
    bool every_unit = true;
    std::vector<QuizQuestionRef> course_quiz;  // every unit's, for the balance of the whole course
    for (const auto& u : outline.units)
        if (std::find(folders.begin(), folders.end(), u.folder) == folders.end()) every_unit = false;

    for (std::size_t ui = 0; ui < loaded->units.size() && ui < folders.size(); ++ui) {
        const auto& unit = loaded->units[ui];
        const auto folder = folders[ui];
        const auto unit_path = fmt::format("{}/unit.yaml", folder);
        for (const auto& f : files)
            if (f.path == unit_path) repeated_keys(f.text, unit_path, out);
        const auto it = by_folder.find(folder);
        if (it == by_folder.end()) continue;
        const OutlineUnit& want = *it->second;
        const bool last = &want == &outline.units.back();
        const std::pair<std::string_view, std::pair<std::string_view, std::string_view>> fields[] = {
            {"id", {want.id, unit.id}},
            {"title", {want.title, unit.title}},
            {"badge id", {want.badge_id, unit.badge.id}},
            {"badge name", {want.badge_name, unit.badge.name}},
            {"colour", {want.color, unit.color}},
            {"image", {want.id, unit.image}},
        };
        for (const auto& [what, pair] : fields)
            if (pair.first != pair.second)
                out.push_back(fmt::format("{}: {} \"{}\", not \"{}\"", unit_path, what, pair.second, pair.first));
        if (unit.capstone != last)
            out.push_back(fmt::format("{}: {}", unit_path,
                                      last ? "the last unit is the capstone" : "only the last unit is the capstone"));

        // The unit's lesson files, in file order, against the outline's.
        std::vector<const CourseFile*> lesson_files;
        for (const auto& f : files)
            if (folder_of(f.path) == folder && f.path.ends_with(".md") && f.path.size() - folder.size() - 1 >= 3)
                lesson_files.push_back(&f);
        for (std::size_t li = 0; li < std::max(want.lessons.size(), unit.lessons.size()); ++li) {
            if (li >= unit.lessons.size()) {
                out.push_back(fmt::format("{}: lesson `{}` ({}) is missing", unit_path, want.lessons[li].id,
                                          want.lessons[li].path));
                continue;
            }
            const auto& lesson = unit.lessons[li];
            const std::string_view path = lesson_files[li]->path;
            if (li >= want.lessons.size()) {
                out.push_back(fmt::format("{}: lesson `{}` is not in the course", path, lesson.id));
                continue;
            }
            if (want.lessons[li].path != path)
                out.push_back(fmt::format("{}: lesson {} of the unit is {}", path, li + 1, want.lessons[li].path));
            if (want.lessons[li].id != lesson.id)
                out.push_back(fmt::format("{}: id `{}`, not `{}`", path, lesson.id, want.lessons[li].id));
        }

        std::vector<QuizQuestionRef> unit_quiz;
        for (std::size_t li = 0; li < unit.lessons.size() && li < lesson_files.size(); ++li) {
            const auto& lesson = unit.lessons[li];
            const auto& file = *lesson_files[li];
            const std::string_view lesson_name = std::string_view(file.path).substr(folder.size() + 1);
            for (std::size_t qi = 0; qi < lesson.quiz.size(); ++qi) {
                const auto answer = static_cast<std::size_t>(lesson.quiz[qi].answer);
                unit_quiz.push_back({lesson_name, qi + 1, lesson.quiz[qi].options, answer});
                course_quiz.push_back({file.path, qi + 1, lesson.quiz[qi].options, answer});
            }
            const auto split = lf::split_front_matter(file.text);
            const std::string_view front = split ? split->yaml : std::string_view{};
            repeated_keys(front, file.path, out);
            ++tally.t.lessons;
            tally.t.questions += static_cast<std::uint32_t>(lesson.quiz.size());

            const bool wants_lab = std::find(outline.lessons_without_lab.begin(), outline.lessons_without_lab.end(),
                                             lesson.id) == outline.lessons_without_lab.end();
            if (wants_lab && !lesson.lab) out.push_back(fmt::format("{}: the lesson has no lab", file.path));
            if (!wants_lab && lesson.lab) out.push_back(fmt::format("{}: the lesson goes without a lab", file.path));
            if (lesson.lab) {
                auto value = workspace::yaml::from_yaml_text<Json>(front);
                const Json lab_json = value && value->is_object() && value->contains("lab") ? (*value)["lab"] : Json();
                lint_lab(*lesson.lab, lab_json, front, file.path, options, tally, out);
            }
            lint_quiz(lesson.quiz, file.path, outline.questions_per_lesson, out);
            if (text::is_blank(lesson.body)) out.push_back(fmt::format("{}: the lesson has no text", file.path));
            for (auto& p : lint_lesson_body(lesson.body)) out.push_back(fmt::format("{}: {}", file.path, p));
        }
        for (auto& p : lint_quiz_balance(unit_path, unit_quiz)) out.push_back(std::move(p));
    }
    for (auto& p : lint_quiz_balance("the course", course_quiz)) out.push_back(std::move(p));
    if (every_unit && outline.totals) check_totals(*outline.totals, tally.t, out);
    return out;
}

std::expected<CourseFolder, std::string> read_course_folder(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> rels;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (name.starts_with(".")) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        rels.push_back(it->path().lexically_relative(root).generic_string());
    }
    if (ec) return std::unexpected(fmt::format("Could not read {}: {}", root.string(), ec.message()));
    std::sort(rels.begin(), rels.end());
    CourseFolder folder;
    for (auto& rel : rels) {
        auto text = workspace::read_text_file(root / rel);
        if (!text) return std::unexpected(fmt::format("Could not read {}: {}", rel, text.error().message));
        folder.paths.push_back(std::move(rel));
        folder.texts.push_back(std::move(*text));
    }
    for (std::size_t i = 0; i < folder.paths.size(); ++i) folder.files.push_back({folder.paths[i], folder.texts[i]});
    return folder;
}

}  // namespace tavrel::api::academy
