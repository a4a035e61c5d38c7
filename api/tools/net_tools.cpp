#include "api/tools/net_tools.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "api/events/event.hpp"
#include "api/session/blocking.hpp"
#include "api/domain/route.hpp"
#include "api/send/road.hpp"
#include "api/send/state.hpp"
#include "api/tools/net_records.hpp"
#include "api/tools/runs.hpp"
#include "engine/net/icmp.hpp"
#include "engine/net/interfaces.hpp"
#include "engine/net/pinger.hpp"
#include "engine/net/port_scan.hpp"
#include "engine/net/ports.hpp"
#include "engine/net/target.hpp"

namespace tavrel::api::tools {

namespace asio = boost::asio;
namespace net = engine::net;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

ApiError network(std::string message) { return ApiError::make(ErrorCode::network, std::move(message)); }

double ms_since(Clock::time_point start) {
    return std::max(0.0, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

// Clamped in whole milliseconds before any clock arithmetic, so no request value can overflow it.
milliseconds clamp_ms(std::uint64_t ms, std::uint64_t low, std::uint64_t high) {
    return milliseconds(static_cast<milliseconds::rep>(std::clamp(ms, low, high)));
}

// What a background run keeps: no handle to `Api`, so a run never keeps the application alive.
struct RunHandle {
    std::string run_id;
    ToolRunEntry run;
    std::shared_ptr<ToolRunRegistry> registry;
    std::shared_ptr<EventSink> events;

    void emit(ToolEvent e) const { events->emit(events::ApiEvent{events::ToolEvent{run_id, rec::hold(std::move(e))}}); }
    void finish() const { registry->finish(run_id, run.generation); }
};

// The lookup, or "Request cancelled" when the run's signal comes first.
core::Task<std::expected<asio::ip::address, ApiError>> resolve_or_cancel(std::string host, send::CancelSignal signal) {
    auto lookup = net::resolve_tool_address(std::move(host));
    auto stop = signal.wait();
    auto won = co_await (std::move(lookup) || std::move(stop));
    if (won.index() == 1) co_return std::unexpected(send::cancelled_error());
    auto& found = std::get<0>(won);
    if (!found) co_return std::unexpected(ApiError::network(found.error()));
    co_return *found;
}

// On a strand of its own: the lookup and the signal's wait race each other there.
core::Task<std::expected<asio::ip::address, ApiError>> resolve_for_run(std::string host, const ToolRunEntry& run) {
    if (run.signal.cancelled()) co_return std::unexpected(send::cancelled_error());
    const auto here = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(here);
    auto task = resolve_or_cancel(std::move(host), run.signal);
    auto got = co_await asio::co_spawn(strand, std::move(task), asio::use_awaitable);
    if (got && run.signal.cancelled()) co_return std::unexpected(send::cancelled_error());
    co_return got;
}

// ---- ping

// What the ping task works from, besides the run it reports to.
struct PingPlan {
    PingStart start;
    std::shared_ptr<net::Pinger> pinger;  // none: TCP connect time
    asio::ip::address target;
    std::uint16_t port = 0;
    milliseconds interval{};
    milliseconds timeout{};
    std::uint32_t count = 0;
};

PingPlan tcp_ping_plan(std::uint16_t port, const asio::ip::address& address, std::optional<std::string> note) {
    PingPlan plan;
    plan.start.mode = params::PingMode::tcp;
    plan.start.address = address.to_string();
    plan.start.port = port;
    plan.start.note = std::move(note);
    plan.target = address;
    plan.port = port;
    return plan;
}

core::Task<net::EchoResult> probe_once(const PingPlan* t, std::uint16_t sequence) {
    if (t->pinger) co_return co_await t->pinger->probe(t->target, sequence, t->timeout);
    const auto got = co_await net::probe_tcp(t->target, t->port, t->timeout);
    using K = net::TcpProbeOutcome::Kind;
    const auto ms = std::chrono::duration<double, std::milli>(got.elapsed).count();
    switch (got.kind) {
        case K::connected: co_return net::EchoResult{std::max(0.0, ms), std::nullopt, std::nullopt};
        case K::refused:
            co_return net::EchoResult{std::nullopt, std::nullopt,
                                      fmt::format("Connection refused: nothing listens on port {}", t->port)};
        case K::timed_out: co_return net::EchoResult{std::nullopt, std::nullopt, std::string("Timed out")};
        case K::failed: break;
    }
    co_return net::EchoResult{std::nullopt, std::nullopt, net::system_error_text(got.error)};
}

struct PingStats {
    std::uint32_t sent = 0, received = 0, jitter_count = 0;
    double sum = 0, jitter_sum = 0;
    std::optional<double> least, greatest, previous;

    void record(const net::EchoResult& r) {
        ++sent;
        if (!r.ms) return;
        const double ms = *r.ms;
        ++received;
        sum += ms;
        least = least ? std::min(*least, ms) : ms;
        greatest = greatest ? std::max(*greatest, ms) : ms;
        if (previous) {
            jitter_sum += std::abs(ms - *previous);
            ++jitter_count;
        }
        previous = ms;
    }
    PingDoneEvent done(bool cancelled) const {
        PingDoneEvent e;
        e.sent = sent;
        e.received = received;
        e.loss_percent = sent == 0 ? 0.0 : static_cast<double>(sent - received) * 100.0 / sent;
        if (received > 0) {
            e.min_ms = least;
            e.avg_ms = sum / received;
            e.max_ms = greatest;
        }
        if (jitter_count > 0) e.jitter_ms = jitter_sum / jitter_count;
        e.cancelled = cancelled;
        return e;
    }
};

core::Task<void> run_ping(RunHandle h, std::shared_ptr<const PingPlan> t) {
    h.emit(t->start);
    PingStats stats;
    bool cancelled = false;
    const auto here = co_await asio::this_coro::executor;
    asio::steady_timer wait(here);
    for (std::uint32_t seq = 1;; ++seq) {
        const auto started = Clock::now();
        if (h.run.signal.cancelled()) {
            cancelled = true;
            break;
        }
        auto probe = probe_once(t.get(), static_cast<std::uint16_t>(seq));
        auto stop = h.run.signal.wait();
        auto won = co_await (std::move(stop) || std::move(probe));
        if (won.index() == 0) {
            cancelled = true;
            break;
        }
        auto& result = std::get<1>(won);
        stats.record(result);
        h.emit(PingReplyEvent{seq, result.ms, result.ttl, result.error});
        if (t->count != 0 && seq >= t->count) break;
        wait.expires_at(started + t->interval);
        auto pause = wait.async_wait(asio::use_awaitable);
        auto stop_waiting = h.run.signal.wait();
        auto waited = co_await (std::move(stop_waiting) || std::move(pause));
        if (waited.index() == 0 || h.run.signal.cancelled()) {
            cancelled = true;
            break;
        }
    }
    h.emit(stats.done(cancelled));
    h.finish();
}

// ---- port check

struct ScanTask {
    RunHandle handle;
    asio::ip::address address;
    std::vector<std::uint16_t> ports;
    std::size_t concurrency = 1;
    milliseconds timeout{};
};

struct ScanCount {
    PortsDoneEvent done;
    bool dropped = false;  // an outcome came after the signal and was not reported
};

core::Task<void> run_port_scan(std::shared_ptr<ScanTask> t) {
    const auto started = Clock::now();
    const auto& h = t->handle;
    auto count = std::make_shared<ScanCount>();
    count->done.address = t->address.to_string();
    count->done.total = static_cast<std::uint32_t>(t->ports.size());
    auto on_result = [count, t](const net::PortProbe& p) {
        if (t->handle.run.signal.cancelled()) {
            count->dropped = true;
            return;
        }
        using K = net::TcpProbeOutcome::Kind;
        auto& d = count->done;
        ++d.checked;
        PortResultEvent e{p.port, false, std::chrono::duration<double, std::milli>(p.outcome.elapsed).count(), {}, {}};
        switch (p.outcome.kind) {
            case K::connected:
                e.open = true;
                d.open.push_back(p.port);
                break;
            case K::refused:
                e.error = PortError::refused;
                ++d.refused;
                break;
            case K::timed_out:
                e.error = PortError::timeout;
                ++d.timed_out;
                break;
            case K::failed:
                e.error = PortError::other;
                e.message = net::system_error_text(p.outcome.error);
                ++d.errors;
                break;
        }
        t->handle.emit(e);
    };
    auto scan = net::scan_ports(t->address, t->ports, t->concurrency, t->timeout, std::move(on_result));
    auto stop = h.run.signal.wait();
    auto won = co_await (std::move(stop) || std::move(scan));
    auto& d = count->done;
    d.cancelled = won.index() == 0 || count->dropped;
    std::sort(d.open.begin(), d.open.end());
    d.duration_ms = ms_since(started);
    h.emit(d);
    h.finish();
}

RunHandle handle_for(Api& api, std::string run_id, ToolRunEntry run) {
    return RunHandle{std::move(run_id), std::move(run), api.send_state().tools, api.events_ptr()};
}

// The start steps after registration: a failure here leaves no entry behind.
core::Task<ApiResult> start_ping(std::shared_ptr<Api> api, params::PingParams p, ToolRunEntry run) {
    auto target = net::parse_tool_target(p.host);
    if (!target) co_return std::unexpected(network(target.error()));
    std::uint16_t port = target->port ? *target->port : p.port_or_default();
    if (port == 0) port = 443;
    auto address = co_await resolve_for_run(target->host, run);
    if (!address) co_return std::unexpected(address.error());

    const auto here = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(here);
    PingPlan plan;
    if (p.mode == params::PingMode::tcp) {
        plan = tcp_ping_plan(port, *address, std::nullopt);
    } else {
        auto pinger = net::Pinger::open(strand, address->is_v6());
        if (pinger) {
            plan.start.mode = params::PingMode::icmp;
            plan.start.address = address->to_string();
            plan.pinger = std::move(*pinger);
            plan.target = *address;
        } else if (p.mode == params::PingMode::icmp) {
            co_return std::unexpected(network(net::icmp_open_error_text(pinger.error())));
        } else {
            plan = tcp_ping_plan(port, *address,
                                 fmt::format("{} Using TCP connect time to port {} instead.",
                                             net::icmp_open_error_text(pinger.error()), port));
        }
    }
    plan.interval = clamp_ms(p.interval_ms_or_default(), 200, 60'000);
    plan.timeout = clamp_ms(p.timeout_ms_or_default(), 100, 30'000);
    plan.count = p.count_or_default();
    if (run.signal.cancelled()) co_return std::unexpected(send::cancelled_error());
    Json answer = rec::to_value(plan.start);
    auto t = std::make_shared<const PingPlan>(std::move(plan));
    asio::co_spawn(strand, run_ping(handle_for(*api, p.run_id, std::move(run)), std::move(t)), asio::detached);
    co_return answer;
}

std::optional<std::string> check_port_list(const std::vector<std::uint16_t>& ports) {
    if (ports.empty()) return std::string("Enter at least one port");
    if (ports.size() > net::kMaxPortsPerCheck) return net::too_many_ports_message(ports.size());
    if (std::find(ports.begin(), ports.end(), 0) != ports.end()) return std::string("Port 0 is not a valid port");
    return std::nullopt;
}

core::Task<ApiResult> start_port_check(std::shared_ptr<Api> api, PortCheckParams p, std::vector<std::uint16_t> ports,
                                       ToolRunEntry run) {
    if (auto refused = check_port_list(ports)) co_return std::unexpected(network(std::move(*refused)));
    auto target = net::parse_tool_target(p.host);
    if (!target) co_return std::unexpected(network(target.error()));
    if (target->port)
        co_return std::unexpected(network("Enter the host without a port, and list the ports to check below"));
    auto address = co_await resolve_for_run(target->host, run);
    if (!address) co_return std::unexpected(address.error());
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());

    auto t = std::make_shared<ScanTask>();
    t->address = *address;
    t->ports = std::move(ports);
    t->timeout = clamp_ms(p.timeout_ms, 100, 30'000);
    t->concurrency = static_cast<std::size_t>(std::clamp<std::uint64_t>(p.concurrency, 1, 256));
    const PortCheckStart start{address->to_string(), static_cast<std::uint32_t>(t->ports.size())};
    t->handle = handle_for(*api, p.run_id, std::move(run));
    const auto here = co_await asio::this_coro::executor;
    auto strand = asio::make_strand(here);
    asio::co_spawn(strand, run_port_scan(t), asio::detached);
    co_return rec::to_value(start);
}

}  // namespace

std::expected<PortsParam, std::string> read_ports_param(Json value) {
    if (value.is_string()) return PortsParam(std::move(value.get_ref<std::string&>()));
    const std::string no_match = "data did not match any variant of untagged enum PortsParam";
    if (!value.is_array()) return std::unexpected(no_match);
    std::vector<std::uint16_t> ports;
    ports.reserve(value.size());
    for (const auto& v : value) {
        if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535)
            ports.push_back(static_cast<std::uint16_t>(v.get<std::uint64_t>()));
        else if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 65535)
            ports.push_back(static_cast<std::uint16_t>(v.get<std::int64_t>()));
        else return std::unexpected(no_match);
    }
    return PortsParam(std::move(ports));
}

core::Task<ApiResult> tools_ping(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::PingParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    auto run = tool_runs(*api).register_run(p->run_id);
    const auto run_id = p->run_id;
    const auto generation = run.generation;
    auto started = co_await start_ping(api, std::move(*p), std::move(run));
    if (!started) tool_runs(*api).finish(run_id, generation);
    co_return started;
}

core::Task<ApiResult> tools_port_check(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<PortCheckParams>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    std::vector<std::uint16_t> ports;
    if (auto* text = std::get_if<std::string>(&p->ports)) {
        auto parsed = net::parse_port_list(*text);
        if (!parsed) co_return std::unexpected(network(std::move(parsed.error())));
        ports = std::move(*parsed);
    } else {
        ports = std::get<std::vector<std::uint16_t>>(p->ports);
    }
    auto run = tool_runs(*api).register_run(p->run_id);
    const auto run_id = p->run_id;
    const auto generation = run.generation;
    auto started = co_await start_port_check(api, std::move(*p), std::move(ports), std::move(run));
    if (!started) tool_runs(*api).finish(run_id, generation);
    co_return started;
}

core::Task<ApiResult> tools_interfaces(std::shared_ptr<Api> api, std::string, Json) {
    auto listing = on_blocking(*api, [] { return net::list_interfaces(); });
    auto done = co_await std::move(listing);
    if (!done) co_return std::unexpected(done.error());
    if (!*done) co_return std::unexpected(network((*done).error().message));
    co_return rec::to_value(**done);
}

core::Task<ApiResult> tools_cancel(std::shared_ptr<Api> api, std::string, Json params) {
    auto p = read_params<params::RunParam>(std::move(params));
    if (!p) co_return std::unexpected(p.error());
    tool_runs(*api).cancel(p->run_id);
    co_return Json(nullptr);
}

}  // namespace tavrel::api::tools
