#pragma once
// The practice GraphQL server's reader of executable documents: a lexer that turns the query text
// into tokens and a recursive-descent parser over them. Both stop at the first error, which carries
// a message and, except "Must provide an operation.", the line and column (counted from 1, columns
// in characters; only LF starts a line). Selection sets, list and object values and list types nest
// at most `max_nesting` levels; the next one is "Syntax Error: Document is nested too deeply." at
// its opening token, so no text can exhaust the stack.
#include <cstdint>
#include "core/expected.hpp"
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json.hpp"

namespace tavrel::testkit::graphql {

inline constexpr std::size_t max_nesting = 100;
inline constexpr std::string_view too_deep_message = "Syntax Error: Document is nested too deeply.";

struct GqlLocation {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
    bool operator==(const GqlLocation&) const = default;
};

struct GqlError {
    std::string message;
    std::optional<GqlLocation> location;
};

enum class GqlTokenKind : std::uint8_t { punctuator, spread, name, string, int_value, float_value, eof };

struct GqlToken {
    GqlTokenKind kind = GqlTokenKind::eof;
    char punctuator = 0;
    std::string text;  // the name, or a string's decoded value
    std::int64_t int_value = 0;
    double float_value = 0;
    GqlLocation location;
};

struct GqlInputValue;
struct GqlObjectField;

struct GqlInputValue {
    enum class Kind : std::uint8_t { variable, constant, list, object } kind = Kind::constant;
    std::string variable;  // without "$"
    Json constant;
    std::vector<GqlInputValue> list;
    std::vector<GqlObjectField> object;  // in order; a name may repeat
};

struct GqlObjectField {
    std::string name;
    GqlInputValue value;
};

struct GqlSelection;

struct GqlField {
    std::string name;
    std::optional<std::string> alias;
    std::vector<GqlObjectField> arguments;  // in order; a name may repeat
    std::vector<GqlSelection> selection_set;
    GqlLocation location;  // the field's first token (its alias when it has one)
};

struct GqlFragmentSpread {
    std::string fragment_name;
    GqlLocation location;  // its "..."
};

struct GqlInlineFragment {
    std::optional<std::string> type_condition;
    std::vector<GqlSelection> selection_set;
    GqlLocation location;  // its "...", where collecting it may nest too deeply
};

struct GqlSelection {
    std::variant<GqlField, GqlFragmentSpread, GqlInlineFragment> value;
};

struct GqlVariableDef {
    std::string name;
    std::string type_text;  // canonical: "[Int!]!"
    std::optional<GqlInputValue> default_value;
};

struct GqlOperation {
    std::string operation_type;  // "query", "mutation", "subscription"
    std::optional<std::string> name;
    std::vector<GqlVariableDef> variable_definitions;
    std::vector<GqlSelection> selection_set;
};

struct GqlFragmentDef {
    std::string name;
    std::string type_condition;
    std::vector<GqlSelection> selection_set;
};

struct GqlDocument {
    std::vector<GqlOperation> operations;
    std::map<std::string, GqlFragmentDef, std::less<>> fragments;  // a later definition replaces
};

// The tokens of `text` (UTF-8; invalid bytes count as U+FFFD), ending with one eof token.
std::expected<std::vector<GqlToken>, GqlError> gql_tokenize(std::string_view text);
std::expected<GqlDocument, GqlError> gql_parse_document(const std::vector<GqlToken>& tokens);

// "Syntax Error: Unexpected {}." for a token, as its kind describes it.
GqlError gql_unexpected(const GqlToken& token);
// A double in plain decimal notation with the shortest digits that read back ("1000", "0.5",
// never an exponent); "inf", "-inf" and "NaN" for the special values.
std::string plain_float(double value);

}  // namespace tavrel::testkit::graphql
