#pragma once
// Where the password of a URL's authority stands in the text as the user wrote it, found without
// parsing (so the text around it is kept exactly): used to mask it in messages and to keep it
// apart from settings written to disk.
#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrel::core::url {

// The password lies at [begin, end) of the text; `end` is the position of the '@' closing the
// user part. None when the authority has no user part with a non-empty password.
struct PasswordSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};
std::optional<PasswordSpan> find_password(std::string_view input);

}  // namespace tavrel::core::url
