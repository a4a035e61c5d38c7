#pragma once
// Reading ahead from JSON text: the value at the reader's position as a buffered value, for the
// readers that must see a whole value (a tagged record's body, a scenario step) before they know
// how to read it.
#include "core/json/buffered.hpp"
#include "core/json/error.hpp"
#include "core/json/text_reader.hpp"

namespace tavrel::core::json {

// Null as unit, objects as maps with their keys in order and repeats kept (so a record reader can
// report them as duplicates). The reader bounds the nesting.
ReadResult<void> buffer_text(TextReader& r, BufferedValue& out);

}  // namespace tavrel::core::json
