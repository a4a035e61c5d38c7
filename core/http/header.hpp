#pragma once
// One header row, the same from rendering through signing to the wire and back in a response:
// the name keeps its letter case as written or received, and lists allow repeated names.
#include <string>
#include <vector>

namespace tavrel::core::http {

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

}  // namespace tavrel::core::http
