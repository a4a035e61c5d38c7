#include "api/params/academy.hpp"

#include "core/json/describe.hpp"

TAVREL_RECORD_INSTANTIATE(tavrel::api::params::AcademyIdParam)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::StepParam)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::AcademyAnswerParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::QuizParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::TestOutSubmitParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::SaveCertificateParams)

namespace tavrel::api::params {

json::ReadResult<std::pair<std::string, std::uint64_t>> TestOutAnswerCodec::read_value(Json v, rec::ReadCtx& ctx) {
    constexpr std::string_view tuple = "a tuple of size 2";
    auto fail = [](std::string m) { return std::unexpected(json::ReadError{std::move(m)}); };
    if (!v.is_array()) return fail(rec::invalid_type_text(json::describe(v, ctx.plain_floats), tuple));
    auto& items = v.get_ref<Json::array_t&>();
    std::pair<std::string, std::uint64_t> out;
    if (!items.empty()) {
        rec::JsonSrc first(items[0], ctx);
        if (auto r = rec::Codec<std::string>::read(first, out.first); !r) return std::unexpected(r.error());
    }
    if (items.size() > 1) {
        rec::JsonSrc second(items[1], ctx);
        if (auto r = rec::UsizeCodec::read(second, out.second); !r) return std::unexpected(r.error());
    }
    if (items.size() < 2)
        return fail("invalid length " + std::to_string(items.size()) + ", expected " + std::string(tuple));
    if (items.size() > 2)
        return fail("invalid length " + std::to_string(items.size()) + ", expected fewer elements in array");
    return out;
}

}  // namespace tavrel::api::params
