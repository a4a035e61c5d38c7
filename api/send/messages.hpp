#pragma once
// Fixed wrappings of lower-level failures into rpc errors, shared by the commands that write
// files or decode their inputs.
#include <string_view>

#include "api/error.hpp"

namespace tavrel::api::send {

// "Could not save to {path}: {why}", code "io".
inline ApiError save_error(std::string_view path, std::string_view why) {
    return ApiError::make(ErrorCode::io, "Could not save to " + std::string(path) + ": " + std::string(why));
}
// "Not valid base64: {why}", code "invalidInput".
inline ApiError base64_error(std::string_view why) {
    return ApiError::invalid_input("Not valid base64: " + std::string(why));
}

}  // namespace tavrel::api::send
