#pragma once
// Records written from their field tables into a compact text: their keys in declaration order,
// each only when the table writes it (the rule of `to_value`), each value by its type. `Members`
// is the set of member writers of one text (a request's, a server definition's): it derives from
// `RecordJson<Members>`, brings in its `member` overloads and adds those of its own records, and
// may add an `append_object` of its own for a record with another shape (a tagged variant).
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record/record.hpp"
#include "workspace/model/json_map_writer.hpp"

namespace tavrel::workspace {

// An unsigned number, a boolean not included.
template <class I>
concept UnsignedNumber = std::unsigned_integral<I> && !std::same_as<I, bool>;

template <class Members>
struct RecordJson {
    // The record's written members into an open object.
    template <class R>
    static void append_members(JsonMapWriter& map, const R& record) {
        std::apply(
            [&](const auto&... f) {
                const auto one = [&](const auto& field) {
                    if (rec::Codec<R>::is_written(record, field))
                        Members::member(map, field.key, record.*(field.member));
                };
                (one(f), ...);
            },
            R::fields());
    }

    template <class R>
    static void append_object(std::string& out, const R& record) {
        JsonMapWriter map(out);
        append_members(map, record);
        map.end();
    }

    template <class R>
    static void append_rows(JsonMapWriter& map, std::string_view key, const std::vector<R>& rows) {
        map.key(key);
        auto& out = map.out();
        out.push_back('[');
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) out.push_back(',');
            Members::append_object(out, rows[i]);
        }
        out.push_back(']');
    }

    template <class R>
    static void append_record(JsonMapWriter& map, std::string_view key, const R& record) {
        map.key(key);
        Members::append_object(map.out(), record);
    }

    // The members both texts hold. Framing, line ending and match have writers of their own,
    // whose keys are those of every field holding them.
    static void member(JsonMapWriter& map, std::string_view key, const std::string& v) {
        CompactJson::field_str(map, key, v);
    }
    static void member(JsonMapWriter& map, std::string_view key, bool v) { CompactJson::field_bool(map, key, v); }
    template <UnsignedNumber I>
    static void member(JsonMapWriter& map, std::string_view key, I v) {
        CompactJson::field_u64(map, key, v);
    }
    static void member(JsonMapWriter& map, std::string_view, Framing v) { RequestJson::field_framing(map, v); }
    static void member(JsonMapWriter& map, std::string_view, LineEnding v) { RequestJson::field_line_ending(map, v); }
    static void member(JsonMapWriter& map, std::string_view, MatchKind v) { ServerJson::field_match(map, v); }
    template <rec::UnitEnum E>
    static void member(JsonMapWriter& map, std::string_view key, E v) {
        CompactJson::field_str(map, key, rec::enum_name(v));
    }
    static void member(JsonMapWriter& map, std::string_view key, const std::vector<KeyValue>& v) {
        RequestJson::field_key_values(map, key, v);
    }
    template <rec::Record R>
    static void member(JsonMapWriter& map, std::string_view key, const std::vector<R>& v) {
        append_rows(map, key, v);
    }
};

}  // namespace tavrel::workspace
