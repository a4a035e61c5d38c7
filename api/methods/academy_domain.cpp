#include "api/methods/academy_domain.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "api/academy/check_pass.hpp"
#include "api/academy/lab_start.hpp"
#include "api/academy/lab_state.hpp"
#include "api/academy/lab_steps.hpp"
#include "api/academy/practice_workspace.hpp"
#include "api/academy/progress_view.hpp"
#include "api/academy/state.hpp"
#include "api/academy/views.hpp"
#include "api/methods/method_table.hpp"
#include "api/params/academy.hpp"
#include "api/params/academy_progress.hpp"
#include "api/params/read_params.hpp"
#include "api/send/state.hpp"
#include "core/runtime/offload.hpp"
#include "core/text/base64.hpp"

namespace tavrel::api::academy {

namespace {

constexpr std::int32_t kMaxOffsetMinutes = 840;

template <class T>
ApiResult written(const std::expected<T, ApiError>& r) {
    if (!r) return std::unexpected(r.error());
    return rec::to_value(*r);
}

// The work of `f` (which reads or changes the progress, so does file work) on the blocking pool.
template <class F>
core::Task<ApiResult> on_blocking_pool(std::shared_ptr<Api> api, F f) {
    auto& pool = api->send_state().blocking();
    // Named job and task: a temporary inside the co_await expression is destroyed twice by g++ 12.
    auto job = [api = std::move(api), f = std::move(f)]() -> ApiResult { return f(*api); };
    auto task = core::offload(pool, std::move(job));
    co_return co_await std::move(task);
}

ApiResult course(Api& api) {
    auto c = api.academy().course();
    if (!c) return std::unexpected(c.error());
    return rec::to_value(course_view((*c)->units));
}

ApiResult lesson(Api& api, const params::AcademyIdParam& p) {
    auto l = api.academy().find_lesson(p.id);
    if (!l) return std::unexpected(l.error());
    api.academy().progress().open_lesson((*l)->id);
    auto c = api.academy().course();
    if (!c) return std::unexpected(c.error());
    return rec::to_value(lesson_view((*c)->units, **l));
}

ApiResult progress(Api& api, Json raw) {
    auto p = read_params<params::AcademyProgressParams>(std::move(raw));
    if (!p) return std::unexpected(p.error());
    if (p->utc_offset_minutes)
        api.academy().set_utc_offset_minutes(std::clamp(*p->utc_offset_minutes, -kMaxOffsetMinutes, kMaxOffsetMinutes));
    return written(progress_view(api));
}

// The PNG signature's first four bytes.
bool is_png(std::string_view bytes) { return bytes.size() >= 4 && bytes.substr(0, 4) == "\x89PNG"; }

ApiResult save_certificate(Api& api, const params::SaveCertificateParams& p) {
    const auto bytes = text::base64_decode(p.png);
    if (!bytes) return std::unexpected(ApiError::invalid_input("Not a PNG image"));
    if (!is_png(*bytes) || !p.path.ends_with(".png"))
        return std::unexpected(ApiError::invalid_input("The certificate is saved as a .png file"));
    if (api.academy().progress().not_graduated())
        return std::unexpected(ApiError::invalid_input("Finish the capstone to get the certificate"));
    std::ofstream out(p.path, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes->data(), static_cast<std::streamsize>(bytes->size()));
    if (out) out.close();
    if (!out)
        return std::unexpected(
            ApiError::make(ErrorCode::io, "Could not save the certificate: " + std::string(std::strerror(errno))));
    return nullptr;
}

template <class P, class F>
core::Task<ApiResult> with_params(std::shared_ptr<Api> api, Json raw, F f) {
    auto p = read_params<P>(std::move(raw));
    if (!p) co_return std::unexpected(p.error());
    auto work = [p = std::move(*p), f](Api& a) { return f(a, p); };
    auto task = on_blocking_pool(std::move(api), std::move(work));
    co_return co_await std::move(task);
}

// With no lab: null.
ApiResult lab_view_result(Api& api) {
    auto view = lab_status_view(api);
    if (!view) return nullptr;
    return rec::to_value(*view);
}

core::Task<ApiResult> stop_lab_method(std::shared_ptr<Api> api) {
    auto held = co_await api->academy().lab_lock().lock();
    auto stop = [](Api& a) -> ApiResult {
        stop_lab(a);
        emit_academy_event(a, std::nullopt);
        return nullptr;
    };
    auto task = on_blocking_pool(std::move(api), stop);
    co_return co_await std::move(task);
}

core::Task<ApiResult> start_lab_method(std::shared_ptr<Api> api, Json raw) {
    auto p = read_params<params::AcademyIdParam>(std::move(raw));
    if (!p) co_return std::unexpected(p.error());
    auto held = co_await api->academy().lab_lock().lock();
    auto starting = start_lab(api, std::move(p->id));
    auto started = co_await std::move(starting);
    if (!started) co_return std::unexpected(started.error());
    co_return rec::to_value(*started);
}

ApiResult hint(Api& api, const params::StepParam& p) {
    auto step = current_lab_step(api, p.step);
    if (!step) return std::unexpected(step.error());
    const auto total = static_cast<std::uint32_t>((*step)->hints.size());
    api.academy().lab().with_slot([&](std::optional<ActiveLab>& lab) {
        if (lab) lab->reveal_hint(p.step, total);
    });
    emit_academy_event(api, std::nullopt);
    return lab_view_result(api);
}

}  // namespace

core::Task<ApiResult> dispatch_academy(std::shared_ptr<Api> api, std::string method, Json params) {
    using namespace params;
    if (method == "academy.course") co_return course(*api);
    if (method == "academy.lesson")
        co_return co_await with_params<AcademyIdParam>(std::move(api), std::move(params), &lesson);
    if (method == "academy.progress") {
        auto work = [raw = std::move(params)](Api& a) { return progress(a, raw); };
        auto task = on_blocking_pool(std::move(api), std::move(work));
        co_return co_await std::move(task);
    }
    if (method == "academy.quiz")
        co_return co_await with_params<QuizParams>(std::move(api), std::move(params), [](Api& a, const QuizParams& p) {
            return written(submit_quiz(a, p.id, p.answers));
        });
    if (method == "academy.testOut")
        co_return co_await with_params<AcademyIdParam>(
            std::move(api), std::move(params),
            [](Api& a, const AcademyIdParam& p) { return written(test_out_questions(a, p.id)); });
    if (method == "academy.testOutSubmit")
        co_return co_await with_params<TestOutSubmitParams>(
            std::move(api), std::move(params),
            [](Api& a, const TestOutSubmitParams& p) { return written(submit_test_out(a, p.id, p.answers)); });
    if (method == "academy.markRead")
        co_return co_await with_params<AcademyIdParam>(std::move(api), std::move(params),
                                                       [](Api& a, const AcademyIdParam& p) -> ApiResult {
                                                           if (auto r = mark_read(a, p.id); !r)
                                                               return std::unexpected(r.error());
                                                           return nullptr;
                                                       });
    if (method == "academy.saveCertificate")
        co_return co_await with_params<SaveCertificateParams>(std::move(api), std::move(params), &save_certificate);
    if (method == "academy.workspace") co_return co_await practice_workspace_method(std::move(api));
    if (method == "academy.reset") co_return co_await reset_practice_workspace(std::move(api));
    if (method == "academy.lab") co_return lab_view_result(*api);
    if (method == "academy.startLab") co_return co_await start_lab_method(std::move(api), std::move(params));
    if (method == "academy.stopLab") co_return co_await stop_lab_method(std::move(api));
    if (method == "academy.hint") co_return co_await with_params<StepParam>(std::move(api), std::move(params), &hint);
    if (method == "academy.check") co_return co_await check_method(std::move(api));
    if (method == "academy.answer") co_return co_await answer_method(std::move(api), std::move(params));
    if (method == "academy.doStep") co_return co_await do_step_method(std::move(api), std::move(params));
    co_return std::unexpected(ApiError::unknown_method(method));
}

bool is_read_only_method(std::string_view method) {
    using namespace std::string_view_literals;
    // Two names of the skip list that no domain serves (both answer notFound): never observed all
    // the same, as every read-only method of the table.
    constexpr std::array unserved_skipped = {"agent.status"sv, "agent.sessions"sv};
    if (std::find(unserved_skipped.begin(), unserved_skipped.end(), method) != unserved_skipped.end()) return true;
    const auto* m = find_method_entry(method);
    return m && m->read_only;
}

}  // namespace tavrel::api::academy
