#include "api/academy/do_step.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <string_view>

#include "academy/matcher.hpp"
#include "api/academy/check_pass.hpp"
#include "api/academy/lab_core.hpp"
#include "api/academy/lab_state.hpp"
#include "api/academy/lab_steps.hpp"
#include "api/academy/state.hpp"
#include "workspace/store/fsutil.hpp"

namespace tavrel::api::academy {

namespace {

namespace asio = boost::asio;
using namespace std::string_view_literals;
using ::tavrel::academy::SolutionAction;

// Saves keep the lab's variables as placeholders (the Lab environment resolves them when the item
// is used); only secrets are written out.
constexpr std::array kSavingMethods = {"load.save"sv,     "load.create"sv,       "folder.save"sv,  "folder.create"sv,
                                       "server.save"sv,   "server.create"sv,     "request.save"sv, "request.create"sv,
                                       "mock.addRoute"sv, "workspace.saveMeta"sv};
constexpr std::uint64_t kMaxWaitMs = 30000;
constexpr int kCheckRounds = 20;
constexpr auto kCheckPause = std::chrono::milliseconds(150);

// A pause on the application object's clock (a test's manual clock moves it on by hand).
core::Task<void> sleep_for(const LabCore& api, std::chrono::milliseconds d) {
    const auto clock = api.clock();
    co_await clock->wait_for(d);
}

core::Task<void> replay(std::shared_ptr<LabCore> api, std::string method, Json params) {
    auto call = api->rpc_call(std::move(method), std::move(params));
    auto r = co_await std::move(call);
    (void)r;  // a failed call leaves the step not done; the next action still runs
}

void store_answer(LabCore& api, std::uint64_t step, std::string text) {
    api.academy().lab().with_slot([&](std::optional<ActiveLab>& lab) {
        if (lab && step < lab->steps.size()) lab->steps[step].answer = std::move(text);
    });
}

// Whether the runner should stop waiting: the step is done, or there is nothing left to wait for.
bool settled(LabCore& api, std::uint64_t step) {
    return api.academy().lab().with_slot(
        [&](std::optional<ActiveLab>& lab) { return !lab || step >= lab->steps.size() || lab->steps[step].done; });
}

core::Task<void> run_action(std::shared_ptr<LabCore> api, const SolutionAction& a, std::uint64_t step) {
    using K = SolutionAction::Kind;
    switch (a.kind) {
        case K::send: {
            Json params{{"requestId", workspace::random_uuid(true)},
                        {"request", lab_request_object(*api, a.value, FillMode::every_name)},
                        {"path", nullptr}};
            auto call = replay(std::move(api), "http.send", std::move(params));
            co_await std::move(call);
            break;
        }
        case K::save: {
            Json params{{"parent", ""}, {"request", lab_request_object(*api, a.value, FillMode::secret_names_only)}};
            auto call = replay(std::move(api), "request.create", std::move(params));
            co_await std::move(call);
            break;
        }
        case K::call: {
            const bool saving =
                std::find(kSavingMethods.begin(), kSavingMethods.end(), a.call.method) != kSavingMethods.end();
            auto params = fill_lab_placeholders_json(*api, a.call.params,
                                                     saving ? FillMode::secret_names_only : FillMode::every_name);
            // A solution names only the settings it changes; the learner's other settings stay.
            if (a.call.method == "settings.save" && params.is_object() && params.contains("settings") &&
                params["settings"].is_object()) {
                Json settings = rec::to_value(api->settings_snapshot());
                settings.merge_patch(params["settings"]);
                params["settings"] = std::move(settings);
            }
            auto call = replay(std::move(api), a.call.method, std::move(params));
            co_await std::move(call);
            break;
        }
        case K::answer: {
            auto filled = fill_lab_placeholders_json(*api, Json(a.answer), FillMode::every_name);
            store_answer(*api, step, ::tavrel::academy::json_value_text(filled));
            break;
        }
        case K::wait: {
            auto pause = sleep_for(*api, std::chrono::milliseconds(std::min(a.wait_ms, kMaxWaitMs)));
            co_await std::move(pause);
            break;
        }
    }
}

}  // namespace

Json fill_lab_placeholders_json(LabCore& api, const Json& value, FillMode mode) {
    return api.academy().lab().with_slot([&](std::optional<ActiveLab>& lab) -> Json {
        if (!lab) return value;
        const bool secrets_only = mode == FillMode::secret_names_only;
        const auto& running = *lab;
        return ::tavrel::academy::fill_placeholders_in_json(
            value, [&](std::string_view name) { return lab_placeholder_lookup(running, secrets_only, name); });
    });
}

Json lab_request_object(LabCore& api, const Json& action, FillMode mode) {
    Json out{{"name", "Lab request"}, {"seq", 0}};
    auto filled = fill_lab_placeholders_json(api, action, mode);
    if (filled.is_object())
        for (auto& [k, v] : filled.items()) out[k] = v;  // a present key keeps its place
    return out;
}

core::Task<std::expected<void, ApiError>> run_do_step(std::shared_ptr<LabCore> api, std::uint64_t step) {
    auto lesson_step = current_lab_step(*api, step);
    if (!lesson_step) co_return std::unexpected(lesson_step.error());
    const bool first_pending = api->academy().lab().with_slot([&](std::optional<ActiveLab>& lab) {
        if (!lab) return false;
        auto it = std::find_if(lab->steps.begin(), lab->steps.end(), [](const LabStepState& s) { return !s.done; });
        return it != lab->steps.end() && static_cast<std::uint64_t>(it - lab->steps.begin()) == step;
    });
    if (!first_pending) co_return std::unexpected(ApiError::invalid_input("Do the steps before this one first"));
    api->academy().lab().with_slot([&](std::optional<ActiveLab>& lab) {
        if (lab && step < lab->steps.size()) lab->steps[step].assisted = true;
    });
    for (const auto& action : (*lesson_step)->solution) {
        auto run = run_action(api, action, step);
        co_await std::move(run);
    }
    for (int round = 0; round < kCheckRounds; ++round) {
        auto pass = run_check_pass_now(api, true, true);
        co_await std::move(pass);
        if (settled(*api, step)) break;
        auto pause = sleep_for(*api, kCheckPause);
        co_await std::move(pause);
    }
    co_return std::expected<void, ApiError>{};
}

}  // namespace tavrel::api::academy
