#include "script/run.hpp"

#include <signal.h>

#include <charconv>
#include <future>
#include <thread>

#include "script/pool.hpp"
#include "script/texts.hpp"
#include "script/wire.hpp"

namespace tavrel::script {

namespace {

using Clock = std::chrono::steady_clock;

// A worker that says nothing for this long past the time limit is killed.
constexpr auto silence_margin = std::chrono::seconds(2);
constexpr auto poll_slice = std::chrono::milliseconds(10);

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string failure(std::string_view error) { return dump(Json{{"ok", false}, {"error", error}}); }

const std::string& arg(const std::vector<wire::Part>& parts, std::size_t i) {
    static const std::string empty;
    return i < parts.size() && parts[i] ? *parts[i] : empty;
}

bool is_cancelled(const std::shared_ptr<const ScriptCancel>& cancel) { return cancel && cancel->cancelled(); }

// What a host call is answered while its run is being stopped. The script never gets to show it:
// the outcome of a stopped run is dropped.
constexpr std::string_view stopping_reply = "stopped";

ScriptOutcome stopped_outcome() {
    ScriptOutcome out;
    out.stopped = true;
    return out;
}

// pm.sendRequest: the send runs on a thread of its own so that a cancel can drop it at once.
std::string host_send(const std::shared_ptr<HostServices>& host, const std::vector<wire::Part>& parts,
                      const std::shared_ptr<const ScriptCancel>& cancel) {
    auto request = rec::from_text<HostRequest>(arg(parts, 1));
    if (!request) return failure("pm.sendRequest: " + request.error().text());
    std::int64_t left = -1;
    const auto& left_text = arg(parts, 2);
    std::from_chars(left_text.data(), left_text.data() + left_text.size(), left);
    if (left <= 0) return failure("The script ran out of time before the request");
    auto done = std::make_shared<std::promise<std::expected<HostResponse, std::string>>>();
    auto result = done->get_future();
    std::thread([host, req = std::move(*request), left, done] {
        try {
            done->set_value(host->send(req, std::chrono::nanoseconds(left)));
        } catch (const std::exception& e) {
            done->set_value(std::unexpected(std::string(e.what())));
        }
    }).detach();
    while (result.wait_for(poll_slice) != std::future_status::ready)
        if (is_cancelled(cancel)) return failure(stopping_reply);
    auto response = result.get();
    if (!response) return failure(response.error());
    return dump(Json{{"ok", true}, {"response", rec::to_value(*response)}});
}

std::optional<std::string> host_call(const std::shared_ptr<HostServices>& host, const std::vector<wire::Part>& parts,
                                     const std::shared_ptr<const ScriptCancel>& cancel) {
    const auto& name = arg(parts, 0);
    if (name == "send") return host_send(host, parts, cancel);
    if (name == "cookies") {
        auto list = host->cookies(arg(parts, 1));
        if (!list) return failure(list.error());
        return dump(Json{{"ok", true}, {"cookies", rec::to_value(*list)}});
    }
    if (name == "cookie") {
        const auto& action = arg(parts, 1);
        const auto& url = arg(parts, 2);
        std::expected<void, std::string> r;
        if (action == "set") {
            r = host->set_cookie(url, arg(parts, 3), arg(parts, 4));
        } else if (action == "unset") {
            r = host->remove_cookies(url, arg(parts, 3));
        } else if (action == "clear") {
            r = host->remove_cookies(url, std::nullopt);
        } else {
            return failure("unknown cookie operation " + action);
        }
        return r ? dump(Json{{"ok", true}}) : failure(r.error());
    }
    if (name == "dynamic") return host->dynamic(arg(parts, 1));
    return std::nullopt;
}

ScriptOutcome failed(std::string error) {
    ScriptOutcome out;
    out.error = std::move(error);
    return out;
}

ScriptOutcome outcome_of(Report report, std::optional<std::string> error, std::optional<std::uint32_t> line) {
    ScriptOutcome out;
    out.request = std::move(report.request);
    out.variables = std::move(report.variables);
    out.tests = std::move(report.tests);
    out.console = std::move(report.console);
    out.next_request = std::move(report.next_request);
    out.skip_request = report.skip_request;
    out.visualization = std::move(report.visualization);
    out.sends = std::move(report.sends);
    out.error = std::move(error);
    out.error_line = line;
    return out;
}

// The results the worker sent: a set-up failure, or the report with the script's error.
ScriptOutcome read_done(const std::vector<wire::Part>& parts) {
    auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : wire::Part(); };
    if (auto setup = part(0)) return failed(*setup);
    auto error = part(3);
    std::optional<std::uint32_t> line;
    if (parts.size() > 4 && parts[4]) {
        const std::string_view digits = *parts[4];
        std::uint32_t v = 0;
        if (std::from_chars(digits.data(), digits.data() + digits.size(), v).ec == std::errc{}) line = v;
    }
    if (auto text = part(1)) {
        auto report = read_report(*text);
        if (report) return outcome_of(std::move(*report), std::move(error), line);
        ScriptOutcome out = failed(error ? *error : report.error());
        if (error) out.error_line = line;
        return out;
    }
    ScriptOutcome out = failed(error ? *error : part(2).value_or("the script gave no results"));
    if (error) out.error_line = line;
    return out;
}

// Cuts at the last UTF-8 character boundary at or below `max` bytes.
std::size_t cut_length(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text.size();
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) --n;
    return n;
}

struct Exchange {
    ScriptOutcome outcome;
    bool reusable = false;
    // The worker ran the script: the outcome is the run's, not a set-up failure or a lost worker.
    bool ran = false;
};

Exchange exchange(pool::Worker& worker, std::vector<wire::Part> run, const ScriptLimits& limits,
                  const std::shared_ptr<HostServices>& host, const std::shared_ptr<const ScriptCancel>& cancel) {
    auto last = Clock::now();
    // A worker that stops reading is as silent as one that stops writing (and a cancel ends the
    // wait too: the run is then reported as stopped).
    const auto silent = [&] { return Clock::now() - last > limits.time_limit + silence_margin; };
    const auto give_up = [&] { return silent() || is_cancelled(cancel); };
    const auto lost = [&] {
        return Exchange{failed(silent() ? time_out_text(limits.time_limit) : std::string(engine_stopped_text))};
    };
    if (!wire::write_frame(worker.fd, wire::Type::run, run, give_up)) return lost();
    run.clear();
    last = Clock::now();
    bool signalled = false;
    for (;;) {
        if (!signalled && is_cancelled(cancel)) {
            ::kill(worker.pid, SIGUSR1);
            signalled = true;
        }
        if (silent()) return {failed(time_out_text(limits.time_limit))};
        if (!wire::wait_readable(worker.fd, poll_slice)) continue;
        auto frame = wire::read_frame(worker.fd, wire::worker_frame_bytes(worker.memory_limit));
        if (!frame) {
            if (frame.error().starts_with(wire::frame_too_long_start))
                return {failed(std::string(engine_stopped_text) + ": it sent " + frame.error())};
            return {failed(std::string(engine_stopped_text))};
        }
        switch (frame->type) {
            case wire::Type::log:
                if (host && !signalled)
                    for (std::size_t i = 0; i + 1 < frame->parts.size(); i += 2)
                        if (auto level = rec::enum_from_name<ConsoleLevel>(arg(frame->parts, i)))
                            host->log(*level, arg(frame->parts, i + 1));
                break;
            case wire::Type::call: {
                std::optional<std::string> reply;
                if (is_cancelled(cancel))
                    reply = arg(frame->parts, 0) == "dynamic" ? std::nullopt : std::optional(failure(stopping_reply));
                else if (host) reply = host_call(host, frame->parts, cancel);
                if (!wire::write_frame(worker.fd, wire::Type::answer, {reply}, give_up)) return lost();
                last = Clock::now();
                break;
            }
            case wire::Type::done:
                // A cancelled run ends as stopped even when the worker finished first; the worker
                // may find the signal only later, so it is not reused.
                if (signalled) return {stopped_outcome(), false};
                return {read_done(frame->parts), true, frame->parts.empty() || !frame->parts[0]};
            default: return {failed(std::string(engine_stopped_text))};
        }
    }
}

}  // namespace

ScriptOutcome run_script(std::string_view source, const ScriptInput& input, const ScriptLimits& limits,
                         std::shared_ptr<HostServices> host, std::shared_ptr<const ScriptCancel> cancel) {
    auto json = write_script_input(input);
    if (!json) return failed("Could not prepare the script: " + json.error());
    std::string_view body;
    bool body_cut = false;
    if (input.response) {
        const auto& full = input.response->body;
        body = std::string_view(full).substr(0, cut_length(full, limits.memory_limit / 4));
        body_cut = body.size() < full.size();
    }
    if (is_cancelled(cancel)) return stopped_outcome();

    auto worker = pool::acquire(limits.memory_limit);
    if (!worker) return failed("Could not start the script: " + worker.error());
    std::vector<wire::Part> run{std::string(source),
                                std::move(*json),
                                std::string(body),
                                std::to_string(limits.memory_limit),
                                std::to_string(limits.time_limit.count()),
                                std::string(host ? "1" : "0")};
    auto [outcome, reusable, ran] = exchange(**worker, std::move(run), limits, host, cancel);
    pool::release(std::move(*worker), reusable);
    // A cancel that lands while the worker finishes still ends the run as stopped.
    if (is_cancelled(cancel)) return stopped_outcome();

    // Only a run that got to the script has results to note the cut in.
    if (body_cut && ran)
        outcome.console.push_back({ConsoleLevel::warn, "The response body is larger than " +
                                                           std::to_string(body.size() / 1048576) +
                                                           " MB; scripts see only its start."});
    if (outcome.request && *outcome.request == input.request) outcome.request.reset();
    return outcome;
}

std::expected<std::string, std::string> write_script_input(const ScriptInput& input) {
    try {
        return rec::to_value(input).dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<Report, std::string> read_report(std::string_view text) {
    auto r = rec::from_text<Report>(text);
    if (!r) return std::unexpected("Could not read the script's results: " + r.error().text());
    return std::move(*r);
}

std::string json_value_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return dump(value);
}

std::optional<std::string> ScriptHost::collect_outputs(const Variables& v, std::string_view name) {
    const std::string key(name);
    for (const auto* m : {&v.overrides, &v.local})
        if (auto it = m->find(key); it != m->end()) return it->second;
    if (auto it = v.data.find(key); it != v.data.end()) return json_value_text(it->second);
    for (const auto* m : {&v.environment, &v.collection, &v.globals})
        if (auto it = m->find(key); it != m->end()) return it->second;
    return std::nullopt;
}

void set_worker_program(std::string path) { pool::set_program(std::move(path)); }

void prepare_script_workers(std::uint64_t memory_limit) {
    std::thread([memory_limit] {
        if (auto worker = pool::acquire(memory_limit)) pool::release(std::move(*worker), true);
    }).detach();
}

}  // namespace tavrel::script
