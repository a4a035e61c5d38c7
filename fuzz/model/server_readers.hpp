#pragma once
// For the JSON fuzz target: runs every reader of server definitions, their sections and the mock
// records over a value and over a text. Where a read succeeds, the record written and read back
// (as a value and as compact JSON text) must be equal; otherwise the process aborts.
#include <cstddef>
#include <string_view>

#include "core/json/json.hpp"

namespace tavrel::fuzz {

void fuzz_server_readers(const Json& v, std::string_view text);
// The same, split for the fuzz targets: the whole server definition alone, and its sections and
// the mock records.
void fuzz_server_reader(const Json& v, std::string_view text);
void fuzz_server_section_readers(const Json& v, std::string_view text);
// One of the section readers, the `pick`th (modulo their count), so one input touches one reader.
inline constexpr std::size_t server_section_reader_count = 29;
void fuzz_server_section_reader(std::size_t pick, const Json& v, std::string_view text);

}  // namespace tavrel::fuzz
