// The request step: inputs in, one send through the runner's request road, checks and outputs
// read from the response, retries of failed attempts.

#include <fmt/format.h>

#include "api/scenario/engine.hpp"
#include "core/json/path.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "engine/http/utf8.hpp"
#include "formats/check/check.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::api::scenario {

using namespace workspace;
using formats::check::step_value_text;
using formats::check::truncate_for_message;

namespace {

constexpr std::uint32_t max_retries = 99;
constexpr std::uint64_t max_retry_delay_ms = 600'000;

// A value read from the response: a value, nothing found, or why it can't be read.
struct NotFound {};
using Read = std::variant<Json, NotFound, std::string>;

struct Response {
    const RunResult* result;
    std::shared_ptr<const std::string> body;
    // The parsed body: not yet, a value, or "not JSON".
    std::optional<std::optional<Json>> parsed;
};

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The cookies a response sets: name and value of each Set-Cookie header.
std::optional<std::string> response_cookie(const runner::RunResponse& r, std::string_view name) {
    for (const auto& h : r.headers) {
        if (ascii_lower(h.name) != "set-cookie") continue;
        const std::string_view v = h.value;
        const auto eq = v.find('=');
        if (eq == std::string_view::npos) continue;
        if (text::trim(v.substr(0, eq)) != name) continue;
        auto rest = v.substr(eq + 1);
        rest = rest.substr(0, rest.find(';'));
        return std::string(text::trim(rest));
    }
    return std::nullopt;
}

Read read_step_source(Response& resp, OutputSource from, std::string_view raw_path) {
    const auto path = text::trim(raw_path);
    const auto* r = resp.result;
    const runner::RunResponse* rr = r->exchange && r->exchange->response ? &*r->exchange->response : nullptr;
    const std::string_view body = resp.body ? std::string_view(*resp.body)
                                  : rr      ? std::string_view(rr->body)
                                            : std::string_view();
    switch (from) {
        case OutputSource::json: {
            if (path.empty()) return std::string(json::json_path_missing);
            auto p = json::parse_json_path(path);
            if (!p) return p.error();
            if (!resp.parsed) {
                auto v = Json::parse(body, nullptr, false);
                resp.parsed = v.is_discarded() ? std::optional<Json>() : std::optional<Json>(std::move(v));
            }
            if (!*resp.parsed) return std::string("The response body is not JSON");
            auto found = json::select_json_path(*p, **resp.parsed);
            if (!found) return NotFound{};
            return std::move(*found);
        }
        case OutputSource::header: {
            if (path.empty()) return std::string("Give the header's name");
            if (!rr) return NotFound{};
            const auto want = ascii_lower(path);
            for (const auto& h : rr->headers)
                if (ascii_lower(h.name) == want) return Json(h.value);
            return NotFound{};
        }
        case OutputSource::cookie: {
            if (path.empty()) return std::string("Give the cookie's name");
            if (!rr) return NotFound{};
            if (auto v = response_cookie(*rr, path)) return Json(std::move(*v));
            return NotFound{};
        }
        case OutputSource::regex: {
            if (path.empty()) return std::string("Give a regular expression");
            auto p = formats::check::Pattern::compile(path);
            if (!p) return p.error();
            auto m = p->first(body);
            if (!m) return NotFound{};
            return Json(engine::http::utf8::lossy(*m));
        }
        case OutputSource::status: return r->status ? Json(*r->status) : Read(NotFound{});
        case OutputSource::body: return Json(engine::http::utf8::lossy(body));
        case OutputSource::time: {
            const double ms = r->duration_ms.value_or(0);
            return Json(ms <= 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(ms));
        }
    }
    return NotFound{};
}

std::string value_message_text(const Json& v) {
    if (v.is_string()) return fmt::format("\"{}\"", truncate_for_message(v.get_ref<const std::string&>()));
    return truncate_for_message(v.dump());
}

}  // namespace

std::string capitalize_first(std::string_view t) {
    if (t.empty()) return {};
    const auto c = static_cast<unsigned char>(t[0]);
    if (c < 0x80) {
        std::string out(t);
        if (c >= 'a' && c <= 'z') out[0] = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    // Two-byte characters up to U+00FF: the Latin-1 letters.
    if ((c == 0xC2 || c == 0xC3) && t.size() >= 2) {
        const unsigned cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(t[1]) & 0x3F);
        std::string up;
        if (cp == 0xB5) up = "\u039C";
        else if (cp == 0xDF) up = "SS";
        else if (cp == 0xFF) up = "\u0178";
        else if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) {
            const unsigned u = cp - 0x20;
            up = {static_cast<char>(0xC0 | (u >> 6)), static_cast<char>(0x80 | (u & 0x3F))};
        } else return std::string(t);
        return up + std::string(t.substr(2));
    }
    // From U+0100 on, the Unicode upper-case table (full mappings, which may give more than one
    // character); a text that does not begin with a well-formed character stays as it is.
    if (text::utf8_sequence_length(t, 0) == 0) return std::string(t);
    return workspace::capitalize_first(t);
}

std::string output_source_text(OutputSource from, std::string_view raw) {
    const auto path = text::trim(raw);
    switch (from) {
        case OutputSource::json: return std::string(path);
        case OutputSource::header: return fmt::format("header {}", path);
        case OutputSource::cookie: return fmt::format("cookie {}", path);
        case OutputSource::regex: return fmt::format("/{}/", path);
        case OutputSource::status: return "status";
        case OutputSource::body: return "body";
        case OutputSource::time: return "time (ms)";
    }
    return {};
}

std::string check_text(const StepCheck& c) {
    auto t = fmt::format("{} {}", capitalize_first(output_source_text(c.from, c.path)), op_words(c.op));
    if (!formats::check::is_unary(c.op)) t += " " + truncate_for_message(text::trim(c.value));
    return t;
}

core::Task<StepOutcome> run_request_step(const ScenarioRunContext& ctx, ScenarioScope& scope, const Step& step,
                                         const StepRequest& s, std::string path) {
    const auto label = step_label(*ctx.run, step);
    auto found = ctx.run->requests.find(s.request);
    if (found == ctx.run->requests.end()) {
        auto r = new_step_result(ctx, scope, StepRowKind::request, path, label);
        r.error = ctx.run->redact(fmt::format("The request '{}' was not found", s.request));
        r.passed = false;
        emit_step_result(scope, std::move(r));
        co_return StepOutcome::failed;
    }
    const auto& entry = found->second;
    auto step_info = [&] { return StepInfo{scope.prefix + path, StepRowKind::request, scope.depth, std::nullopt, {}}; };
    if (auto ready = runner::immediate_run_result(entry, ctx.iteration)) {
        ready->name = label;
        ready->step = step_info();
        if (ready->error) ready->error = ctx.run->redact(*ready->error);
        ready->passed = runner::result_passes(*ready, ctx.run->allow_http_errors);
        const bool passed = ready->passed;
        emit_step_result(scope, std::move(*ready));
        co_return passed ? StepOutcome::next : StepOutcome::failed;
    }
    const std::uint32_t attempts_allowed = s.retry ? std::min(s.retry->times, max_retries) + 1 : 1;
    const std::uint64_t delay = s.retry ? std::min(s.retry->delay_ms, max_retry_delay_ms) : 0;
    std::vector<std::string> output_names;
    for (const auto& o : s.outputs)
        if (const auto n = text::trim(o.variable); !n.empty()) output_names.emplace_back(n);

    for (std::uint32_t attempt = 1;; ++attempt) {
        std::vector<std::pair<std::string, std::string>> given;
        std::vector<std::string> warnings;
        for (const auto& in : s.inputs) {
            const std::string key(text::trim(in.key));
            if (!in.enabled || key.empty()) continue;
            auto v = co_await evaluate_step_value(ctx, scope, in.value);
            if (std::holds_alternative<Stopped>(v)) co_return StepOutcome::stopped;
            if (auto* f = std::get_if<Failure>(&v)) {
                auto r = new_step_result(ctx, scope, StepRowKind::request, path, label);
                r.error = ctx.run->redact(fmt::format("Input {}: {}", key, f->message));
                r.passed = false;
                emit_step_result(scope, std::move(r));
                co_return StepOutcome::failed;
            }
            if (std::holds_alternative<NoValue>(v)) {
                warnings.push_back(fmt::format("Input {}: {} is not defined", key, text::trim(in.value)));
                continue;
            }
            given.emplace_back(key, step_value_text(std::get<Json>(v)));
        }
        auto& first = scope.vars.ctx.layers[Variables::given].values;
        std::vector<std::string> written;
        for (auto& [k, v] : given) {
            if (first.contains(k)) continue;
            first[k] = std::move(v);
            written.push_back(k);
        }
        RequestSend call;
        call.entry = entry;
        call.iteration = ctx.iteration;
        call.iterations = ctx.iterations;
        call.layers = std::make_shared<const std::vector<VariableLayer>>(scope.vars.ctx.layers);
        call.secrets = secret_pairs(scope, ctx.run->secret_values);
        call.made = scope.vars.made;
        for (const auto& k : written) first.erase(k);
        auto sent = co_await ctx.run->sender->send(std::move(call), ctx.run->stop);
        if (!sent) co_return StepOutcome::stopped;
        for (const auto& c : sent->changes) {
            apply_script_change(scope.vars, c);
            scope.vars.pending.push_back(c);
        }
        std::ranges::move(sent->script_changes, std::back_inserter(scope.vars.made));
        apply_variable_changes(scope);
        std::optional<Snapshot> snapshot;
        if (attempt < attempts_allowed) snapshot = save_variables(scope, output_names);

        auto& r = sent->result;
        std::vector<runner::SavedValue> saved;
        const bool responded = r.status.has_value();
        if (responded) {
            Response resp{&r, sent->body, std::nullopt};
            bool stop_checks = false;
            for (const auto& c : s.checks) {
                if (!c.enabled) continue;
                runner::TestResult t{check_text(c), false, false, std::nullopt};
                auto actual = read_step_source(resp, c.from, c.path);
                Json expected;
                if (!formats::check::is_unary(c.op)) {
                    auto v = co_await evaluate_step_value(ctx, scope, c.value);
                    if (std::holds_alternative<Stopped>(v)) co_return StepOutcome::stopped;
                    if (auto* f = std::get_if<Failure>(&v)) {
                        if (!r.error) r.error = f->message;
                        stop_checks = true;
                        break;
                    }
                    if (auto* j = std::get_if<Json>(&v)) expected = std::move(*j);
                }
                if (auto* why = std::get_if<std::string>(&actual)) {
                    t.error = *why;
                } else {
                    const std::optional<Json> a = std::holds_alternative<Json>(actual)
                                                      ? std::optional<Json>(std::get<Json>(actual))
                                                      : std::nullopt;
                    auto holds = StepCheck::evaluate(c.op, a, expected);
                    if (!holds) t.error = holds.error();
                    else if (*holds) t.passed = true;
                    else t.error = a ? "It is " + value_message_text(*a) : std::string("Nothing was found");
                }
                r.tests.push_back(std::move(t));
            }
            for (const auto& o : s.outputs) {
                if (stop_checks) break;
                const std::string name(text::trim(o.variable));
                if (name.empty()) continue;
                const auto what = fmt::format("Save {} from {}", name, output_source_text(o.from, o.path));
                auto v = read_step_source(resp, o.from, o.path);
                if (auto* why = std::get_if<std::string>(&v)) {
                    r.tests.push_back({what, false, false, *why});
                    continue;
                }
                auto* value = std::get_if<Json>(&v);
                if (value && value->is_null()) value = nullptr;
                if (!value) {
                    if (!o.optional) r.tests.push_back({what, false, false, std::string("Nothing was found")});
                    else if (!o.collect) remove_scenario_variable(scope, name);
                    continue;
                }
                if (step_value_text(*value).size() > max_value_bytes) {
                    r.tests.push_back({what, false, false, fmt::format("The value is larger than {} MB", 1)});
                    continue;
                }
                if (o.secret) mark_secret_variable(ctx, scope, name, *value);
                Json final = *value;
                if (o.collect) {
                    auto cur = get_scenario_variable(scope, name);
                    if (cur && cur->is_array()) {
                        cur->push_back(*value);
                        final = std::move(*cur);
                    } else {
                        final = Json::array({*value});
                    }
                }
                saved.push_back(saved_value_entry(ctx, scope, name, final));
                set_scenario_variable(scope, name, final);
            }
        }
        r.name = label;
        r.step = step_info();
        r.step->saved = std::move(saved);
        for (auto& w : warnings) r.console.push_back({runner::LogLevel::warn, std::move(w)});
        if (sent->next.kind != runner::NextRequest::Kind::none)
            r.console.push_back(
                {runner::LogLevel::warn,
                 "setNextRequest does nothing in a scenario: use If and Stop steps to change what runs next."});
        // Every text of the row can hold a secret (a client error quoting the URL, a test named
        // after what the response echoed).
        runner::mask_run_result(r, [&](std::string_view t) { return ctx.run->redact(t); });
        r.passed = runner::result_passes(r, ctx.run->allow_http_errors);
        if (!r.passed && attempt < attempts_allowed) {
            restore_variables(*snapshot, scope);
            if (!co_await sleep_unless_stopped(delay, ctx.run->stop)) co_return StepOutcome::stopped;
            continue;
        }
        if (attempt > 1) r.attempts = std::max(r.attempts.value_or(0), attempt);
        const bool passed = r.passed;
        emit_step_result(scope, std::move(r));
        co_return passed ? StepOutcome::next : StepOutcome::failed;
    }
}

}  // namespace tavrel::api::scenario
