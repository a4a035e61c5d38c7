#pragma once
// The reading of the optional "httpVersion" of request settings and load tests. An absent key
// leaves it unset. In a workspace file only a plain scalar without a tag in a null form, or one
// under the null tag holding a null word, leaves it unset; under the null tag any other text is
// refused ("invalid value: string \"http2\", expected null"); everything else ("!!str ~"
// included) is read as a name.
#include <optional>

#include "core/record/record.hpp"
#include "workspace/model/common.hpp"

namespace tavrel::workspace {

struct OptionalHttpVersionCodec : rec::OptionalCodec<HttpVersionPref> {
    template <class Src>
    static rec::ReadResult<void> read(Src& s, std::optional<HttpVersionPref>& out) {
        if constexpr (requires { s.http_version_unset(); }) {
            auto unset = s.http_version_unset();
            if (!unset) return std::unexpected(unset.error());
            if (*unset) {
                out.reset();
                return {};
            }
            HttpVersionPref v{};
            rec::PathStep step(s.ctx(), rec::PathStep::Optional{});
            if (auto r = rec::Codec<HttpVersionPref>::read(s, v); !r) return r;
            out = v;
            return {};
        }
        return rec::OptionalCodec<HttpVersionPref>::read(s, out);
    }
};

}  // namespace tavrel::workspace
