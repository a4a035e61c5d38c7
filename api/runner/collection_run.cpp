#include "api/runner/collection_run.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>

#include "api/session/redaction.hpp"
#include "core/text/trim.hpp"
#include "core/url/percent.hpp"
#include "script/run.hpp"

namespace tavrel::api::runner {
namespace {

using workspace::RequestKind;
using Clock = RunControl::Clock;

constexpr std::string_view kLiveKinds =
    "; the runner sends HTTP, GraphQL, SSE, WebSocket, Socket.IO, gRPC and MCP requests";

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::string method_column(const workspace::Request& r) {
    switch (r.kind) {
        case RequestKind::websocket: return "WS";
        case RequestKind::grpc: return "gRPC";
        case RequestKind::socketio: return "IO";
        case RequestKind::mcp: return "MCP";
        default: return r.method;
    }
}

std::string script_error_text(const ScriptError& e) {
    if (e.line) return fmt::format("{} failed at line {}: {}", e.script, *e.line, e.message);
    return fmt::format("{} failed: {}", e.script, e.message);
}

// The JSON string literal of `s` (ASCII control characters escaped).
std::string js_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const std::string kConditionName = std::string(1, '\0') + "repeat until";

struct RepeatDecision {
    enum class Kind : std::uint8_t { met, broken, not_met } kind = Kind::met;
    std::optional<std::string> detail;
};

RepeatDecision repeat_decision(SendOutcome& out, std::string_view condition) {
    std::optional<TestResult> cond;
    if (auto it = std::ranges::find(out.tests, kConditionName, &TestResult::name); it != out.tests.end()) {
        cond = std::move(*it);
        out.tests.erase(it);
    }
    for (const auto& e : out.script_errors)
        if (script_error_text(e).find("repeat until") != std::string::npos) return {RepeatDecision::Kind::broken, {}};
    if (out.error) return {RepeatDecision::Kind::not_met, out.error};
    if (!condition.empty()) {
        if (cond && cond->passed) return {RepeatDecision::Kind::met, {}};
        std::optional<std::string> detail;
        if (cond && cond->error && !cond->error->ends_with("not yet")) detail = cond->error;
        return {RepeatDecision::Kind::not_met, detail};
    }
    bool any = false, all = true;
    for (const auto& t : out.tests) {
        if (t.skipped) continue;
        any = true;
        all = all && t.passed;
    }
    const bool met = any ? all : (out.status && *out.status < 400);
    if (met) return {RepeatDecision::Kind::met, {}};
    return {RepeatDecision::Kind::not_met,
            out.status ? std::optional<std::string>(fmt::format("status {}", *out.status)) : std::nullopt};
}

std::string repeat_message(std::string_view condition, std::uint32_t attempts, double elapsed_ms,
                           const std::optional<std::string>& detail) {
    const auto subject =
        condition.empty() ? std::string("its tests didn't pass") : fmt::format("`{}` didn't hold", condition);
    return fmt::format("Repeat until: {} after {} send{} in {:.1f} s{}", subject, attempts, attempts == 1 ? "" : "s",
                       elapsed_ms / 1000.0, detail ? fmt::format(" (last: {})", *detail) : std::string());
}

}  // namespace

core::Task<std::optional<OneRequest>> run_one_request(
    const RunEntry& entry, const workspace::Request& request, std::uint32_t iteration, std::uint32_t iterations,
    std::shared_ptr<const DataRow> data, const std::vector<Secret>& secrets, RequestSender& sender, RunControl& control,
    std::shared_ptr<const std::vector<workspace::VariableLayer>> layers,
    std::vector<tavrel::script::VariableChange> earlier) {
    const auto& repeat = request.settings.repeat;
    const std::string condition = repeat ? std::string(text::trim(repeat->condition)) : std::string();
    const auto condition_test = repeat ? repeat_condition_test(condition) : std::nullopt;
    const auto start = control.now();
    std::uint32_t attempts = 0;
    std::optional<std::string> repeat_error;
    SendOutcome out;
    std::vector<tavrel::script::VariableChange> changes;
    std::vector<results::SetVariable> set_variables;
    for (;;) {
        ++attempts;
        SendCall call{request, entry.path, iteration, iterations, data, condition_test, layers, {}};
        if (layers) {
            call.earlier_changes = earlier;
            call.earlier_changes.insert(call.earlier_changes.end(), changes.begin(), changes.end());
        }
        auto sent = co_await control.send(sender, std::move(call));
        if (!sent) co_return std::nullopt;
        out = std::move(*sent);
        std::ranges::move(out.changes, std::back_inserter(changes));
        std::ranges::move(out.set_variables, std::back_inserter(set_variables));
        if (!repeat) break;
        auto decision = repeat_decision(out, condition);
        if (decision.kind != RepeatDecision::Kind::not_met) break;
        const double elapsed = ms_between(start, control.now());
        if (elapsed + static_cast<double>(repeat->interval_ms) <= static_cast<double>(repeat->timeout_ms)) {
            if (!co_await control.pause(std::chrono::milliseconds(repeat->interval_ms))) co_return std::nullopt;
            continue;
        }
        repeat_error = repeat_message(condition, attempts, elapsed, decision.detail);
        break;
    }
    // A secret's name holds other values in other scopes (a data row, the values given for the
    // run, a script's change): each is hidden too.
    auto redactions = redaction_list(secrets, out.variables.get());
    add_changed_secrets(redactions, changes);
    OneRequest one{base_run_result(entry, iteration), std::move(out.next), std::move(out.body), std::move(changes),
                   std::move(set_variables)};
    auto& r = one.result;
    r.duration_ms = ms_between(start, control.now());
    if (repeat) r.attempts = attempts;
    r.tests = std::move(out.tests);
    r.console = std::move(out.console);
    r.unresolved = std::move(out.unresolved);
    for (const auto& e : out.script_errors) r.script_errors.push_back(script_error_text(e));
    if (out.skip_reason) {
        r.skipped = true;
        r.skip_reason = std::move(out.skip_reason);
    } else {
        if (!out.url.empty()) r.url = std::move(out.url);
        if (out.status) {
            r.status = out.status;
            r.size = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(out.size, std::numeric_limits<std::uint32_t>::max()));
        }
        r.error = std::move(out.error);
        if (out.exchange) {
            redact_exchange(*out.exchange, redactions);
            r.exchange = std::move(out.exchange);
        }
    }
    if (repeat_error && !r.error) r.error = std::move(repeat_error);
    r.url = redact_secret_values(std::move(r.url), redactions);
    cap_console(r.console);
    if (out.stream_stop) r.console.push_back({LogLevel::info, stream_note(out.stream_events, *out.stream_stop)});
    if (!redactions.empty()) {
        const auto masks = report_redactor(redactions);
        mask_run_result(r, [&](std::string_view t) { return masks->redact_text(t); });
    }
    one.redactions = std::move(redactions);
    co_return one;
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

}  // namespace

std::vector<Secret> redaction_list(const std::vector<Secret>& secrets, const tavrel::script::Variables* view) {
    auto out = secrets;
    if (!view) return out;
    auto add = [&out](const std::string& name, std::string value) {
        Secret pair{name, std::move(value)};
        if (std::ranges::find(out, pair) == out.end()) out.push_back(std::move(pair));
    };
    std::vector<std::string> names;
    for (const auto& [name, value] : secrets)
        if (std::ranges::find(names, name) == names.end()) names.push_back(name);
    for (const auto& name : names) {
        for (const auto* scope : {&view->overrides, &view->local})
            if (auto it = scope->find(name); it != scope->end()) add(name, it->second);
        if (auto it = view->data.find(name); it != view->data.end())
            add(name, tavrel::script::json_value_text(it->second));
        for (const auto* scope : {&view->environment, &view->collection, &view->globals})
            if (auto it = scope->find(name); it != scope->end()) add(name, it->second);
    }
    return out;
}

void add_changed_secrets(std::vector<Secret>& secrets, const std::vector<tavrel::script::VariableChange>& changes) {
    for (const auto& c : changes) {
        if (!c.value) continue;
        const bool secret = std::ranges::any_of(secrets, [&](const Secret& s) { return s.first == c.key; });
        const bool known = std::ranges::find(secrets, Secret{c.key, *c.value}) != secrets.end();
        if (secret && !known) secrets.emplace_back(c.key, *c.value);
    }
}

core::Task<std::optional<SendOutcome>> RunControl::send(RequestSender& sender, SendCall call) {
    co_return co_await sender.send(std::move(call));
}

bool result_passes(const RunResult& r, bool allow_http_errors) {
    if (r.skipped) return true;
    if (r.error || !r.script_errors.empty()) return false;
    bool any = false, all = true;
    for (const auto& t : r.tests) {
        if (t.skipped) continue;
        any = true;
        all = all && t.passed;
    }
    if (any) return all;
    return allow_http_errors || !r.status || *r.status < 400;
}

RunResult base_run_result(const RunEntry& entry, std::uint32_t iteration) {
    RunResult r;
    r.iteration = iteration;
    r.path = entry.path;
    r.name = entry.name;
    if (const auto* req = entry.saved()) {
        r.kind = req->kind;
        r.method = method_column(*req);
        r.url = req->url;
    }
    return r;
}

std::optional<RunResult> immediate_run_result(const RunEntry& entry, std::uint32_t iteration) {
    const auto* req = entry.saved();
    if (!req) {
        auto r = base_run_result(entry, iteration);
        r.error = "The request can't be read: " + std::get<std::string>(entry.request);
        return r;
    }
    std::string_view why;
    switch (req->kind) {
        case RequestKind::tcp: why = "TCP connections are live sessions"; break;
        case RequestKind::udp: why = "UDP sockets are live sessions"; break;
        case RequestKind::dns: why = "DNS queries don't run in the collection runner"; break;
        case RequestKind::mqtt: why = "MQTT clients are live sessions"; break;
        default: return std::nullopt;
    }
    auto r = base_run_result(entry, iteration);
    r.skipped = true;
    r.skip_reason = std::string(why) + std::string(kLiveKinds);
    return r;
}

NextIndex next_request_index(const std::vector<RunEntry>& entries, std::size_t current, const NextRequest& next) {
    switch (next.kind) {
        case NextRequest::Kind::none: return current + 1;
        case NextRequest::Kind::end_iteration: return EndIteration{};
        case NextRequest::Kind::named: break;
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == next.name) return i;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].path == next.name) return i;
    return NotFound{next.name};
}

void tally_run_result(RunSummary& s, const RunResult& r) {
    std::uint32_t passed = 0, failed = 0, skipped = 0;
    for (const auto& t : r.tests) {
        if (t.skipped) ++skipped;
        else if (t.passed) ++passed;
        else ++failed;
    }
    s.tests_passed += passed;
    s.tests_failed += failed;
    s.tests_skipped += skipped;
    // Rows are appended one per iteration, in order: row i belongs to iteration i.
    IterationSummary* row =
        r.iteration < s.per_iteration.size() && s.per_iteration[r.iteration].iteration == r.iteration
            ? &s.per_iteration[r.iteration]
            : nullptr;
    // A passing branch, loop, round or nested scenario row of a scenario run is no request: only
    // the tests it ran count, in its iteration's row.
    if (r.passed && r.step && is_flow_row(r.step->kind)) {
        if (row && !r.skipped) {
            row->tests_passed += passed;
            row->tests_failed += failed;
        }
        return;
    }
    if (r.skipped) {
        ++s.skipped;
    } else {
        ++s.requests;
        if (!r.passed) ++s.failed;
    }
    if (!row) return;
    if (r.skipped) ++row->skipped;
    else {
        ++row->requests;
        if (!r.passed) ++row->failed;
    }
    row->tests_passed += passed;
    row->tests_failed += failed;
}

std::optional<ConditionTest> repeat_condition_test(std::string_view condition) {
    const auto trimmed = text::trim(condition);
    if (trimmed.empty()) return std::nullopt;
    ConditionTest t;
    t.name = kConditionName;
    t.label = "\u201crepeat until\u201d condition";
    t.script = fmt::format("pm.test({}, function () {{\n  if (!(\n{}\n  )) throw new Error('not yet');\n}});",
                           js_string(kConditionName), trimmed);
    return t;
}

std::string redact_secret_values(std::string text, const std::vector<Secret>& secrets) {
    std::vector<const Secret*> order;
    for (const auto& s : secrets)
        if (s.second.size() >= 3) order.push_back(&s);
    std::ranges::stable_sort(order, std::greater<>{}, [](const Secret* s) { return s->second.size(); });
    for (const auto* s : order) {
        const auto mark = "{{" + s->first + "}}";
        replace_all(text, s->second, mark);
        const auto form = url::form_urlencode(s->second);
        replace_all(text, form, mark);
        auto pct = form;
        replace_all(pct, "+", "%20");
        replace_all(text, pct, mark);
    }
    return text;
}

void mask_run_result(RunResult& r, const std::function<std::string(std::string_view)>& redact) {
    auto mask = [&](std::string& t) {
        if (!t.empty()) t = redact(t);
    };
    auto mask_optional = [&](std::optional<std::string>& t) {
        if (t) mask(*t);
    };
    mask(r.name);
    mask(r.url);
    for (auto& t : r.tests) {
        mask(t.name);
        mask_optional(t.error);
    }
    for (auto& line : r.console) mask(line.message);
    mask_optional(r.error);
    for (auto& e : r.script_errors) mask(e);
    mask_optional(r.skip_reason);
    if (r.step) mask_optional(r.step->note);
    if (r.exchange) {
        auto e = *r.exchange;
        mask(e.url);
        for (auto& h : e.request_headers) mask(h.value);
        mask_optional(e.request_body);
        if (e.response) {
            for (auto& h : e.response->headers) mask(h.value);
            mask(e.response->body);
        }
        r.exchange = std::make_shared<const RunDetails>(std::move(e));
    }
}

std::shared_ptr<const session::Redactor> report_redactor(const std::vector<Secret>& secrets) {
    // A run asks with the same pairs for each of its requests; a few lists cover runs side by side.
    constexpr std::size_t kKept = 4;
    static std::mutex mu;
    static std::deque<std::pair<std::vector<Secret>, std::shared_ptr<const session::Redactor>>> kept;
    {
        std::lock_guard lock(mu);
        for (const auto& [pairs, redactor] : kept)
            if (pairs == secrets) return redactor;
    }
    session::RedactionList list;
    for (const auto& [name, value] : secrets) session::add_agent_redaction(list, value, "{{" + name + "}}");
    auto made = std::make_shared<const session::Redactor>(std::move(list));
    std::lock_guard lock(mu);
    kept.emplace_front(secrets, made);
    if (kept.size() > kKept) kept.pop_back();
    return made;
}

void redact_exchange(RunDetails& e, const std::vector<Secret>& secrets) {
    if (secrets.empty()) return;
    e.url = redact_secret_values(std::move(e.url), secrets);
    for (auto& h : e.request_headers) h.value = redact_secret_values(std::move(h.value), secrets);
    if (e.request_body) e.request_body = redact_secret_values(std::move(*e.request_body), secrets);
    if (e.response) {
        for (auto& h : e.response->headers) h.value = redact_secret_values(std::move(h.value), secrets);
        e.response->body = redact_secret_values(std::move(e.response->body), secrets);
    }
}

std::string stream_note(std::size_t events, send::StreamStop stop) {
    using send::StreamStop;
    std::string_view why;
    switch (stop) {
        case StreamStop::awaited_event: why = "the awaited event arrived"; break;
        case StreamStop::enough_events: why = "enough events arrived"; break;
        case StreamStop::time_limit: why = "the time limit"; break;
        case StreamStop::server_ended: why = "the server ended the stream"; break;
        case StreamStop::not_event_stream: why = "the answer is not an event stream"; break;
    }
    return fmt::format("Read {} event{} (stopped: {})", events, events == 1 ? "" : "s", why);
}

void cap_console(std::vector<ConsoleEntry>& console) {
    const auto dropped = console.size() > max_console_entries ? console.size() - max_console_entries : 0;
    if (dropped) console.resize(max_console_entries);
    for (auto& c : console) {
        // Cut at a character boundary: never inside a UTF-8 sequence.
        std::size_t chars = 0, i = 0;
        while (i < c.message.size() && chars < max_console_message) {
            ++chars;
            ++i;
            while (i < c.message.size() && (static_cast<unsigned char>(c.message[i]) & 0xC0) == 0x80) ++i;
        }
        if (i < c.message.size()) c.message = c.message.substr(0, i) + "\u2026 (truncated)";
    }
    if (dropped) console.push_back({LogLevel::warn, fmt::format("{} more console lines not kept.", dropped)});
}

void merge_set_variables(std::vector<results::SetVariable>& run, std::vector<results::SetVariable> more) {
    for (auto& v : more) {
        auto same = [&v](const results::SetVariable& w) { return w.scope == v.scope && w.key == v.key; };
        if (auto it = std::ranges::find_if(run, same); it != run.end()) *it = std::move(v);
        else run.push_back(std::move(v));
    }
}

core::Task<StoredRun> run_collection(RunConfig config, RequestSender& sender, RunControl& control) {
    StoredRun run;
    auto& s = run.summary;
    s.name = config.name;
    const auto start = control.now();
    s.started_at = control.wall_ms();
    std::vector<double> iteration_ms;
    std::optional<std::string> run_error;
    std::uint32_t seq = 0;
    bool sent_before = false;
    auto empty_row = std::make_shared<const DataRow>();
    std::vector<std::shared_ptr<const DataRow>> rows;
    for (auto& r : config.rows) rows.push_back(std::make_shared<const DataRow>(std::move(r)));

    // Numbers, publishes, tallies and keeps one result.
    auto finish_result = [&](RunResult& r) {
        r.passed = result_passes(r, config.allow_http_errors);
        r.seq = ++seq;
        control.publish(r);
        r.exchange.reset();
        tally_run_result(s, r);
        if (run.results.size() < max_kept_passed || (run.results.size() < max_kept_results && !r.passed))
            run.results.push_back(std::move(r));
        else ++s.omitted;
    };

    enum class End : std::uint8_t { normal, stopped, bailed, guard };
    End end = End::normal;
    for (std::uint32_t i = 0; i < config.iterations && end == End::normal; ++i) {
        const auto it_start = control.now();
        s.per_iteration.push_back(IterationSummary{i, 0, 0, 0, 0, 0, 0});
        const auto data = i < rows.size() ? rows[i] : (rows.empty() ? empty_row : rows.back());
        std::size_t next = 0;
        bool go_on = true;
        // Each entry once, then the guard's count more: only a setNextRequest cycle meets it, never
        // a collection of many requests.
        std::size_t sent_here = 0;
        const std::size_t most_here = config.entries.size() + max_sends_per_iteration;
        while (go_on && next < config.entries.size()) {
            if (control.cancelled()) {
                end = End::stopped;
                break;
            }
            if (sent_here == most_here) {
                run_error = fmt::format("Stopped: iteration {} sent more than {} requests (a setNextRequest loop?)",
                                        i + 1, max_sends_per_iteration);
                end = End::guard;
                break;
            }
            ++sent_here;
            const auto& entry = config.entries[next];
            if (auto immediate = immediate_run_result(entry, i)) {
                const bool passed = result_passes(*immediate, config.allow_http_errors);
                finish_result(*immediate);
                if (!passed && config.stop_on_failure) {
                    end = End::bailed;
                    break;
                }
                ++next;
                continue;
            }
            if (sent_before && config.delay.count() > 0) {
                const bool paused = co_await control.pause(config.delay);
                if (!paused) {
                    end = End::stopped;
                    break;
                }
            }
            sent_before = true;
            auto one = co_await run_one_request(entry, *entry.saved(), i, config.iterations, data, config.secrets,
                                                sender, control);
            if (!one) {
                end = End::stopped;
                break;
            }
            merge_set_variables(run.set_variables, std::move(one->set_variables));
            // What the scripts set stays hidden in the requests that follow.
            add_changed_secrets(config.secrets, one->changes);
            auto where = next_request_index(config.entries, next, one->next);
            if (const auto* at = std::get_if<std::size_t>(&where)) {
                next = *at;
            } else if (const auto* nf = std::get_if<NotFound>(&where)) {
                // The name is the script's: it may be a value the response echoed.
                one->result.console.push_back(
                    {LogLevel::warn,
                     report_redactor(one->redactions)
                         ->redact_text(
                             fmt::format("setNextRequest: no request named '{}' in this run; the iteration ends here.",
                                         nf->name))});
                go_on = false;
            } else {
                go_on = false;
            }
            const bool passed = result_passes(one->result, config.allow_http_errors);
            finish_result(one->result);
            if (!passed && config.stop_on_failure) {
                end = End::bailed;
                break;
            }
        }
        iteration_ms.push_back(ms_between(it_start, control.now()));
        if (end == End::normal && control.cancelled() && i + 1 < config.iterations) end = End::stopped;
    }
    s.stopped = end == End::stopped;
    s.bailed = end == End::bailed;
    s.environment = config.environment;
    for (std::size_t k = 0; k < std::min(s.per_iteration.size(), iteration_ms.size()); ++k)
        s.per_iteration[k].duration_ms = iteration_ms[k];
    s.duration_ms = ms_between(start, control.now());
    s.iterations = config.iterations;
    s.error = std::move(run_error);
    s.passed = s.failed == 0 && !s.error;
    co_return run;
}

}  // namespace tavrel::api::runner
