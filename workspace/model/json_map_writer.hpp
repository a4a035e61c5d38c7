#pragma once
// A compact JSON object written into a byte buffer member by member: "{" when it is opened, a
// comma before every member but the first, "}" at `end`. Keys are escaped as `append_json_string`
// (auth.hpp) writes strings; the caller appends each value. Writing into a string cannot fail.
#include <string>
#include <string_view>

namespace tavrel::workspace {

class JsonMapWriter {
public:
    explicit JsonMapWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    // The next member's key and its colon.
    void key(std::string_view k);
    void end() { out_.push_back('}'); }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace tavrel::workspace
