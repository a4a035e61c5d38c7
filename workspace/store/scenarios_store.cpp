#include "workspace/store/scenarios_store.hpp"

#include <sys/stat.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "workspace/model/scenario_names.hpp"
#include "workspace/model/scenario_walk.hpp"
#include "workspace/store/item_files.hpp"
#include "workspace/store/request_tree.hpp"
#include "workspace/store/trash.hpp"
#include "workspace/vars/template_check.hpp"

namespace tavrel::workspace {
namespace {

constexpr std::uint32_t unreadable = 4294967295u;

bool is_link(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string trim_id(std::string_view id) {
    while (id.starts_with('/')) id.remove_prefix(1);
    while (id.ends_with('/')) id.remove_suffix(1);
    return std::string(id);
}

std::vector<std::string> components(const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p.lexically_normal())
        if (!c.empty() && c != ".") out.push_back(c.string());
    return out;
}

// True when `inner` is `outer` or lies inside it, compared component by component.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const auto i = components(inner), o = components(outer);
    return o.size() <= i.size() && std::equal(o.begin(), o.end(), i.begin());
}

bool same_dir(const std::filesystem::path& a, const std::filesystem::path& b) { return within(a, b) && within(b, a); }

WorkspaceError needs_folder() { return WorkspaceError::invalid_input("This needs a folder of scenarios"); }

std::string slug_of(std::string_view name) { return slugify_file_name(text::trim(name)); }

void count_into(const std::vector<Step>& list, std::uint32_t& n) {
    // Bounded: read scenarios are at most the reader's depth, and writers refuse deeper trees.
    for (const auto& s : list) {
        ++n;
        for_each_nested_list(s, [&](const std::vector<Step>& inner) { count_into(inner, n); });
    }
}

std::optional<ScenarioNode> node_from_entry(const Workspace& ws, const std::filesystem::directory_entry& e, int depth) {
    const std::string name = display_path(e.path().filename());
    if (name.starts_with('.') || text::iequals(name, folder_settings_file)) return std::nullopt;
    std::error_code ec;
    const auto st = e.symlink_status(ec);
    if (ec) return std::nullopt;
    ScenarioNode n;
    if (std::filesystem::is_directory(st)) {
        n.folder = true;
        n.id = scenario_id(ws, e.path(), true);
        if (auto meta = read_folder_meta(e.path())) {
            n.name = text::is_blank(meta->name) ? name : meta->name;
            n.seq = meta->seq;
        } else {
            n.name = name;
            n.error = meta.error().message;
        }
        if (depth > 0) n.children = scenarios::walk(ws, e.path(), depth - 1);
        return n;
    }
    if (!std::filesystem::is_regular_file(st) || !name.ends_with(".yaml")) return std::nullopt;
    n.id = scenario_id(ws, e.path(), false);
    const std::string stem = name.substr(0, name.size() - 5);
    auto s = read_scenario_file(e.path());
    std::optional<std::string> problem =
        s ? Scenario::check_templates(*s) : std::optional<std::string>(s.error().message);
    if (problem) {
        n.name = stem;
        n.seq = unreadable;
        n.error = std::move(problem);
    } else {
        n.name = text::is_blank(s->name) ? stem : s->name;
        n.seq = s->seq;
        n.steps = Scenario::count_steps(*s);
    }
    return n;
}

// Writes seq `k` into the file of a node that is out of place. A file that does not read is left
// alone; a failed write ends the renumbering.
WsResult<void> renumber(const Workspace& ws, const ScenarioNode& n, std::uint32_t k) {
    if (n.folder) {
        auto dir = check_scenario_path(ws, n.id);
        if (!dir) return ws_error(std::move(dir.error()));
        auto meta = read_folder_meta(*dir);
        if (!meta) return {};
        if (text::is_blank(meta->name)) meta->name = display_path(dir->filename());
        meta->seq = k;
        return write_folder_file(*dir / folder_settings_file, *meta);
    }
    auto path = scenario_file_path(ws, n.id);
    if (!path) return ws_error(std::move(path.error()));
    auto s = read_scenario_file(*path);
    if (!s) return {};
    s->seq = k;
    return write_scenario_file(*path, *s);
}

}  // namespace

std::uint32_t Scenario::count_steps(const Scenario& s) {
    std::uint32_t n = 0;
    count_into(s.steps, n);
    count_into(s.always, n);
    return n;
}

namespace {

// A text that starts with "=" (after white space) is JavaScript, not a template.
bool is_expression(std::string_view text) { return text::trim_start(text).starts_with('='); }

// The operators that compare with nothing: their expected text is never read.
bool is_unary_check(CheckOp op) {
    return op == CheckOp::exists || op == CheckOp::not_exists || op == CheckOp::is_true || op == CheckOp::is_false;
}

// Keeps the first {{ }} problem: "{place}: {problem}".
void note_template_problem(std::optional<std::string>& first, std::string_view place, std::string_view text) {
    if (first || is_expression(text)) return;
    if (auto problem = template_syntax_problem(text)) first = std::string(place) + ": " + *problem;
}

void note_condition(std::optional<std::string>& first, const std::string& place, const Condition& c) {
    for (const auto& r : c.rules) {
        note_template_problem(first, place, r.value);
        if (!is_unary_check(r.op)) note_template_problem(first, place, r.to);
    }
}

void note_rows(std::optional<std::string>& first, const std::string& path, std::string_view what,
               const std::vector<StepValue>& rows) {
    for (const auto& v : rows)
        if (v.enabled && !text::is_blank(v.key))
            note_template_problem(first, fmt::format("{} {} {}", path, what, text::trim(v.key)), v.value);
}

// The texts a step resolves when it runs, in the order of its keys; rows that are off or have no
// name are not used and so not judged, and a script's code is JavaScript.
void note_step_texts(std::optional<std::string>& first, const Step& step, const std::string& path) {
    if (const auto* r = std::get_if<StepRequest>(&step.kind)) {
        note_rows(first, path, "input", r->inputs);
        for (std::size_t k = 0; k < r->checks.size(); ++k) {
            const auto& c = r->checks[k];
            if (c.enabled && !is_unary_check(c.op))
                note_template_problem(first, fmt::format("{} check {}", path, k + 1), c.value);
        }
    } else if (const auto* i = std::get_if<StepIf>(&step.kind)) {
        note_condition(first, path + " condition", i->when);
        for (std::size_t b = 0; b < i->else_if.size(); ++b)
            note_condition(first, fmt::format("{}/elseIf/{} condition", path, b), i->else_if[b].when);
    } else if (const auto* e = std::get_if<StepForEach>(&step.kind)) {
        note_template_problem(first, path + " list", e->list);
    } else if (const auto* rp = std::get_if<StepRepeat>(&step.kind)) {
        if (rp->until) note_condition(first, path + " until", *rp->until);
    } else if (const auto* st = std::get_if<StepSet>(&step.kind)) {
        note_rows(first, path, "value", st->values);
    } else if (const auto* sp = std::get_if<StepStop>(&step.kind)) {
        note_template_problem(first, path + " message", sp->message);
    } else if (const auto* sc = std::get_if<StepScenario>(&step.kind)) {
        note_rows(first, path, "input", sc->inputs);
        note_rows(first, path, "output", sc->outputs);
    } else if (const auto* a = std::get_if<StepAsk>(&step.kind)) {
        note_template_problem(first, path + " message", a->message);
    }
}

}  // namespace

std::optional<std::string> Scenario::check_templates(const Scenario& s) {
    if (steps_nesting_depth(s.steps) > scenario_nesting_limit || steps_nesting_depth(s.always) > scenario_nesting_limit)
        return "Steps are nested more than " + std::to_string(scenario_nesting_limit) + " levels deep";
    std::optional<std::string> first;
    for (const auto& v : s.variables)
        if (v.enabled) note_template_problem(first, "Variables", v.value);
    // The walk recurses once per level; the depth is bounded above. Each step's texts are judged
    // first, then the names it defines or passes on.
    auto visit = [&](const Step& step, const std::string& path) {
        if (!first) note_step_texts(first, step, path);
        if (!first) check_step_names(first, step);
    };
    walk_steps("steps", s.steps, visit);
    walk_steps("always", s.always, visit);
    return first;
}

json::ReadResult<Scenario> Scenario::from_yaml(const yaml::Document& doc) { return yaml::read_document<Scenario>(doc); }

WsResult<Scenario> read_scenario_file(const std::filesystem::path& path) { return read_item_file<Scenario>(path); }

WsResult<void> write_scenario_file(const std::filesystem::path& path, const Scenario& s) {
    if (auto v = validate_item_name(s.name); !v) return v;
    auto text = yaml::to_yaml_text(s);
    if (!text) return ws_error(WorkspaceError::invalid_input("Could not serialize: " + text.error().message));
    if (text->size() > read_limit_bytes)
        return ws_error(WorkspaceError::invalid_input("The scenario is larger than 50 MB"));
    return write_file_atomic(path, *text, false);
}

WsResult<std::filesystem::path> check_scenario_path(const Workspace& ws, std::string_view id) {
    const std::string trimmed = trim_id(id);
    auto link_error = [&] {
        return WorkspaceError::invalid_input("Scenario '" + trimmed +
                                             "' goes through a symbolic link, which is not followed");
    };
    std::filesystem::path p = ws.root / "scenarios";
    if (is_link(p)) return ws_error(link_error());
    if (trimmed.empty()) return p;
    std::string_view rest = trimmed;
    while (true) {
        const auto slash = rest.find('/');
        const auto seg = rest.substr(0, slash);
        if (!check_file_id("scenario", seg))
            return ws_error(WorkspaceError::invalid_input("Invalid scenario id '" + trimmed + "'"));
        p /= std::string(seg);
        if (is_link(p)) return ws_error(link_error());
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return p;
}

WsResult<std::filesystem::path> scenario_file_path(const Workspace& ws, std::string_view id) {
    const std::string trimmed = trim_id(id);
    if (trimmed.empty()) return ws_error(WorkspaceError::invalid_input("Give the scenario's id"));
    auto p = check_scenario_path(ws, id);
    if (!p) return p;
    p->replace_filename(p->filename().string() + ".yaml");
    if (is_link(*p))
        return ws_error(
            WorkspaceError::invalid_input("Scenario '" + trimmed + "' is a symbolic link, which is not followed"));
    return p;
}

WsResult<std::filesystem::path> resolve_scenario(const Workspace& ws, std::string_view id) {
    auto p = scenario_file_path(ws, id);
    if (!p) return p;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*p, ec))
        return ws_error(WorkspaceError::not_found("Scenario '" + std::string(id) + "' not found"));
    return p;
}

WsResult<std::filesystem::path> scenario_folder_path(const Workspace& ws, std::string_view id) {
    auto p = check_scenario_path(ws, id);
    if (!p) return p;
    std::error_code ec;
    if (!trim_id(id).empty()) {
        if (std::filesystem::is_directory(*p, ec)) return p;
        return ws_error(WorkspaceError::not_found("Scenario folder '" + std::string(id) + "' not found"));
    }
    std::filesystem::create_directories(*p, ec);
    if (ec) return ws_error(WorkspaceError::from_io("Could not create the scenarios folder", ec.value()));
    return p;
}

std::string scenario_id(const Workspace& ws, const std::filesystem::path& path, bool folder) {
    const auto base = (ws.root / "scenarios").lexically_normal();
    const auto full = path.lexically_normal();
    std::filesystem::path rel = full;
    if (within(full, base)) rel = full.lexically_relative(base);
    std::string out;
    for (const auto& c : rel) {
        if (c.empty() || c == ".") continue;
        if (!out.empty()) out += '/';
        out += display_path(c);
    }
    if (!folder && out.ends_with(".yaml")) out.resize(out.size() - 5);
    return out;
}

namespace scenarios {

std::vector<ScenarioNode> walk(const Workspace& ws, const std::filesystem::path& dir, int depth) {
    std::vector<ScenarioNode> nodes;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (auto n = node_from_entry(ws, *it, depth)) nodes.push_back(std::move(*n));
    std::vector<std::string> keys;
    std::vector<std::size_t> order(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        keys.push_back(lowercase(nodes[i].name));
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const auto& x = nodes[a];
        const auto& y = nodes[b];
        if (x.seq != y.seq) return x.seq < y.seq;
        if (x.folder != y.folder) return x.folder;
        return keys[a] < keys[b];
    });
    std::vector<ScenarioNode> sorted;
    sorted.reserve(nodes.size());
    for (auto i : order) sorted.push_back(std::move(nodes[i]));
    return sorted;
}

std::uint32_t next_seq(const Workspace& ws, const std::filesystem::path& dir) {
    std::optional<std::uint32_t> top;
    for (const auto& n : walk(ws, dir, 0))
        if (n.seq != unreadable) top = std::max(top.value_or(0), n.seq);
    return top ? *top + 1 : 0;
}

WsResult<std::vector<ScenarioNode>> tree(const Workspace& ws) {
    auto root = check_scenario_path(ws, "");
    if (!root) return ws_error(std::move(root.error()));
    return walk(ws, *root, scenario_tree_depth);
}

WsResult<std::vector<ScenarioNode>> list(const Workspace& ws) {
    auto t = tree(ws);
    if (!t) return ws_error(std::move(t.error()));
    std::vector<ScenarioNode> out;
    flatten(std::move(*t), out);
    return out;
}

WsResult<std::vector<std::string>> ids(const Workspace& ws) {
    auto t = tree(ws);
    if (!t) return ws_error(std::move(t.error()));
    std::vector<std::string> out;
    collect_ids(*t, out);
    return out;
}

WsResult<Scenario> read(const Workspace& ws, std::string_view id) {
    auto path = resolve_scenario(ws, id);
    if (!path) return ws_error(std::move(path.error()));
    auto s = read_scenario_file(*path);
    if (!s) return s;
    if (auto problem = Scenario::check_templates(*s))
        return ws_error(WorkspaceError::invalid_input(std::move(*problem)));
    return s;
}

WsResult<std::string> create(const Workspace& ws, std::string_view folder, Scenario s) {
    if (auto problem = Scenario::check_templates(s))
        return ws_error(WorkspaceError::invalid_input(std::move(*problem)));
    // The name is checked by the write below, once the folder is found and the file claimed.
    auto dir = scenario_folder_path(ws, folder);
    if (!dir) return ws_error(std::move(dir.error()));
    s.seq = next_seq(ws, *dir);
    auto name = free_file_name(*dir, slug_of(s.name), ".yaml");
    if (!name) return ws_error(std::move(name.error()));
    const auto path = *dir / *name;
    if (auto w = write_scenario_file(path, s); !w) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return ws_error(std::move(w.error()));
    }
    return scenario_id(ws, path, false);
}

WsResult<void> rewrite(const std::filesystem::path& path, Scenario s) {
    if (auto stored = read_scenario_file(path)) s.seq = stored->seq;
    return write_scenario_file(path, s);
}

WsResult<std::string> save(const Workspace& ws, std::string_view id, Scenario s) {
    if (auto problem = Scenario::check_templates(s))
        return ws_error(WorkspaceError::invalid_input(std::move(*problem)));
    auto path = resolve_scenario(ws, id);
    if (!path) return ws_error(std::move(path.error()));
    const std::string slug = slug_of(s.name);
    if (auto w = rewrite(*path, std::move(s)); !w) return ws_error(std::move(w.error()));
    if (lowercase(slug + ".yaml") == lowercase(display_path(path->filename()))) return trim_id(id);
    const auto dir = path->parent_path();
    const auto name = unique_file_name(dir, slug, ".yaml", &*path);
    if (auto r = rename_path(*path, dir / name); !r) return ws_error(std::move(r.error()));
    return scenario_id(ws, dir / name, false);
}

WsResult<std::string> duplicate(const Workspace& ws, std::string_view id) {
    auto s = read(ws, id);
    if (!s) return ws_error(std::move(s.error()));
    s->name += " copy";
    const std::string trimmed = trim_id(id);
    const auto slash = trimmed.rfind('/');
    return create(ws, slash == std::string::npos ? std::string() : trimmed.substr(0, slash), std::move(*s));
}

WsResult<std::string> move_item(const Workspace& ws, std::string_view id, bool folder, std::string_view target,
                                std::optional<std::size_t> position) {
    if (folder && trim_id(id).empty()) return ws_error(needs_folder());
    auto src = folder ? scenario_folder_path(ws, id) : resolve_scenario(ws, id);
    if (!src) return ws_error(std::move(src.error()));
    auto dir = scenario_folder_path(ws, target);
    if (!dir) return ws_error(std::move(dir.error()));
    if (folder && within(*dir, *src))
        return ws_error(WorkspaceError::invalid_input("A folder cannot be moved into itself"));

    std::filesystem::path moved = *src;
    if (!same_dir(src->parent_path(), *dir)) {
        std::string stem = display_path(src->filename());
        if (!folder) stem.resize(stem.size() - 5);
        moved = *dir / unique_file_name(*dir, stem, folder ? "" : ".yaml");
        if (auto r = rename_path(*src, moved); !r) return ws_error(std::move(r.error()));
    }
    const std::string new_id = scenario_id(ws, moved, folder);

    auto nodes = walk(ws, *dir, 0);
    std::erase_if(nodes, [&](const ScenarioNode& n) { return n.id == new_id && n.folder == folder; });
    ScenarioNode placeholder;
    placeholder.id = new_id;
    placeholder.folder = folder;
    placeholder.seq = unreadable;
    const std::size_t at = position && *position < nodes.size() ? *position : nodes.size();
    nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(at), std::move(placeholder));
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        if (nodes[k].seq == k) continue;
        if (auto r = renumber(ws, nodes[k], static_cast<std::uint32_t>(k)); !r) return ws_error(std::move(r.error()));
    }
    return new_id;
}

WsResult<void> trash(const Workspace& ws, std::string_view id) {
    auto path = resolve_scenario(ws, id);
    if (!path) return ws_error(std::move(path.error()));
    if (auto t = move_to_trash(*path); !t)
        return ws_error(WorkspaceError::io("Could not move the scenario to the trash: " + t.error()));
    return {};
}

WsResult<std::string> create_folder(const Workspace& ws, std::string_view parent, std::string_view name) {
    if (auto v = validate_item_name(name); !v) return ws_error(std::move(v.error()));
    auto dir = scenario_folder_path(ws, parent);
    if (!dir) return ws_error(std::move(dir.error()));
    FolderMeta meta;
    meta.name = std::string(text::trim(name));
    meta.seq = next_seq(ws, *dir);
    auto made = free_file_name(*dir, slug_of(name), "");
    if (!made) return ws_error(std::move(made.error()));
    const auto path = *dir / *made;
    if (auto w = write_folder_file(path / folder_settings_file, meta); !w) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        return ws_error(std::move(w.error()));
    }
    return scenario_id(ws, path, true);
}

WsResult<std::string> rename_folder(const Workspace& ws, std::string_view id, std::string_view name) {
    if (auto v = validate_item_name(name); !v) return ws_error(std::move(v.error()));
    if (trim_id(id).empty()) return ws_error(needs_folder());
    auto path = scenario_folder_path(ws, id);
    if (!path) return ws_error(std::move(path.error()));
    auto meta = read_folder_meta(*path);
    if (!meta) return ws_error(std::move(meta.error()));
    meta->name = std::string(text::trim(name));
    if (auto w = write_folder_file(*path / folder_settings_file, *meta); !w) return ws_error(std::move(w.error()));
    const auto parent = path->parent_path();
    const auto fresh = unique_file_name(parent, slug_of(name), "", &*path);
    if (auto r = rename_path(*path, parent / fresh); !r) return ws_error(std::move(r.error()));
    return scenario_id(ws, parent / fresh, true);
}

WsResult<void> trash_folder(const Workspace& ws, std::string_view id) {
    if (trim_id(id).empty()) return ws_error(needs_folder());
    auto path = scenario_folder_path(ws, id);
    if (!path) return ws_error(std::move(path.error()));
    if (auto t = move_to_trash(*path); !t)
        return ws_error(WorkspaceError::io("Could not move the folder to the trash: " + t.error()));
    return {};
}

WsResult<std::string> ensure_folder_path(const Workspace& ws, std::string_view path) {
    std::string current;
    std::string_view rest = path;
    while (true) {
        const auto slash = rest.find('/');
        const auto seg = text::trim(rest.substr(0, slash));
        if (!seg.empty()) {
            auto dir = scenario_folder_path(ws, current);
            if (!dir) return ws_error(std::move(dir.error()));
            std::optional<std::string> found;
            for (const auto& n : walk(ws, *dir, 0)) {
                if (!n.folder) continue;
                const auto last = std::string_view(n.id).substr(n.id.rfind('/') + 1);
                if (text::iequals(last, seg) || text::iequals(n.name, seg)) {
                    found = n.id;
                    break;
                }
            }
            if (!found) {
                auto made = create_folder(ws, current, seg);
                if (!made) return made;
                found = std::move(*made);
            }
            current = std::move(*found);
        }
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return current;
}

}  // namespace scenarios
}  // namespace tavrel::workspace
