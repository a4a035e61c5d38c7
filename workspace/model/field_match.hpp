#pragma once
// The field matcher behind each record's `match_field`: the index, in declaration order, of the
// field whose key equals `key` whole, byte for byte and case-sensitively; the field count for any
// other key, which the readers pass over (a tracked reader also records it).
#include <cstddef>
#include <string_view>

#include "core/record/record.hpp"

namespace tavrel::workspace {

template <class T>
std::size_t match_record_field(std::string_view key) {
    static constexpr auto keys = rec::RecordVisitor<T, rec::JsonSrc>::keys();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].size() == key.size() && keys[i] == key) return i;
    return keys.size();
}

}  // namespace tavrel::workspace
