#include "api/scenario/road_sender.hpp"

#include <algorithm>

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace tavrel::api::scenario {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// The surroundings of one request: the real clock, pauses and sends that race the run's stop.
class StopControl final : public runner::RunControl {
public:
    explicit StopControl(send::CancelToken stop) : stop_(std::move(stop)) {}
    Clock::time_point now() override { return Clock::now(); }
    double wall_ms() override {
        return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    bool cancelled() override { return stop_.cancelled(); }
    core::Task<bool> pause(std::chrono::milliseconds d) override {
        return sleep_unless_stopped(static_cast<std::uint64_t>(d.count()), stop_);
    }
    core::Task<std::optional<runner::SendOutcome>> send(runner::RequestSender& sender, runner::SendCall call) override {
        if (stop_.cancelled()) co_return std::nullopt;
        auto r = co_await (sender.send(std::move(call)) || stop_.wait());
        if (r.index() != 0 || stop_.cancelled()) co_return std::nullopt;
        co_return std::get<0>(std::move(r));
    }
    void publish(const runner::RunResult&) override {}

private:
    send::CancelToken stop_;
};

class RoadStepSender final : public StepSender {
public:
    explicit RoadStepSender(runner::DirectSenderOptions o) : sender_(std::move(o)) {}

    core::Task<std::optional<RequestSent>> send(RequestSend call, send::CancelToken stop) override {
        StopControl control(stop);
        static const auto no_row = std::make_shared<const runner::DataRow>();
        const auto* request = call.entry.saved();
        if (!request) co_return std::nullopt;
        auto one = co_await runner::run_one_request(call.entry, *request, call.iteration, call.iterations, no_row,
                                                    call.secrets, sender_, control, call.layers, std::move(call.made));
        if (!one) co_return std::nullopt;
        RequestSent out;
        out.result = std::move(one->result);
        out.next = std::move(one->next);
        out.body = std::move(one->body);
        out.script_changes = one->changes;
        for (auto& c : one->changes) out.changes.push_back(scenario_change(std::move(c)));
        co_return out;
    }

private:
    runner::DirectSender sender_;
};

}  // namespace

VariableChange scenario_change(tavrel::script::VariableChange c) {
    return VariableChange{std::move(c.key), std::move(c.value), std::move(c.json),
                          static_cast<std::uint8_t>(std::min<unsigned>(static_cast<unsigned>(c.scope), 2))};
}

std::shared_ptr<StepSender> road_step_sender(runner::DirectSenderOptions options) {
    return std::make_shared<RoadStepSender>(std::move(options));
}

}  // namespace tavrel::api::scenario
