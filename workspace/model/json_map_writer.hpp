#pragma once
// A compact JSON object written into a byte buffer member by member: "{" when it is opened, a
// comma before every member but the first, "}" at `end`. Keys are escaped as `append_json_string`
// (auth.hpp) writes strings; after `key` the caller appends the value, while the member writers of
// `CompactJson` write a whole member. Writing into a string cannot fail.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel::workspace {

enum class AuthLocation : std::uint8_t;
enum class OAuth2ClientAuth : std::uint8_t;
enum class JwtAlgorithm : std::uint8_t;

class JsonMapWriter {
public:
    explicit JsonMapWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    // The next member's key and its colon.
    void key(std::string_view k);
    void end() { out_.push_back('}'); }

private:
    friend struct CompactJson;
    std::string& out_;
    bool first_ = true;
};

// Whole members of an open compact object: a comma unless it is the object's first member, the key
// as a JSON string, a colon and the value; afterwards the object has members.
struct CompactJson {
    // "type" with a variant's name, as the first member of the object just opened.
    static void tag_type(JsonMapWriter& map, std::string_view name);
    // The value as a JSON string, escaped as `append_json_string` writes it.
    static void field_str(JsonMapWriter& map, std::string_view key, std::string_view value);
    // The value as true or false.
    static void field_bool(JsonMapWriter& map, std::string_view key, bool value);
};

// The members of a request's compact text that hold an authentication enumeration, each under its
// own key with the value's name.
struct RequestJson {
    // "location": "query" or "header".
    static void field_location(JsonMapWriter& map, AuthLocation location);
    // "clientAuth": "body" or "basicHeader".
    static void field_client_auth(JsonMapWriter& map, OAuth2ClientAuth client_auth);
    // "algorithm": the algorithm's name, "HS256" to "ES384".
    static void field_algorithm(JsonMapWriter& map, JwtAlgorithm algorithm);
};

}  // namespace tavrel::workspace
