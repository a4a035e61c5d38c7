#pragma once
// An application/x-www-form-urlencoded list: the ordered (name, value) pairs of a query string or
// a form body, with the operations of URLSearchParams. Parsing splits at "&", skips empty pieces,
// splits each piece at its first "=", reads "+" as a space, decodes percent escapes and replaces
// ill-formed UTF-8 with U+FFFD; serializing writes letters, digits and "*-._" as they are, a
// space as "+" and every other byte as "%XX". Names compare by exact bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::core::url {

struct FormParam {
    std::string name;
    std::string value;
    bool operator==(const FormParam&) const = default;
};

class FormParams {
public:
    FormParams() = default;
    explicit FormParams(std::vector<FormParam> pairs) : list_(std::move(pairs)) {}

    // Reads `input` as it stands: a leading "?" is part of the first name (strip it first when
    // the text is a URL's search).
    static FormParams parse(std::string_view input);
    std::string serialize() const;

    void append(std::string_view name, std::string_view value);
    // Sets the first pair of that name to `value` and removes the other pairs of that name;
    // appends the pair when there is none.
    void set(std::string_view name, std::string_view value);
    // Removes every pair of that name (URLSearchParams.delete), or only those that also have
    // that value.
    void remove(std::string_view name);
    void remove(std::string_view name, std::string_view value);
    std::optional<std::string_view> get(std::string_view name) const;
    std::vector<std::string_view> get_all(std::string_view name) const;
    bool has(std::string_view name) const;
    // Stable sort by name, comparing names as UTF-16 code units as browsers do (so U+FFFD sorts
    // after an emoji, unlike a byte comparison).
    void sort();

    std::size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    const std::vector<FormParam>& entries() const { return list_; }
    auto begin() const { return list_.begin(); }
    auto end() const { return list_.end(); }
    bool operator==(const FormParams&) const = default;

private:
    std::vector<FormParam> list_;
};

}  // namespace tavrel::core::url

namespace tavrel {
namespace url = core::url;
}
