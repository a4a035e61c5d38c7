#pragma once
// Small text and schema functions of the OpenAPI import: identifiers from names, server URLs,
// media types, the text forms of example values and the scalar samples of schemas.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json.hpp"

namespace tavrel::formats::openapi {

// pet_id, Pet-ID -> petId; X-Request-ID -> xRequestId; HTTPServer -> httpServer; "" without
// letters or digits.
std::string camel_identifier(std::string_view s);
// pets -> pet, categories -> category; status, bus, axis stay.
std::string singular_noun(std::string_view word);
// The server's "url" with each "{name}" of its variables' defaults filled in.
std::string server_url(const Json& server);
// Trimmed, trailing "/" removed, "https:" before a leading "//".
std::string normalize_base_url(std::string_view s);
// Percent-escapes all but the unreserved bytes, leaving {{placeholders}} as they are.
std::string escape_keeping_placeholders(std::string_view s);
// None without "%" or when the decoded bytes are not UTF-8.
std::optional<std::string> percent_decode(std::string_view s);
std::string media_type_essence(std::string_view media_type);
bool is_xml_media_type(std::string_view essence);
bool is_json_media_type(std::string_view essence);
// False for text/*, application/json and +json; true otherwise.
bool is_non_text_media_type(std::string_view essence);
// "" for null, a string itself, array items joined with ",", compact JSON otherwise.
std::string value_text(const Json& v);
// "" for nothing or null; pretty JSON (two spaces), a string holding a JSON object or array
// printed as that JSON.
std::string sample_body_text(const Json* v);
// The length of `v.dump(-1, ' ', false, replace)`, counted without writing the text.
std::size_t compact_json_size(const Json& v);
// A name or summary with runs of white space made single spaces and the ends trimmed.
std::string collapse_spaces(std::string_view s);

// Schema functions.
std::optional<std::string> schema_type(const Json& schema);
const Json* schema_example(const Json& schema);
// A limit of a number schema: a whole number of the document exactly (JSON integers go past
// 2^53, where a double stops holding each one), any other number as a double.
struct NumericBound {
    using Whole = __int128;  // holds every signed and unsigned 64-bit integer
    std::variant<Whole, double> value;
    bool exclusive = false;
};
std::optional<NumericBound> numeric_bound(const Json& schema, std::string_view bound_key,
                                          std::string_view exclusive_key, bool lower);
// A sample for a scalar type shaped by the schema's format and limits and by the name.
std::optional<Json> sample_by_type(std::string_view type, const Json* schema, std::string_view name);

// The string member `key`, or nullptr.
const std::string* string_member(const Json& obj, std::string_view key);
// The member `key` of `obj` when it is a string, trimmed; "" otherwise.
std::string trimmed_string(const Json& obj, std::string_view key);
// The member `key` of an object, or nullptr.
const Json* member(const Json& obj, std::string_view key);

}  // namespace tavrel::formats::openapi
