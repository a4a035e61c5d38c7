#pragma once
// A reading error of the workspace model: one message, and where it came from text, the position
// at which reading stopped. `text()` is what callers show and pass on unchanged.
#include <cstdint>
#include "core/expected.hpp"
#include <string>

namespace tavrel::core::json {

struct TextPos {
    std::uint32_t line = 0;    // 1-based
    std::uint32_t column = 0;  // bytes consumed on that line (0 at its start)
    bool operator==(const TextPos&) const = default;
};

struct ReadError {
    std::string message;
    bool has_pos = false;
    TextPos pos{};

    // "<message>" for values, "<message> at line L column C" for text.
    std::string text() const;
    bool operator==(const ReadError&) const = default;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

inline std::unexpected<ReadError> read_error(std::string message) {
    return std::unexpected(ReadError{std::move(message)});
}

}  // namespace tavrel::core::json

namespace tavrel {
namespace json = core::json;
}
