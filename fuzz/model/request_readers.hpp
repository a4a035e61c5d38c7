#pragma once
// A fuzzing entry for the readers of saved requests and their parts: every reader runs over the
// value and over the text, and any record that reads must write and read back equal (the process
// aborts when one does not). Reading errors are expected and ignored.
#include <cstddef>
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::fuzz {

void fuzz_request_readers(const Json& v, std::string_view text);
// The same, split for the fuzz targets: the whole request alone, and its parts.
void fuzz_request_reader(const Json& v, std::string_view text);
void fuzz_request_part_readers(const Json& v, std::string_view text);
// One of the part readers, the `pick`th (modulo their count), so one input touches one reader.
inline constexpr std::size_t request_part_reader_count = 17;
void fuzz_request_part_reader(std::size_t pick, const Json& v, std::string_view text);

}  // namespace tavrel::fuzz
