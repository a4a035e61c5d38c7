#pragma once
// The state of one Smithy import and the routines its parts share. Everything here works on one
// `SmithyContext`, which lives for one `import_smithy` call: its warnings, the variables the
// requests use, and the two allowances that bound the work whatever the model holds (sample
// nodes per operation, content bytes per import).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "workspace/model/auth.hpp"
#include "workspace/model/body.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/variable.hpp"

namespace tavrel::formats::smithy {

enum class SmithyProtocol : std::uint8_t {
    rest_json1 = 0,
    rest_xml = 1,
    aws_json1_0 = 2,
    aws_json1_1 = 3,
    aws_query = 4,
    ec2_query = 5,
    rpcv2_cbor = 6,
    none = 255
};

// Hashes a std::string and a std::string_view alike, so that lookups need no copy of the key.
// Not noexcept: the standard library then keeps each key's hash in its node, so that growing
// the table rehashes no key and a search compares only the keys of equal hash.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

inline constexpr std::uint64_t operation_node_allowance = 2000;
inline constexpr std::uint64_t import_byte_allowance = 268'435'456;  // 256 MiB

// An ordered map: the entries in the order they were first put, with a hashed index beside them
// so that a lookup costs the same however many members a shape has. Read `entries`; change the
// map only through `put`.
template <class V>
struct OrderedMap {
    std::vector<std::pair<std::string, V>> entries;

    V* find(std::string_view key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries[it->second].second;
    }
    const V* find(std::string_view key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries[it->second].second;
    }
    // Inserts or replaces; a replaced key keeps its position.
    void put(std::string key, V value) {
        if (V* v = find(key)) {
            *v = std::move(value);
            return;
        }
        index_.emplace(key, entries.size());
        entries.emplace_back(std::move(key), std::move(value));
    }
    bool empty() const { return entries.empty(); }
    void reserve(std::size_t n) {
        entries.reserve(n);
        index_.reserve(n);
    }

private:
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> index_;
};

struct SmithyContext {
    std::string signing_name;
    std::string base_url;
    std::vector<std::string> warnings;
    OrderedMap<bool> secret_vars;
    OrderedMap<std::string> label_vars;
    std::vector<std::string> expansion_stack;
    OrderedMap<std::vector<std::string>> prefix_header_ops;
    std::vector<std::string> free_form_query_ops;
    std::vector<std::string> event_stream_ops;
    std::vector<std::string> checksum_ops;
    std::optional<std::string> signing_region;
    const Json* shapes = nullptr;
    std::string service_id;
    const Json* service = nullptr;
    std::unordered_set<std::string> warning_set;
    std::unordered_map<std::string, std::string> label_var_names;
    std::optional<Json> service_xml_namespace;
    // Indexes of the model's large objects (the shapes, a shape's members, an example, the
    // service's traits), made at their first lookup; the keys are views of the model's own, which
    // outlives the import.
    std::unordered_map<const Json*, std::unordered_map<std::string_view, const Json*>> model_indexes;
    std::uint64_t node_budget = operation_node_allowance;
    std::uint64_t byte_budget = import_byte_allowance;
    SmithyProtocol protocol = SmithyProtocol::none;
    std::string endpoint_domain;
};

// ---- context

// Records a warning once, charging its length to the byte allowance.
void add_note(SmithyContext& ctx, std::string text);
// Takes `n` bytes from the allowance; when `n` is at least what is left the allowance becomes 0
// and the answer is false.
bool charge_bytes(SmithyContext& ctx, std::uint64_t n);
// One sample or body node: 16 bytes and one node of the operation's allowance.
bool charge_node(SmithyContext& ctx);
// The first five names joined with ", ", then ", …" when there are more.
std::string list_names(const std::vector<std::string>& names);
// The text after the first "#" of a shape id, or the whole id.
std::string_view short_name(std::string_view id);

// ---- JSON access (absent or of another kind: nothing)

const Json* member_of(const Json* obj, std::string_view key);
const std::string* string_of(const Json* obj, std::string_view key);
const Json* traits_of(const Json* def);
bool has_trait(const Json* def, std::string_view trait);
// `member_of` for an object of the model, which stays unchanged while the import runs: a large
// object is searched through an index in the context, so looking up each of its keys in turn
// costs what the object holds, not its square.
const Json* model_member(SmithyContext& ctx, const Json* obj, std::string_view key);
// The object with the map's entries in their order (its keys are distinct, so none is searched).
Json object_of(OrderedMap<Json>&& map);

// ---- text (Unicode by GLib's tables)

// The code point at s[i] and its length; an ill-formed byte reads as U+FFFD of length 1.
std::pair<std::uint32_t, std::size_t> code_point_at(std::string_view s, std::size_t i);
std::vector<std::string> split_name_words(std::string_view name);
std::string upper_first(std::string_view text);
std::string unicode_lower(std::string_view text);
// Runs of White_Space made single spaces, the ends trimmed.
std::string normalize_spaces(std::string_view text);
std::string cut_at_boundary(std::string_view text, std::size_t max);

// ---- documentation

std::string documentation_to_text(std::string_view html, std::size_t max, bool markdown);
std::string truncate_text(std::string_view text, std::size_t max, bool prefer_paragraphs);

// ---- shapes and samples

struct ResolvedShape {
    std::string id;
    std::string type;
    const Json* definition = nullptr;  // never null: a prelude shape points at a JSON null
};

struct TargetedMember {
    const Json* member = nullptr;
    ResolvedShape target;
};

using MemberDefs = OrderedMap<const Json*>;
using Members = OrderedMap<TargetedMember>;
using Values = OrderedMap<Json>;

std::optional<ResolvedShape> resolve_shape(SmithyContext& ctx, std::string_view id);
std::optional<TargetedMember> resolve_member_target(SmithyContext& ctx, const Json* member);
void collect_members_into(SmithyContext& ctx, const Json* def, MemberDefs& out,
                          std::unordered_set<std::string>& visited, int depth);
MemberDefs input_members(SmithyContext& ctx, const Json* def);
const Json* find_member(SmithyContext& ctx, const Json* def, std::string_view name);
std::optional<Json> sample_value(SmithyContext& ctx, std::string_view name, const TargetedMember& m, unsigned depth);
Json enum_sample(std::string_view member_name, const Json* member_def);
std::int64_t number_sample(std::string_view name, const TargetedMember& m);
std::string string_sample_for_name(std::string_view signing_name, std::string_view name);
std::string fit_string_length(std::string text, const TargetedMember& m);
std::optional<std::uint64_t> length_min(const TargetedMember& m);

// ---- member routines

enum class TimestampPlace : std::uint8_t { payload_text = 1, xml = 2, form = 3, header = 4, url = 5 };

const Json* member_trait(const Json* member_def, const Json* target_def, std::string_view trait);
inline const Json* member_trait(const TargetedMember& m, std::string_view trait) {
    return member_trait(m.member, m.target.definition, trait);
}
std::string strip_braces(std::string_view text);
std::string singular_noun(std::string_view word);
std::string camel_case_name(std::string_view name);
std::uint64_t json_size_estimate(const Json& v, std::uint64_t limit);
// The values in `v` (itself included), counted until the count passes `limit`.
std::uint64_t json_node_count(const Json& v, std::uint64_t limit);
std::optional<Json> take_example_value(SmithyContext& ctx, const Json& v);
std::string value_text(const TargetedMember& m, const Json& v, TimestampPlace place);
std::vector<std::string> value_texts(SmithyContext& ctx, const TargetedMember& m, const Json& v, TimestampPlace place);
std::string member_description(SmithyContext& ctx, const Json* member_def, const Json* target_def);
std::string query_member_key(std::string_view name, const Json* member_def, bool ec2);
workspace::Body members_json_body(SmithyContext& ctx, const Members& members, const Values& values, bool names_only);
std::string label_variable(SmithyContext& ctx, std::string_view label, std::optional<std::string_view> owner,
                           const TargetedMember& m, const Json* value);
std::string pretty_json(const Json& v);

// ---- wire forms

std::optional<Json> to_wire_json(SmithyContext& ctx, const TargetedMember& m, const Json& v, bool plain_names,
                                 unsigned depth);
std::string_view timestamp_format_of(const TargetedMember& m);
Json convert_timestamp(const Json& v, std::string_view format);

struct XmlMemberRecord {
    std::string name;
    TargetedMember member;
    const Json* value = nullptr;
};
void write_xml_structure(SmithyContext& ctx, std::string& out, int indent, std::string_view name, const Json* ns,
                         const std::vector<XmlMemberRecord>& records, unsigned depth);
void write_xml_element(SmithyContext& ctx, std::string& out, int indent, std::string_view name, const Json* ns,
                       const TargetedMember& m, const Json& v, unsigned depth);
std::string xml_element_name(std::string_view text);
std::string xml_escape(std::string_view text);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
void flatten_query_value(SmithyContext& ctx, const std::string& key, const TargetedMember& m, const Json& v, bool ec2,
                         QueryPairs& out, unsigned depth);

// ---- requests

bool is_plain_host(std::string_view s);
bool is_commercial_region(std::string_view s);
bool is_header_token(std::string_view s);
// The "scheme" string of an API key trait, or empty text.
std::string api_key_scheme(const Json* trait);

struct TemplatePiece {
    std::string literal;
    std::optional<std::string> label;
};
std::vector<TemplatePiece> split_template_labels(std::string_view tmpl);
std::string escape_url_template(std::string_view text);
bool is_json_media_type(std::string_view media_type);
std::string host_prefixed_base_url(SmithyContext& ctx, const Json& operation, const Members& members,
                                   const Values& values);

struct OperationInput {
    const Json* operation = nullptr;
    std::optional<ResolvedShape> input;
    Members members;
    Values values;
    // The members that got no value because they are optional, in their order, and as a set.
    std::vector<std::string> left_out;
    std::unordered_set<std::string, StringHash, std::equal_to<>> left_out_set;
};
std::vector<std::string> http_binding_request(SmithyContext& ctx, workspace::Request& req, const OperationInput& in,
                                              bool rest_xml);
std::vector<std::string> aws_json_request(SmithyContext& ctx, workspace::Request& req, const OperationInput& in,
                                          std::string_view version);
void query_request(SmithyContext& ctx, workspace::Request& req, const OperationInput& in, bool ec2);
std::vector<std::string> rpcv2_cbor_request(SmithyContext& ctx, workspace::Request& req, const OperationInput& in);
workspace::Request operation_request(SmithyContext& ctx, std::string_view id, const Json& def);

// ---- service

void detect_protocol(SmithyContext& ctx);
workspace::Auth choose_auth(SmithyContext& ctx);
void choose_base_url(SmithyContext& ctx);
std::vector<workspace::Variable> collection_variables(const SmithyContext& ctx, const workspace::Auth& auth);

}  // namespace tavrel::formats::smithy
