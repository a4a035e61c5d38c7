#pragma once
// application/x-www-form-urlencoded text as a test peer reads it (a request's query or form body)
// and writes it, decoded and encoded by Boost.URL rather than by the code under test, so that a
// fault in the product's own form code cannot hide on both sides of a test.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::testsupport {

struct FormField {
    std::string name, value;  // decoded, "+" read as a space
    bool operator==(const FormField&) const = default;
};

class FormFields {
public:
    FormFields() = default;
    // The fields of `encoded` in the order written; empty pieces ("a=1&&b=2") are skipped. None when
    // it is no well-formed form text: a bad percent escape, or a byte a URL query may not hold raw.
    static std::optional<FormFields> parse(std::string_view encoded);

    // The value of the first field of that name, or none.
    std::optional<std::string> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }
    std::size_t size() const { return fields_.size(); }
    bool empty() const { return fields_.empty(); }
    auto begin() const { return fields_.begin(); }
    auto end() const { return fields_.end(); }

private:
    std::vector<FormField> fields_;
};

// One form-encoded value decoded ("+" is a space), or none when it holds a bad percent escape.
std::optional<std::string> form_decode(std::string_view encoded);
// `text` form-encoded: letters, digits and "-._~" stay, a space becomes "+", the rest is escaped.
std::string form_encode(std::string_view text);

}  // namespace tavrel::testsupport
