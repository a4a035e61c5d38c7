#include "api/academy/lab_state.hpp"

#include <algorithm>
#include <chrono>

#include "api/academy/check_pass.hpp"
#include "api/academy/lab_core.hpp"
#include "api/academy/lab_start.hpp"
#include "api/academy/state.hpp"
#include "core/text/trim.hpp"

namespace tavrel::api::academy {

using ::tavrel::academy::LabCheck;

std::optional<std::string> lab_value_lookup(const LabSecrets& secrets, const LabVars& vars, std::string_view name) {
    if (name.starts_with(secret_prefix)) {
        if (secrets.empty()) return std::nullopt;
        auto it = secrets.find(std::string(name.substr(secret_prefix.size())));
        if (it == secrets.end()) return std::nullopt;
        return it->second;
    }
    for (const auto& [k, v] : vars)
        if (k == name) return v;
    return std::nullopt;
}

void ActiveLab::set_answer(std::size_t step, std::string_view text) {
    if (step < steps.size()) steps[step].answer = std::string(text::trim(text));
}

void ActiveLab::reveal_hint(std::size_t step, std::uint32_t hints_total) {
    if (step < steps.size()) steps[step].hints = std::min(steps[step].hints + 1, hints_total);
}

std::optional<std::string> lab_placeholder_lookup(const ActiveLab& lab, bool secrets_only, std::string_view name) {
    if (secrets_only && !name.starts_with(secret_prefix)) return std::nullopt;
    return lab.value(name);
}

std::int64_t now_unix_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

namespace {
// Marks kept at most; past it they start anew (a search then looks at the whole log once more).
constexpr std::size_t kMaxMarks = 256;
}  // namespace

void CallLog::append(Json call) {
    auto entry = std::make_shared<Entry>(Entry{std::move(call), 0, 0});
    std::vector<EntryPtr> dropped;  // released after the lock, with their records
    std::lock_guard lock(mu_);
    // The time is taken under the lock so that the times stay in the order of the entries.
    entry->at_ms = now_unix_ms();
    entry->number = ++appended_;
    entries_.push_back(std::move(entry));
    while (entries_.size() > capacity) {
        dropped.push_back(std::move(entries_.front()));
        entries_.pop_front();
    }
}

void CallLog::clear() {
    std::deque<EntryPtr> dropped;
    std::lock_guard lock(mu_);
    dropped.swap(entries_);
    marks_.clear();
}

std::size_t CallLog::size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
}

std::vector<CallLog::EntryPtr> CallLog::entries() const {
    std::lock_guard lock(mu_);
    return {entries_.begin(), entries_.end()};
}

std::vector<CallLog::EntryPtr> CallLog::entries_after_mark(const std::string& mark_key, std::uint64_t& newest) const {
    std::lock_guard lock(mu_);
    newest = appended_;
    const auto mark = marks_.find(mark_key);
    const std::uint64_t seen = mark == marks_.end() ? 0 : mark->second;
    auto first = entries_.end();
    while (first != entries_.begin() && (*std::prev(first))->number > seen) --first;
    return {first, entries_.end()};
}

void CallLog::set_mark(const std::string& mark_key, std::uint64_t newest) {
    std::lock_guard lock(mu_);
    if (marks_.size() >= kMaxMarks && !marks_.contains(mark_key)) marks_.clear();
    auto& mark = marks_[mark_key];
    mark = std::max(mark, newest);
}

CheckContext CheckContext::from_lab(const ActiveLab& lab, std::shared_ptr<LabCore> api,
                                    workspace::Workspace workspace) {
    CheckContext c{.vars = lab.vars,
                   .server_ids = {},
                   .answers = {},
                   .api = std::move(api),
                   .workspace = std::move(workspace),
                   .secrets = lab.secrets,
                   .run_ids = {},
                   .started_at = lab.started_at};
    for (const auto& s : lab.servers) {
        c.server_ids.push_back(s.server_id);
        c.run_ids.emplace(s.key, s.run_id);
    }
    for (const auto& s : lab.steps) c.answers.push_back(s.answer);
    return c;
}

LabState::LabState(boost::asio::thread_pool& pool)
    : check_pass_(make_check_pass_state(pool)), practice_(make_practice_servers(pool)) {}

LabState::~LabState() = default;

bool check_takes_answer(const LabCheck& check) {
    if (check.kind == LabCheck::Kind::answer) return true;
    if (check.kind != LabCheck::Kind::all) return false;
    return std::ranges::any_of(check.items, [](const LabCheck& c) { return check_takes_answer(c); });
}

bool check_probes(const LabCheck& check) {
    if (check.kind == LabCheck::Kind::probe) return true;
    if (check.kind != LabCheck::Kind::all && check.kind != LabCheck::Kind::any) return false;
    return std::ranges::any_of(check.items, [](const LabCheck& c) { return check_probes(c); });
}

std::optional<results::LabView> lab_status_view(LabCore& api) {
    auto course = api.academy().course();
    if (!course) return std::nullopt;
    return api.academy().lab().with_slot([&](const std::optional<ActiveLab>& lab) -> std::optional<results::LabView> {
        if (!lab) return std::nullopt;
        const ::tavrel::academy::Lab* def = nullptr;
        for (const auto& unit : (*course)->units) {
            for (const auto& lesson : unit.lessons)
                if (lesson.id == lab->lesson_id) {
                    if (lesson.lab) def = &*lesson.lab;
                    break;
                }
            if (def) break;
        }
        results::LabView view;
        view.lesson = lab->lesson_id;
        if (def) {
            view.title = def->title;
            view.goal = def->goal;
        }
        view.started_at = static_cast<double>(lab->started_at);
        for (std::size_t i = 0; i < lab->steps.size(); ++i) {
            const auto& state = lab->steps[i];
            results::LabStepView step;
            if (def && i < def->steps.size()) {
                const auto& s = def->steps[i];
                step.text = std::string(text::trim(s.text));
                const auto shown = std::min<std::size_t>(state.hints, s.hints.size());
                step.hints.assign(s.hints.begin(), s.hints.begin() + static_cast<std::ptrdiff_t>(shown));
                step.hints_total = static_cast<std::uint32_t>(s.hints.size());
                step.answer = check_takes_answer(s.check);
                step.probe = check_probes(s.check);
            }
            step.done = state.done;
            step.assisted = state.assisted;
            view.steps.push_back(std::move(step));
        }
        for (const auto& [k, v] : lab->vars) view.vars.push_back({k, v});
        for (const auto& s : lab->servers) view.servers.push_back({s.name, s.url, s.server_id});
        view.finished = lab->finished;
        return view;
    });
}

}  // namespace tavrel::api::academy
