#pragma once
// A forgiving GraphQL scanner: names, braces and everything else as opaque tokens. It walks a
// document just far enough to see its operations (keyword, name, selection sets by braces); it
// never fails and never validates. Argument and variable lists are one token each.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrel::workspace::render {

// A document and a byte position that only moves forward and stays on a character boundary.
struct GraphqlCursor {
    std::string_view text;
    std::size_t pos = 0;
};

struct GraphqlToken {
    enum class Kind : std::uint8_t { name, open_brace, close_brace, other, end };
    Kind kind = Kind::end;
    std::string_view name;  // the slice of the document, for a name

    bool operator==(const GraphqlToken&) const = default;
};

// The next token (white space, commas, the byte-order mark and comments skipped), or the end.
GraphqlToken graphql_next_token(GraphqlCursor& c);
// The next character (one UTF-8 sequence, or one byte where the text is not valid), or none.
std::optional<std::string_view> graphql_next_char(GraphqlCursor& c);
// Just after an opening double quote: moves past a plain or block string.
void graphql_skip_string(GraphqlCursor& c);
// Just after "#": moves to the end of the line (the line end itself is not consumed).
void graphql_skip_comment(GraphqlCursor& c);

}  // namespace tavrel::workspace::render
