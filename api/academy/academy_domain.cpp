#include "api/academy/academy_domain.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include "api/academy/practice_workspace.hpp"
#include "api/academy/progress_view.hpp"
#include "api/academy/state.hpp"
#include "api/academy/views.hpp"
#include "api/params/academy.hpp"
#include "api/params/read_params.hpp"
#include "api/send/state.hpp"
#include "core/runtime/offload.hpp"
#include "core/text/base64.hpp"

namespace tavrel::api::academy {

namespace {

// "academy.progress": the learner's offset from UTC, when the front end reports one.
struct ProgressParams {
    std::optional<std::int32_t> utc_offset_minutes;

    static constexpr std::string_view record_name = "P";
    static constexpr std::size_t positional_min_elements = 1;
    static constexpr auto fields() { return std::tuple{rec::field("utcOffsetMinutes", &ProgressParams::utc_offset_minutes)}; }
};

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
    auto p = read_params<ProgressParams>(std::move(raw));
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
    if (!out) return std::unexpected(ApiError::make("io", "Could not save the certificate: " + std::string(std::strerror(errno))));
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

ApiError no_lab() { return ApiError::invalid_input("No lab is running"); }

core::Task<ApiResult> stop_lab_method(std::shared_ptr<Api> api) {
    auto held = co_await api->academy().lab_lock().lock();
    auto emit = [](Api& a) -> ApiResult {
        emit_academy_event(a, std::nullopt);
        return nullptr;
    };
    auto task = on_blocking_pool(std::move(api), emit);
    co_return co_await std::move(task);
}

}  // namespace

core::Task<ApiResult> dispatch_academy(std::shared_ptr<Api> api, std::string method, Json params) {
    using namespace params;
    if (method == "academy.course") co_return course(*api);
    if (method == "academy.lesson") co_return co_await with_params<AcademyIdParam>(std::move(api), std::move(params), &lesson);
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
        co_return co_await with_params<AcademyIdParam>(std::move(api), std::move(params),
                                                       [](Api& a, const AcademyIdParam& p) { return written(test_out_questions(a, p.id)); });
    if (method == "academy.testOutSubmit")
        co_return co_await with_params<TestOutSubmitParams>(
            std::move(api), std::move(params),
            [](Api& a, const TestOutSubmitParams& p) { return written(submit_test_out(a, p.id, p.answers)); });
    if (method == "academy.markRead")
        co_return co_await with_params<AcademyIdParam>(std::move(api), std::move(params),
                                                       [](Api& a, const AcademyIdParam& p) -> ApiResult {
                                                           if (auto r = mark_read(a, p.id); !r) return std::unexpected(r.error());
                                                           return nullptr;
                                                       });
    if (method == "academy.saveCertificate")
        co_return co_await with_params<SaveCertificateParams>(std::move(api), std::move(params), &save_certificate);
    if (method == "academy.workspace") co_return co_await practice_workspace_method(std::move(api));
    if (method == "academy.reset") co_return co_await reset_practice_workspace(std::move(api));
    // The running lab. None runs in this build: its view is null, a check pass has nothing to
    // look at, stopping is no error, and a step cannot be hinted, answered or done.
    if (method == "academy.lab" || method == "academy.check") co_return nullptr;
    if (method == "academy.stopLab") co_return co_await stop_lab_method(std::move(api));
    if (method == "academy.hint" || method == "academy.doStep") {
        auto p = read_params<StepParam>(std::move(params));
        if (!p) co_return std::unexpected(p.error());
        co_return std::unexpected(no_lab());
    }
    if (method == "academy.answer") {
        auto p = read_params<AcademyAnswerParams>(std::move(params));
        if (!p) co_return std::unexpected(p.error());
        co_return std::unexpected(no_lab());
    }
    co_return std::unexpected(ApiError::unknown_method(method));
}

}  // namespace tavrel::api::academy
