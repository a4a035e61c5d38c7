#pragma once
// The reading of the optional "httpVersion" of request settings and load tests. An absent key and
// the null words leave it unset, as for every optional value. In a workspace file a plain scalar
// under the null tag says that the value is none, so it must hold a null word: "!!null http2"
// and "!!null" alone are refused ("invalid value: string \"http2\", expected null") rather than
// read as a name.
#include <optional>

#include "core/record/record.hpp"
#include "workspace/model/common.hpp"

namespace tavrel::workspace {

struct OptionalHttpVersionCodec : rec::OptionalCodec<HttpVersionPref> {
    template <class Src>
    static rec::ReadResult<void> read(Src& s, std::optional<HttpVersionPref>& out) {
        if constexpr (requires { s.null_tagged(); }) {
            if (s.null_tagged()) {
                out.reset();
                return s.take_null();
            }
        }
        return rec::OptionalCodec<HttpVersionPref>::read(s, out);
    }
};

}  // namespace tavrel::workspace
