#include "engine/grpc/message.hpp"

#include <fmt/format.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>
#include <google/protobuf/util/type_resolver_util.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/json/text_reader.hpp"
#include "core/json/write.hpp"
#include "core/text/trim.hpp"
#include "core/text/utf8.hpp"
#include "engine/grpc/framing.hpp"
#include "engine/grpc/schema_pool.hpp"

namespace tavrel::engine::grpc {

namespace {

pb::util::JsonPrintOptions print_options() {
    pb::util::JsonPrintOptions o;
    o.add_whitespace = true;
    o.always_print_primitive_fields = true;
    o.preserve_proto_field_names = false;
    return o;
}

std::unique_ptr<pb::Message> new_message(const SchemaPool& pool, const pb::Descriptor* type) {
    const auto* proto = pool.factory.GetPrototype(type);
    return std::unique_ptr<pb::Message>(proto->New());
}

// ---- fields in field-number order

bool is_well_known(const pb::Descriptor* type);

// A JSON value of the printer's output, its strings and numbers kept as the printer wrote them.
struct WrittenValue {
    char kind = 0;                                              // '{', '[' or 0 for a scalar
    std::string text;                                           // a scalar as written
    std::vector<std::pair<std::string, WrittenValue>> members;  // an object's, keys as written
    std::vector<WrittenValue> items;                            // an array's
};

class WrittenReader {
public:
    explicit WrittenReader(std::string_view text) : s_(text) {}
    WrittenValue value() {
        blanks();
        WrittenValue v;
        if (i_ >= s_.size()) return v;
        if (s_[i_] == '{' || s_[i_] == '[') {
            v.kind = s_[i_];
            const char close = v.kind == '{' ? '}' : ']';
            ++i_;
            for (blanks(); i_ < s_.size() && s_[i_] != close; blanks()) {
                if (v.kind == '{') {
                    auto key = string();
                    blanks();
                    if (i_ < s_.size() && s_[i_] == ':') ++i_;
                    v.members.emplace_back(std::move(key), value());
                } else {
                    v.items.push_back(value());
                }
                blanks();
                if (i_ < s_.size() && s_[i_] == ',') ++i_;
            }
            ++i_;
            return v;
        }
        if (s_[i_] == '"') {
            v.text = string();
            return v;
        }
        const auto start = i_;
        while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != '}' && s_[i_] != ']' && !blank(s_[i_])) ++i_;
        v.text = std::string(s_.substr(start, i_ - start));
        return v;
    }

private:
    static bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    void blanks() {
        while (i_ < s_.size() && blank(s_[i_])) ++i_;
    }
    std::string string() {
        const auto start = i_++;
        while (i_ < s_.size() && s_[i_] != '"') i_ += s_[i_] == '\\' ? 2 : 1;
        ++i_;
        return std::string(s_.substr(start, std::min(i_, s_.size()) - start));
    }
    std::string_view s_;
    std::size_t i_ = 0;
};

const pb::FieldDescriptor* field_of_key(const pb::Descriptor* type, std::string_view quoted) {
    if (quoted.size() < 2) return nullptr;
    const std::string key(quoted.substr(1, quoted.size() - 2));
    for (int i = 0; i < type->field_count(); ++i)
        if (type->field(i)->json_name() == key || type->field(i)->name() == key) return type->field(i);
    return nullptr;
}

// The well-known types whose JSON is no object of their fields (a text, a number, a list, an
// object of any keys): the printer's form stays as it is. Every other message, one of
// google/protobuf's included, is an object of its fields.
bool special_json_form(const pb::Descriptor* type) {
    static constexpr std::string_view names[] = {
        "google.protobuf.Any",         "google.protobuf.Timestamp",   "google.protobuf.Duration",
        "google.protobuf.FieldMask",   "google.protobuf.Struct",      "google.protobuf.Value",
        "google.protobuf.ListValue",   "google.protobuf.DoubleValue", "google.protobuf.FloatValue",
        "google.protobuf.Int64Value",  "google.protobuf.UInt64Value", "google.protobuf.Int32Value",
        "google.protobuf.UInt32Value", "google.protobuf.BoolValue",   "google.protobuf.StringValue",
        "google.protobuf.BytesValue"};
    return std::find(std::begin(names), std::end(names), type->full_name()) != std::end(names);
}

// Puts an object of `type` in field-number order, and the messages inside it; the well-known
// types with a JSON form of their own keep the forms the printer gives them.
void order_fields(WrittenValue& v, const pb::Descriptor* type, int depth) {
    if (v.kind != '{' || !type || depth > max_message_nesting) return;
    // An Any shows the message it holds after its "@type", unless that is a well-known type.
    if (type->full_name() == "google.protobuf.Any") {
        const auto at =
            std::find_if(v.members.begin(), v.members.end(), [](const auto& m) { return m.first == "\"@type\""; });
        if (at == v.members.end() || at->second.text.size() < 2) return;
        const auto url = std::string_view(at->second.text).substr(1, at->second.text.size() - 2);
        const auto slash = url.rfind('/');
        type = type->file()->pool()->FindMessageTypeByName(
            std::string(slash == std::string_view::npos ? url : url.substr(slash + 1)));
        if (!type) return;
    }
    if (special_json_form(type)) return;
    auto message_of = [](const pb::FieldDescriptor* f) {
        return f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE ? f->message_type() : nullptr;
    };
    std::vector<std::pair<int, std::size_t>> order;  // field number (0 for "@type"), place
    order.reserve(v.members.size());
    for (std::size_t i = 0; i < v.members.size(); ++i) {
        auto& value = v.members[i].second;
        const auto* f = field_of_key(type, v.members[i].first);
        order.emplace_back(f ? f->number() : 0, i);
        if (!f) continue;
        if (f->is_map()) {
            if (const auto* inner = message_of(f->message_type()->map_value()))
                for (auto& entry : value.members) order_fields(entry.second, inner, depth + 1);
        } else if (const auto* inner = message_of(f)) {
            if (f->is_repeated())
                for (auto& item : value.items) order_fields(item, inner, depth + 1);
            else order_fields(value, inner, depth + 1);
        }
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, WrittenValue>> sorted;
    sorted.reserve(order.size());
    for (const auto& [number, i] : order) sorted.push_back(std::move(v.members[i]));
    v.members = std::move(sorted);
}

void write_value(const WrittenValue& v, std::size_t indent, std::string& out) {
    if (!v.kind) {
        out += v.text;
        return;
    }
    const bool object = v.kind == '{';
    const auto count = object ? v.members.size() : v.items.size();
    if (count == 0) {
        out += object ? "{}" : "[]";
        return;
    }
    out += v.kind;
    for (std::size_t i = 0; i < count; ++i) {
        out += i == 0 ? "\n" : ",\n";
        out.append(indent + 2, ' ');
        if (object) {
            out += v.members[i].first;
            out += ": ";
            write_value(v.members[i].second, indent + 2, out);
        } else {
            write_value(v.items[i], indent + 2, out);
        }
    }
    out += '\n';
    out.append(indent, ' ');
    out += object ? '}' : ']';
}

// The printer's output of a message of `type`, its fields by field number, indented by two.
std::string written_json(std::string printed, const pb::Descriptor* type) {
    auto value = WrittenReader(printed).value();
    order_fields(value, type, 1);
    std::string out;
    out.reserve(printed.size() + printed.size() / 4);
    write_value(value, 0, out);
    return out;
}

// ---- where a JSON text names no field

bool is_well_known(const pb::Descriptor* type) { return type->file()->name().starts_with("google/protobuf/"); }

json::ReadResult<void> check_keys(json::TextReader& r, const pb::Descriptor* type);

// One field's value: objects of message types are looked into; anything else is left to the runtime.
json::ReadResult<void> check_field_value(json::TextReader& r, const pb::FieldDescriptor* f) {
    auto message_of = [](const pb::FieldDescriptor* v) {
        return v->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE ? v->message_type() : nullptr;
    };
    if (f->is_map()) {
        const auto* value = message_of(f->message_type()->map_value());
        if (!value || r.peek_ws() != '{') return r.skip_value();
        if (auto e = r.enter(); !e) return e;
        bool first = true;
        std::string key;
        for (;;) {
            auto more = r.map_next_key(first, key);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            if (auto c = r.map_colon(); !c) return c;
            if (auto v = check_keys(r, value); !v) return v;
        }
        if (auto e = r.map_end(); !e) return e;
        r.leave();
        return {};
    }
    const auto* type = message_of(f);
    if (!type) return r.skip_value();
    if (!f->is_repeated()) return check_keys(r, type);
    if (r.peek_ws() != '[') return r.skip_value();
    if (auto e = r.enter(); !e) return e;
    bool first = true;
    for (;;) {
        auto more = r.seq_has_next(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto v = check_keys(r, type); !v) return v;
    }
    if (auto e = r.seq_end(); !e) return e;
    r.leave();
    return {};
}

json::ReadResult<void> check_keys(json::TextReader& r, const pb::Descriptor* type) {
    // The well-known types have JSON forms of their own.
    if (is_well_known(type) || r.peek_ws() != '{') return r.skip_value();
    if (auto e = r.enter(); !e) return e;
    bool first = true;
    std::string key;
    for (;;) {
        auto more = r.map_next_key(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        const auto* f = type->FindFieldByName(key);
        for (int i = 0; !f && i < type->field_count(); ++i)
            if (type->field(i)->json_name() == key) f = type->field(i);
        if (!f) return std::unexpected(r.error(fmt::format("{} has no field \"{}\"", type->full_name(), key)));
        if (auto c = r.map_colon(); !c) return c;
        if (auto v = check_field_value(r, f); !v) return v;
    }
    if (auto e = r.map_end(); !e) return e;
    r.leave();
    return {};
}

// ---- where received bytes stop decoding

using pb::internal::WireFormatLite;

// The fault in bytes that do not decode as `type`: "{Message}.{field}: " for each message on the
// way in, then what is wrong; none when the walk finds nothing (the runtime's own checks).
std::optional<std::string> decode_fault(const pb::Descriptor* type, pb::io::CodedInputStream& in, int depth) {
    for (;;) {
        const auto tag = in.ReadTag();
        if (tag == 0) {
            if (in.ExpectAtEnd()) return std::nullopt;
            return std::string("invalid tag value: 0");
        }
        const auto* f = type->FindFieldByNumber(static_cast<int>(WireFormatLite::GetTagFieldNumber(tag)));
        const auto at = f ? fmt::format("{}.{}: ", type->name(), f->name()) : std::string();
        const auto wire = WireFormatLite::GetTagWireType(tag);
        if (wire == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
            std::uint32_t length = 0;
            if (!in.ReadVarint32(&length)) return at + "invalid varint";
            if (in.BytesUntilLimit() >= 0 && length > static_cast<std::uint32_t>(in.BytesUntilLimit()))
                return at + "buffer underflow";
            const bool message = f && f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE && depth < 100;
            if (message) {
                const auto limit = in.PushLimit(static_cast<int>(length));
                auto inner = decode_fault(f->message_type(), in, depth + 1);
                if (inner) return at + *inner;
                in.PopLimit(limit);
                continue;
            }
            std::string bytes;
            if (!in.ReadString(&bytes, static_cast<int>(length))) return at + "buffer underflow";
            if (f && f->type() == pb::FieldDescriptor::TYPE_STRING && !core::text::is_valid_utf8(bytes))
                return at + "invalid string value: data is not UTF-8 encoded";
            continue;
        }
        switch (wire) {
            case WireFormatLite::WIRETYPE_VARINT: {
                std::uint64_t v = 0;
                if (!in.ReadVarint64(&v)) return at + "invalid varint";
                break;
            }
            case WireFormatLite::WIRETYPE_FIXED64: {
                std::uint64_t v = 0;
                if (!in.ReadLittleEndian64(&v)) return at + "buffer underflow";
                break;
            }
            case WireFormatLite::WIRETYPE_FIXED32: {
                std::uint32_t v = 0;
                if (!in.ReadLittleEndian32(&v)) return at + "buffer underflow";
                break;
            }
            case WireFormatLite::WIRETYPE_START_GROUP:
                if (!WireFormatLite::SkipField(&in, tag)) return at + "unexpected end of group";
                break;
            case WireFormatLite::WIRETYPE_END_GROUP: return at + "unexpected end group tag";
            default: return at + fmt::format("invalid wire type value: {}", static_cast<int>(wire));
        }
    }
}

// ---- how far a received message reaches, its Any values unpacked

constexpr std::string_view any_type_name = "google.protobuf.Any";

// The JSON writer unpacks each google.protobuf.Any into the message its type URL names, one level
// of its own stack for each, and each level holding a copy of what it carries: Anys inside Anys,
// a few dozen bytes a level, overflow the stack, and a large value inside them is copied once per
// level. So before a received message is written, its Any values are unpacked here first, while
// the depth and the bytes stay within the limits.
class AnyReach {
public:
    explicit AnyReach(const SchemaPool& pool) : pool_(pool) {}

    // The fault, or none when the message may be written.
    std::optional<std::string> check(const pb::Message& message) {
        if (holds_any(message.GetDescriptor())) walk(message, 1);
        return fault_;
    }

private:
    // Whether a message of `type` can hold an Any, at any depth (a type open to extensions is
    // taken to, since an extension may be one).
    bool holds_any(const pb::Descriptor* type) {
        if (auto it = holds_.find(type); it != holds_.end()) return it->second;
        std::vector<const pb::Descriptor*> todo{type};
        std::unordered_set<const pb::Descriptor*> seen{type};
        bool found = false;
        while (!todo.empty() && !found) {
            const auto* d = todo.back();
            todo.pop_back();
            if (d->full_name() == any_type_name || d->extension_range_count() > 0) found = true;
            for (int i = 0; i < d->field_count() && !found; ++i)
                if (const auto* m = d->field(i)->message_type(); m && seen.insert(m).second) todo.push_back(m);
        }
        holds_.emplace(type, found);
        return found;
    }

    void walk(const pb::Message& message, int depth) {
        if (fault_) return;
        if (depth > max_message_nesting) {
            fault_ = nesting_fault();
            return;
        }
        const auto* type = message.GetDescriptor();
        const auto* reflection = message.GetReflection();
        if (type->full_name() == any_type_name) {
            unpack(message, depth);
            return;
        }
        std::vector<const pb::FieldDescriptor*> fields;
        reflection->ListFields(message, &fields);
        for (const auto* f : fields) {
            if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE || !holds_any(f->message_type())) continue;
            if (!f->is_repeated()) {
                walk(reflection->GetMessage(message, f), depth + 1);
                continue;
            }
            for (int i = 0, n = reflection->FieldSize(message, f); i < n && !fault_; ++i)
                walk(reflection->GetRepeatedMessage(message, f, i), depth + 1);
        }
    }

    static std::string nesting_fault() {
        return fmt::format("messages nest more than {} deep, counting those inside Any values", max_message_nesting);
    }

    void unpack(const pb::Message& any, int depth) {
        const auto* type = any.GetDescriptor();
        const auto* reflection = any.GetReflection();
        const auto* url_field = type->FindFieldByNumber(1);
        const auto* value_field = type->FindFieldByNumber(2);
        if (!url_field || !value_field) return;
        std::string scratch;
        const std::string& value = reflection->GetStringReference(any, value_field, &scratch);
        if (value.size() > any_bytes_left_) {
            fault_ = fmt::format("its Any values hold more than {} MB together", max_any_value_bytes >> 20);
            return;
        }
        any_bytes_left_ -= value.size();
        const std::string url = reflection->GetString(any, url_field);
        const auto slash = url.rfind('/');
        const auto* inner = pool_.pool->FindMessageTypeByName(slash == std::string::npos ? url : url.substr(slash + 1));
        // An unknown type or a value that is no such message: the writer names the fault itself.
        if (!inner) return;
        if (depth + 1 > max_message_nesting) {
            fault_ = nesting_fault();
            return;
        }
        if (!holds_any(inner)) return;  // its own parse bounds how deep it goes
        auto message = new_message(pool_, inner);
        if (!message->ParseFromString(value)) return;
        walk(*message, depth + 1);
    }

    const SchemaPool& pool_;
    std::unordered_map<const pb::Descriptor*, bool> holds_;
    std::size_t any_bytes_left_ = max_any_value_bytes;
    std::optional<std::string> fault_;
};

// ---- JSON nested deeper than the runtime reads it

// The runtime's JSON reader takes objects nested at most this deep.
constexpr int runtime_object_depth = 100;
// A message read from JSON holds messages nested at most three a JSON level (a Struct's member is
// a Value in a map entry in the Struct), as deep as our reader lets a text nest.
constexpr int max_read_nesting = 3 * json::max_value_depth + 1;

// How deep objects nest in a JSON text; arrays do not count, nor brackets inside strings.
int object_depth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == '}') {
            --depth;
        }
    }
    return deepest;
}

void append_varint(std::string& out, std::uint64_t v) {
    for (; v >= 0x80; v >>= 7) out += static_cast<char>(0x80 | (v & 0x7f));
    out += static_cast<char>(v);
}

// A length-delimited field: its tag, the length and the bytes.
void append_field(std::string& out, int number, std::string_view bytes) {
    append_varint(out, static_cast<std::uint64_t>(number) << 3 | 2);
    append_varint(out, bytes.size());
    out.append(bytes);
}

struct Member {
    std::string key;
    std::string_view value;  // as written
};

// The members of an object and the elements of an array, in a text our reader has read whole.
std::vector<Member> members_of(std::string_view text) {
    json::TextReader r(text, json::max_value_depth);
    std::vector<Member> out;
    if (r.peek_ws() != '{' || !r.enter()) return out;
    bool first = true;
    std::string key;
    for (;;) {
        auto more = r.map_next_key(first, key);
        if (!more || !*more || !r.map_colon()) break;
        r.peek_ws();
        const auto begin = r.offset();
        if (!r.skip_value()) break;
        out.push_back({key, text.substr(begin, r.offset() - begin)});
    }
    return out;
}
std::vector<std::string_view> elements_of(std::string_view text) {
    json::TextReader r(text, json::max_value_depth);
    std::vector<std::string_view> out;
    if (r.peek_ws() != '[' || !r.enter()) return out;
    bool first = true;
    for (;;) {
        auto more = r.seq_has_next(first);
        if (!more || !*more) break;
        const auto begin = r.offset();
        if (!r.skip_value()) break;
        out.push_back(text.substr(begin, r.offset() - begin));
    }
    return out;
}

char first_byte(std::string_view text) {
    const auto at = text.find_first_not_of(" \t\r\n");
    return at == std::string_view::npos ? 0 : text[at];
}

const pb::FieldDescriptor* field_named(const pb::Descriptor* type, std::string_view key) {
    if (const auto* f = type->FindFieldByName(std::string(key))) return f;
    for (int i = 0; i < type->field_count(); ++i)
        if (type->field(i)->json_name() == key) return type->field(i);
    return nullptr;
}

// JSON text of a message to its protocol-buffers bytes. The runtime reads every text whose objects
// nest within its limit; of a deeper object, the members that reach past it are read on their own
// (a message for each of them, element by element and entry by entry) and their bytes appended
// to those of the rest, which is how the wire format joins the fields of one message.
class JsonEncoder {
public:
    explicit JsonEncoder(const pb::DescriptorPool& pool)
        : pool_(pool), resolver_(pb::util::NewTypeResolverForDescriptorPool(std::string(type_url_prefix), &pool)) {}

    std::expected<std::string, std::string> encode(const pb::Descriptor* type, std::string_view json) {
        if (object_depth(json) <= runtime_object_depth) return by_runtime(type, json);
        const auto& name = type->full_name();
        if (name == "google.protobuf.Value") return value(json);
        if (name == "google.protobuf.Struct") return structure(json);
        if (name == "google.protobuf.ListValue") return list(json);
        if (name == "google.protobuf.Any") return any(json);
        if (special_json_form(type) || first_byte(json) != '{') return by_runtime(type, json);
        return message(type, json);
    }

private:
    static constexpr std::string_view type_url_prefix = "type.googleapis.com";

    std::expected<std::string, std::string> by_runtime(const pb::Descriptor* type, std::string_view json) {
        std::string out;
        pb::util::JsonParseOptions po;
        po.ignore_unknown_fields = false;
        const auto url = fmt::format("{}/{}", type_url_prefix, type->full_name());
        if (auto st =
                pb::util::JsonToBinaryString(resolver_.get(), url, pb::StringPiece(json.data(), json.size()), &out, po);
            !st.ok())
            return std::unexpected(std::string(st.message()));
        return out;
    }

    std::expected<std::string, std::string> message(const pb::Descriptor* type, std::string_view json) {
        const auto members = members_of(json);
        std::string shallow = "{";
        std::vector<std::pair<const pb::FieldDescriptor*, std::string_view>> deep;
        for (const auto& m : members) {
            const auto* f = field_named(type, m.key);
            if (f && f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE &&
                object_depth(m.value) >= runtime_object_depth) {
                deep.emplace_back(f, m.value);
                continue;
            }
            if (shallow.size() > 1) shallow += ',';
            shallow += '"';
            json::append_escaped(shallow, m.key);
            shallow += "\":";
            shallow += m.value;
        }
        shallow += '}';
        // A oneof takes one member, whichever way its members are read.
        for (const auto& [f, text] : deep) {
            const auto* oneof = f->real_containing_oneof();
            if (!oneof) continue;
            for (const auto& m : members) {
                const auto* other = field_named(type, m.key);
                if (other && other != f && other->real_containing_oneof() == oneof && m.value != "null")
                    return std::unexpected(
                        fmt::format("oneof field '{}' is already set. Cannot set '{}'", oneof->name(), f->name()));
            }
        }
        auto out = by_runtime(type, shallow);
        if (!out) return out;
        for (const auto& [f, text] : deep) {
            if (auto added = deep_field(f, text, *out); !added) return std::unexpected(std::move(added.error()));
        }
        return out;
    }

    // A null list element or map value of a message other than Value is what the runtime makes of
    // it: the field alone, holding only that null, in the message that has it. (A null Value holds
    // NULL_VALUE.)
    std::expected<void, std::string> null_member(const pb::FieldDescriptor* f, std::string_view wrapped,
                                                 std::string& out) {
        auto bytes = by_runtime(f->containing_type(), wrapped);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        out += *bytes;
        return {};
    }

    // `{"<field>":` for the one-field message of a null member.
    static std::string wrapper_of(const pb::FieldDescriptor* f) {
        std::string out = "{\"";
        json::append_escaped(out, f->json_name());
        out += "\":";
        return out;
    }

    // A Value that is null: what the runtime makes of the text "null" as a Value.
    std::expected<std::string, std::string> null_value() {
        return by_runtime(pool_.FindMessageTypeByName("google.protobuf.Value"), "null");
    }

    // A member holding messages nested past the runtime's limit, appended to `out`.
    std::expected<void, std::string> deep_field(const pb::FieldDescriptor* f, std::string_view text, std::string& out) {
        const auto* type = f->message_type();
        const auto expect = [f](std::string_view what) {
            return std::unexpected(fmt::format("the value of {} must be {}", f->name(), what));
        };
        if (f->is_map()) {
            const auto* value_type = type->map_value()->message_type();
            if (first_byte(text) != '{' || !value_type) return expect("an object");
            for (const auto& m : members_of(text)) {
                std::string key_json = "{\"key\":\"";
                json::append_escaped(key_json, m.key);
                key_json += "\"}";
                if (m.value == "null" && value_type->full_name() != "google.protobuf.Value") {
                    std::string wrapped = wrapper_of(f) + "{\"";
                    json::append_escaped(wrapped, m.key);
                    wrapped += "\":null}}";
                    if (auto added = null_member(f, wrapped, out); !added) return added;
                    continue;
                }
                auto entry = by_runtime(type, key_json);
                if (!entry) return std::unexpected(std::move(entry.error()));
                auto value = m.value == "null" ? null_value() : encode(value_type, m.value);
                if (!value) return std::unexpected(std::move(value.error()));
                append_field(*entry, type->map_value()->number(), *value);
                append_field(out, f->number(), *entry);
            }
            return {};
        }
        if (f->is_repeated()) {
            if (first_byte(text) != '[') return expect("an array");
            for (const auto element : elements_of(text)) {
                if (element == "null" && type->full_name() != "google.protobuf.Value") {
                    if (auto added = null_member(f, wrapper_of(f) + "[null]}", out); !added) return added;
                    continue;
                }
                auto bytes = element == "null" ? null_value() : encode(type, element);
                if (!bytes) return std::unexpected(std::move(bytes.error()));
                append_field(out, f->number(), *bytes);
            }
            return {};
        }
        auto bytes = encode(type, text);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        append_field(out, f->number(), *bytes);
        return {};
    }

    // google.protobuf.Value holding an object (field 5) or an array (field 6).
    std::expected<std::string, std::string> value(std::string_view json) {
        const bool object = first_byte(json) == '{';
        auto inner = object ? structure(json) : list(json);
        if (!inner) return inner;
        std::string out;
        append_field(out, object ? 5 : 6, *inner);
        return out;
    }

    // google.protobuf.Struct: map<string, Value> fields = 1.
    std::expected<std::string, std::string> structure(std::string_view json) {
        if (first_byte(json) != '{') return std::unexpected(std::string("a Struct must be an object"));
        std::string out;
        for (const auto& m : members_of(json)) {
            auto inner = value_of(m.value);
            if (!inner) return inner;
            std::string entry;
            append_field(entry, 1, m.key);
            append_field(entry, 2, *inner);
            append_field(out, 1, entry);
        }
        return out;
    }

    // google.protobuf.ListValue: repeated Value values = 1.
    std::expected<std::string, std::string> list(std::string_view json) {
        if (first_byte(json) != '[') return std::unexpected(std::string("a ListValue must be an array"));
        std::string out;
        for (const auto element : elements_of(json)) {
            auto inner = value_of(element);
            if (!inner) return inner;
            append_field(out, 1, *inner);
        }
        return out;
    }

    std::expected<std::string, std::string> value_of(std::string_view json) {
        return encode(pool_.FindMessageTypeByName("google.protobuf.Value"), json);
    }

    // google.protobuf.Any: "@type" names the message, whose fields stand beside it (or, for a
    // well-known type, its JSON form in "value").
    std::expected<std::string, std::string> any(std::string_view json) {
        if (first_byte(json) != '{') return std::unexpected(std::string("an Any must be an object"));
        const auto members = members_of(json);
        const auto at = std::ranges::find(members, std::string("@type"), &Member::key);
        std::string url;
        if (at == members.end() || first_byte(at->value) != '"' || !json::TextReader(at->value).parse_string(url))
            return std::unexpected(std::string("Missing @type for any field in google.protobuf.Any"));
        if (!url.starts_with(type_url_prefix) || url.size() == type_url_prefix.size() ||
            url[type_url_prefix.size()] != '/')
            return std::unexpected(fmt::format(
                "Invalid type URL, type URLs must be of the form '{}/<typename>', got: {}", type_url_prefix, url));
        const auto* type = pool_.FindMessageTypeByName(url.substr(type_url_prefix.size() + 1));
        if (!type) return std::unexpected(fmt::format("Invalid type URL, unknown type: {}", url));
        std::string inner_json;
        if (special_json_form(type)) {
            const auto value = std::ranges::find(members, std::string("value"), &Member::key);
            inner_json = value == members.end() ? std::string("{}") : std::string(value->value);
        } else {
            inner_json = "{";
            for (const auto& m : members) {
                if (m.key == "@type") continue;
                if (inner_json.size() > 1) inner_json += ',';
                inner_json += '"';
                json::append_escaped(inner_json, m.key);
                inner_json += "\":";
                inner_json += m.value;
            }
            inner_json += '}';
        }
        auto inner = encode(type, inner_json);
        if (!inner) return inner;
        std::string out;
        append_field(out, 1, url);
        append_field(out, 2, *inner);
        return out;
    }

    const pb::DescriptorPool& pool_;
    std::unique_ptr<pb::util::TypeResolver> resolver_;
};

}  // namespace

Result<std::unique_ptr<pb::Message>> grpc_message_from_json(const SchemaPool& pool, const pb::Descriptor* type,
                                                            std::string_view json) {
    auto invalid = [type](std::string_view why) {
        return http::fail(ErrorKind::invalid_request,
                          fmt::format("The message is not a valid {}: {}", type->full_name(), why));
    };
    // White space alone is the empty message; any other text is read as written, so that a
    // fault's line and column are those the user sees.
    std::string text(core::text::trim(json).empty() ? std::string_view("{}") : json);
    // The JSON itself is judged by our reader, for its line and column.
    if (auto parsed = core::json::parse_json(text); !parsed) return invalid(parsed.error().text());
    // So is a key that names no field, which the runtime reports without its place.
    core::json::TextReader keys(text, json::max_value_depth);
    if (auto checked = check_keys(keys, type); !checked) return invalid(checked.error().text());
    auto bytes = JsonEncoder(*pool.pool).encode(type, text);
    if (!bytes) return invalid(bytes.error());
    auto msg = new_message(pool, type);
    pb::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes->data()), static_cast<int>(bytes->size()));
    in.SetRecursionLimit(max_read_nesting);
    if (!msg->ParseFromCodedStream(&in)) return invalid("the message could not be read back from its encoding");
    return msg;
}

Result<EncodedMessage> check_grpc_message_size(const GrpcMethod& method, std::string_view json) {
    const auto* type = method.input();
    auto msg = grpc_message_from_json(*method.pool, type, json);
    if (!msg) return std::unexpected(std::move(msg.error()));
    EncodedMessage out;
    if (!(*msg)->SerializeToString(&out.bytes))
        return http::fail(ErrorKind::invalid_request,
                          fmt::format("The message is not a valid {}: it could not be encoded", type->full_name()));
    if (out.bytes.size() > max_message_bytes)
        return http::fail(ErrorKind::invalid_request, fmt::format("The message is {} bytes, more than the {} MB limit",
                                                                  out.bytes.size(), max_message_mb));
    std::string written;
    if (pb::util::MessageToJsonString(**msg, &written, print_options()).ok())
        out.json = written_json(std::move(written), type);
    return out;
}

DecodedMessage grpc_message_to_json(const GrpcMethod& method, std::string_view bytes) {
    auto msg = new_message(*method.pool, method.output());
    if (!msg->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
        pb::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                    static_cast<int>(bytes.size()));
        auto fault = decode_fault(method.output(), in, 0);
        return {false, fmt::format("failed to decode Protobuf message: {}",
                                   fault ? *fault : fmt::format("invalid {} encoding", method.output()->full_name()))};
    }
    if (auto fault = AnyReach(*method.pool).check(*msg))
        return {false, fmt::format("failed to decode Protobuf message: {}", *fault)};
    std::string written;
    if (auto st = pb::util::MessageToJsonString(*msg, &written, print_options()); !st.ok())
        return {false, std::string(st.message())};
    return {true, written_json(std::move(written), method.output())};
}

std::optional<std::string> message_json_of(const SchemaPool& pool, const google::protobuf::Descriptor* type,
                                           std::string_view bytes) {
    auto msg = new_message(pool, type);
    if (!msg->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return std::nullopt;
    if (AnyReach(pool).check(*msg)) return std::nullopt;
    std::string written;
    if (!pb::util::MessageToJsonString(*msg, &written, print_options()).ok()) return std::nullopt;
    return written_json(std::move(written), type);
}

namespace {

// The samples of the well-known types, by full name.
std::optional<Json> well_known_sample(std::string_view name) {
    struct Fixed {
        std::string_view name;
        const char* json;
    };
    static constexpr Fixed fixed[] = {
        {"google.protobuf.Empty", "{}"},         {"google.protobuf.Struct", "{}"},
        {"google.protobuf.Value", "null"},       {"google.protobuf.ListValue", "[]"},
        {"google.protobuf.Duration", "\"0s\""},  {"google.protobuf.Timestamp", "\"1970-01-01T00:00:00Z\""},
        {"google.protobuf.FieldMask", "\"\""},   {"google.protobuf.BoolValue", "false"},
        {"google.protobuf.FloatValue", "0.0"},   {"google.protobuf.DoubleValue", "0.0"},
        {"google.protobuf.Int32Value", "0"},     {"google.protobuf.UInt32Value", "0"},
        {"google.protobuf.Int64Value", "\"0\""}, {"google.protobuf.UInt64Value", "\"0\""},
        {"google.protobuf.StringValue", "\"\""}, {"google.protobuf.BytesValue", "\"\""},
    };
    for (const auto& f : fixed)
        if (f.name == name) return Json::parse(f.json);
    return std::nullopt;
}

Json sample_message_value(const pb::Descriptor* type, std::vector<std::string>& chain, std::size_t& budget);

std::optional<Json> sample_field_value(const pb::FieldDescriptor* f, std::vector<std::string>& chain,
                                       std::size_t& budget) {
    using F = pb::FieldDescriptor;
    switch (f->cpp_type()) {
        case F::CPPTYPE_DOUBLE:
        case F::CPPTYPE_FLOAT: return Json(0.0);
        case F::CPPTYPE_INT32:
        case F::CPPTYPE_UINT32: return Json(0);
        case F::CPPTYPE_INT64:
        case F::CPPTYPE_UINT64: return Json("0");
        case F::CPPTYPE_BOOL: return Json(false);
        case F::CPPTYPE_STRING: return Json("");
        case F::CPPTYPE_ENUM: return Json(f->enum_type()->value(0)->name());
        case F::CPPTYPE_MESSAGE:
            if (f->message_type()->full_name() == "google.protobuf.Any") return std::nullopt;
            return sample_message_value(f->message_type(), chain, budget);
    }
    return std::nullopt;
}

std::string map_sample_key(const pb::FieldDescriptor* key) {
    if (key->cpp_type() == pb::FieldDescriptor::CPPTYPE_BOOL) return "false";
    if (key->cpp_type() == pb::FieldDescriptor::CPPTYPE_STRING) return "key";
    return "0";
}

Json sample_message_value(const pb::Descriptor* type, std::vector<std::string>& chain, std::size_t& budget) {
    if (auto fixed = well_known_sample(type->full_name())) return std::move(*fixed);
    if (std::count(chain.begin(), chain.end(), type->full_name()) >= max_sample_nesting) return Json::object();
    chain.push_back(type->full_name());
    std::vector<const pb::FieldDescriptor*> fields;
    for (int i = 0; i < type->field_count(); ++i) fields.push_back(type->field(i));
    std::sort(fields.begin(), fields.end(), [](const auto* a, const auto* b) { return a->number() < b->number(); });
    std::vector<const pb::OneofDescriptor*> taken;
    Json out = Json::object();
    for (const auto* f : fields) {
        if (budget == 0) break;
        if (const auto* oneof = f->real_containing_oneof()) {
            if (std::find(taken.begin(), taken.end(), oneof) != taken.end()) continue;
            taken.push_back(oneof);
        }
        --budget;
        std::optional<Json> value;
        if (f->is_map()) {
            const auto* entry = f->message_type();
            auto v = sample_field_value(entry->map_value(), chain, budget);
            value = Json::object();
            if (v) (*value)[map_sample_key(entry->map_key())] = std::move(*v);
        } else if (f->is_repeated()) {
            if (auto v = sample_field_value(f, chain, budget)) value = Json::array({std::move(*v)});
        } else {
            value = sample_field_value(f, chain, budget);
        }
        if (value) out[f->json_name()] = std::move(*value);
    }
    chain.pop_back();
    return out;
}

}  // namespace

std::string sample_message_json(const google::protobuf::Descriptor* type) {
    std::vector<std::string> chain;
    std::size_t budget = max_sample_fields;
    const auto value = sample_message_value(type, chain, budget);
    try {
        return value.dump(2);
    } catch (const std::exception&) {
        return "{}";
    }
}

}  // namespace tavrel::engine::grpc
