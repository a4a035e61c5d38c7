#pragma once
// Parameters of the course's methods ("academy.*"). Read with `read_params<T>`; every field is
// required.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::params {

// "academy.lesson", "academy.markRead", "academy.startLab": a lesson's id; "academy.testOut": a
// unit's id.
struct AcademyIdParam {
    std::string id;

    static constexpr std::string_view record_name = "Id";
    static constexpr auto fields() { return std::tuple{rec::required("id", &AcademyIdParam::id)}; }
    bool operator==(const AcademyIdParam&) const = default;
};

// "academy.doStep", "academy.hint": the step concerned.
struct StepParam {
    std::uint64_t step = 0;

    static constexpr std::string_view record_name = "StepParam";
    static constexpr auto fields() { return std::tuple{rec::required<rec::UsizeCodec>("step", &StepParam::step)}; }
    bool operator==(const StepParam&) const = default;
};

// "academy.answer": the step answered and the typed answer.
struct AcademyAnswerParams {
    std::uint64_t step = 0;
    std::string value;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using A = AcademyAnswerParams;
        return std::tuple{rec::required<rec::UsizeCodec>("step", &A::step), rec::required("value", &A::value)};
    }
    bool operator==(const AcademyAnswerParams&) const = default;
};

// "academy.quiz": one chosen option per question in quiz order, null where none was chosen.
struct QuizParams {
    std::string id;
    std::vector<std::optional<std::uint64_t>> answers;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using Q = QuizParams;
        using Answers =
            rec::ListCodec<std::optional<std::uint64_t>, rec::OptionalCodec<std::uint64_t, rec::UsizeCodec>>;
        return std::tuple{rec::required("id", &Q::id), rec::required<Answers>("answers", &Q::answers)};
    }
    bool operator==(const QuizParams&) const = default;
};

// One answer of a test-out: [question key, chosen option], a tuple of two.
struct TestOutAnswerCodec {
    template <class Src>
    static json::ReadResult<void> read(Src& s, std::pair<std::string, std::uint64_t>& out) {
        Json v;
        if (auto r = s.any(v); !r) return r;
        auto got = read_value(std::move(v), s.ctx());
        if (!got) return s.fail(std::move(got.error().message));
        out = std::move(*got);
        return {};
    }
    static Json write(const std::pair<std::string, std::uint64_t>& v) { return Json::array({v.first, v.second}); }
    static json::ReadResult<std::pair<std::string, std::uint64_t>> read_value(Json v, rec::ReadCtx& ctx);
};

// "academy.testOutSubmit": the unit and each answered question with its chosen option.
struct TestOutSubmitParams {
    std::string id;
    std::vector<std::pair<std::string, std::uint64_t>> answers;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        using T = TestOutSubmitParams;
        using Answers = rec::ListCodec<std::pair<std::string, std::uint64_t>, TestOutAnswerCodec>;
        return std::tuple{rec::required("id", &T::id), rec::required<Answers>("answers", &T::answers)};
    }
    bool operator==(const TestOutSubmitParams&) const = default;
};

// "academy.saveCertificate": where to write the certificate and the image, PNG in Base64.
struct SaveCertificateParams {
    std::string path;
    std::string png;

    static constexpr std::string_view record_name = "P";
    static constexpr auto fields() {
        return std::tuple{rec::required("path", &SaveCertificateParams::path),
                          rec::required("png", &SaveCertificateParams::png)};
    }
    bool operator==(const SaveCertificateParams&) const = default;
};

}  // namespace tavrel::api::params

TAVREL_RECORD_EXTERN(tavrel::api::params::AcademyIdParam)
TAVREL_RECORD_EXTERN(tavrel::api::params::StepParam)
TAVREL_RECORD_EXTERN(tavrel::api::params::AcademyAnswerParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::QuizParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::TestOutSubmitParams)
TAVREL_RECORD_EXTERN(tavrel::api::params::SaveCertificateParams)
