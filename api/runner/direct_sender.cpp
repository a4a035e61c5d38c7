#include "api/runner/direct_sender.hpp"

#include <fmt/format.h>

#include "api/request_run/request_run.hpp"
#include "api/script/script_state.hpp"
#include "api/script/kept_values.hpp"
#include "core/text/trim.hpp"
#include "engine/http/cookie_jar.hpp"
#include "engine/http/utf8.hpp"

namespace tavrel::api::runner {
namespace {

using workspace::RequestKind;
namespace sc = tavrel::script;

std::vector<NameValue> name_values(const engine::http::Headers& rows, const std::vector<send::Redaction>& masks) {
    std::vector<NameValue> out;
    out.reserve(rows.size());
    for (const auto& [n, v] : rows)
        out.push_back({engine::http::utf8::lossy(n), send::redact(engine::http::utf8::lossy(v), masks)});
    return out;
}

// A request that never went out, as it would have: its method, the URL as rendered, each enabled
// header that has a name and a text body that is not blank, the run's values filled in.
std::shared_ptr<RunDetails> unsent_exchange(const workspace::Request& req, const workspace::ResolveContext& values,
                                            const std::string& url, const std::vector<send::Redaction>& masks) {
    auto exchange = std::make_shared<RunDetails>();
    workspace::Unresolved left;
    exchange->method = req.method;
    exchange->url = url;
    for (const auto& h : req.headers) {
        if (!h.enabled || text::trim(h.key).empty()) continue;
        exchange->request_headers.push_back({workspace::render_template(values, h.key, left),
                                             send::redact(workspace::render_template(values, h.value, left), masks)});
    }
    if (!text::trim(req.body.text).empty())
        exchange->request_body = workspace::render_template(values, req.body.text, left);
    return exchange;
}

}  // namespace

std::pair<std::string, bool> cut_text(std::string_view bytes) {
    if (bytes.size() <= kept_body_bytes) return {engine::http::utf8::lossy(bytes), false};
    std::size_t n = kept_body_bytes;
    // Back to the start of a UTF-8 character when the cut falls inside one.
    while (n > 0 && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80) --n;
    return {engine::http::utf8::lossy(bytes.substr(0, n)), true};
}

struct DirectSender::Impl {
    DirectSenderOptions options;

    explicit Impl(DirectSenderOptions o) : options(std::move(o)) {
        if (!options.road.jar) options.road.jar = std::make_shared<engine::http::CookieJar>();
        if (!options.road.redactions) options.road.redactions = std::make_shared<const std::vector<send::Redaction>>();
    }
};

DirectSender::DirectSender(DirectSenderOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
DirectSender::~DirectSender() = default;

core::Task<SendOutcome> DirectSender::send(SendCall call) {
    auto& o = impl_->options;
    SendOutcome out;
    const auto& req = call.request;

    script::ScriptState state = o.scripts;
    state.variables.data = *call.data;
    if (call.layers) {
        // A scenario step brings its own variables: they come first, as values given for this send
        // (the first layer holding a name wins), before the run's environment, workspace and globals.
        state.variables.overrides.clear();
        for (const auto& layer : *call.layers)
            for (const auto& [k, v] : layer.values) state.variables.overrides.emplace(k, v);
        state.variables.data.clear();
        // What earlier scripts of the scenario set is in the scopes this send's scripts read.
        for (const auto& c : call.earlier_changes) script::apply_variable_change(state.variables, c);
    }
    std::optional<script::StageScript> extra;
    if (call.condition_test)
        extra = script::StageScript{call.condition_test->label, req.name, call.condition_test->script};
    // The console entries of this send carry the request's name.
    std::optional<send::SendRoad> labelled;
    const send::SendRoad* road = &o.road;
    if (o.road.console) {
        labelled.emplace(o.road);
        labelled->console = o.road.console->with_label(req.name);
        road = &*labelled;
    }
    const request_run::RequestRun run{road, &req, call.path, std::move(extra), &state, call.iteration, call.iterations};
    auto ran = co_await request_run::run_request_with_scripts(run);

    // What this request's scripts kept is what the later requests of the run start from (a scenario
    // step keeps its variables itself).
    if (!call.layers)
        for (const auto& c : state.changes) script::apply_variable_change(o.scripts.variables, c);
    o.scripts.variables.typed.clear();
    for (auto& t : ran.results.tests) out.tests.push_back(std::move(t));
    for (auto& line : ran.results.console) out.console.push_back(std::move(line));
    for (auto& e : ran.results.errors) out.script_errors.push_back(std::move(e));
    if (o.keep_changes) {
        if (auto warning = o.keep_changes(state)) out.console.push_back({LogLevel::warn, std::move(*warning)});
        else out.set_variables = script::kept_variables(state);
    }
    out.changes = std::move(state.made);
    if (ran.next) {
        if (ran.next->name) out.next = {NextRequest::Kind::named, *ran.next->name};
        else out.next = {NextRequest::Kind::end_iteration, {}};
    }

    auto& sent = ran.sent;
    const auto& masks = *sent.redactions;
    out.url = sent.url;
    out.unresolved = sent.unresolved;
    if (sent.request) {
        auto exchange = std::make_shared<RunDetails>();
        exchange->method = sent.request->method;
        exchange->url = sent.request->url;
        exchange->request_headers = name_values(sent.request->headers, masks);
        if (!sent.request->body_view().empty())
            exchange->request_body = engine::http::utf8::lossy(sent.request->body_view());
        out.exchange = exchange;
    }
    if (!sent.outcome) {
        auto& e = sent.outcome.error();
        // A skip is the skip, with nothing sent to show.
        if (e.code == ErrorCode::skipped) {
            out.skip_reason = std::move(e.message);
            out.exchange.reset();
            out.variables = std::make_shared<const sc::Variables>(std::move(state.variables));
            co_return out;
        }
        // Any other failure, a failing pre-request script's included, is why the request was not
        // sent; the result shows what would have gone out.
        out.error = std::move(e.message);
        if (!out.exchange) {
            const auto values = script::script_values(state);
            if (out.url.empty()) {
                workspace::Unresolved left;
                out.url = workspace::render_template(values, text::trim(req.url), left);
            }
            out.exchange = unsent_exchange(req, values, out.url, masks);
        }
        out.variables = std::make_shared<const sc::Variables>(std::move(state.variables));
        co_return out;
    }
    auto& resp = *sent.outcome;
    out.stream_stop = ran.stream_stop;
    out.stream_events = ran.stream_events;
    auto& exchange = *out.exchange;
    if (!resp.head.connection.request_headers.empty())
        exchange.request_headers = name_values(resp.head.connection.request_headers, masks);
    out.status = resp.head.status;
    out.size = resp.body.size();
    RunResponse rr;
    rr.status = resp.head.status;
    rr.status_text = resp.head.status_text;
    rr.http_version = resp.head.http_version;
    rr.headers = name_values(resp.head.headers, {});
    std::tie(rr.body, rr.body_truncated) = cut_text(resp.body);
    rr.size = resp.body.size();
    // The response is this send's own: its body moves to the outcome once the record has its text.
    out.body = std::make_shared<const std::string>(std::move(resp.body));
    rr.timing = resp.timing;
    exchange.response = std::move(rr);
    if (resp.decode_warning) out.console.push_back({LogLevel::warn, *resp.decode_warning});
    if (resp.truncated)
        out.console.push_back({LogLevel::warn, "The response was larger than the size limit and was cut."});
    out.variables = std::make_shared<const sc::Variables>(std::move(state.variables));
    co_return out;
}

}  // namespace tavrel::api::runner
