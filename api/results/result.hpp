#pragma once
// Turning a handler's result record into the rpc result. Writing a record cannot fail for the
// records of this folder; a writer that reports an error all the same is answered as ApiError
// "internal" with the error's text (and its position, when it has one), and nothing partial is
// sent.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/error.hpp"
#include "core/json/error.hpp"
#include "core/record/record.hpp"

namespace tavrel::api::results {

// "<message>", or "<message> at line L column C" when the error has a position.
inline ApiError write_failure(const json::ReadError& e) { return ApiError::make(ErrorCode::internal, e.text()); }

// A record, or a list of records, as the call's result.
template <class T>
ApiResult to_result(const T& record) {
    return rec::to_value(record);
}
template <class T>
ApiResult to_result(const std::vector<T>& records) {
    return rec::to_value(records);
}

// A record or null ("workspace.current" without a workspace, "console.details" for an unknown id).
template <class T>
ApiResult to_result(const std::optional<T>& record) {
    if (!record) return Json(nullptr);
    return rec::to_value(*record);
}

// A writer that may fail: its value, or the "internal" error.
inline ApiResult to_result(json::ReadResult<Json> written) {
    if (!written) return std::unexpected(write_failure(written.error()));
    return std::move(*written);
}

// A text answered as a JSON string (new paths, ids, rendered text, exported commands).
inline ApiResult string_result(std::string text) { return Json(std::move(text)); }

}  // namespace tavrel::api::results
