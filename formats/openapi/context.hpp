#pragma once
// The working state of one OpenAPI import or mock build: the document, what the walk learnt
// about it, the warnings, and the limits that keep a description from expanding without bound
// (one byte budget of 256 MiB for the whole import, fresh node and property budgets and a stack
// of at most 64 schemas for each sample).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "workspace/model/auth.hpp"

namespace tavrel::formats::openapi {

inline constexpr std::uint64_t import_budget_bytes = 268'435'456;  // 256 MiB
inline constexpr std::size_t max_sample_stack = 64;
inline constexpr std::uint32_t sample_node_budget = 10'000;
inline constexpr std::uint32_t sample_property_budget = 500;
inline constexpr int max_sample_depth = 6;
inline constexpr int max_ref_hops = 32;  // a value passes through at most 31 references
inline constexpr std::uint64_t visit_cost = 16;

enum class SampleMode : std::uint8_t { request, response };

struct ApiKeyParam {
    std::string name;
    bool in_header = false;
    std::string variable;
};

// Insertion-ordered map (string keys unless told otherwise); inserting a present key changes
// nothing unless `replace`.
template <class V, class K = std::string>
class OrderedMap {
public:
    bool contains(const K& k) const { return index_.contains(k); }
    const V* find(const K& k) const {
        auto it = index_.find(k);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    void insert(K k, V v, bool replace = false) {
        if (auto it = index_.find(k); it != index_.end()) {
            if (replace) items_[it->second].second = std::move(v);
            return;
        }
        index_.emplace(k, items_.size());
        items_.emplace_back(std::move(k), std::move(v));
    }
    const std::vector<std::pair<K, V>>& items() const { return items_; }

private:
    std::map<K, std::size_t, std::less<>> index_;
    std::vector<std::pair<K, V>> items_;
};

struct OpenApiImportContext {
    const Json* document = nullptr;
    bool swagger2 = false;
    std::string base_url;

    std::vector<std::string> warnings;
    std::unordered_set<std::string> warning_set;
    std::uint64_t budget = import_budget_bytes;

    std::vector<const Json*> sample_stack;
    std::uint32_t node_budget = sample_node_budget;
    std::uint32_t property_budget = sample_property_budget;
    SampleMode sample_mode = SampleMode::request;

    OrderedMap<bool> auth_variables;      // name -> secret
    OrderedMap<std::string> path_values;  // name -> example text
    std::vector<std::string> filter_tags;
    std::vector<std::string> filter_paths;
    std::vector<ApiKeyParam> api_key_params;

    std::optional<std::string> document_scheme;
    std::set<std::string> document_scopes;
    const Json* document_requirement = nullptr;
    std::map<std::string, std::optional<workspace::Auth>> scheme_memo;  // none: unusable

    // Body texts already sampled from a schema, with the bytes that sampling charged: large
    // descriptions point hundreds of operations at the same few schemas.
    struct SampledBody {
        std::string text;
        std::uint64_t charged = 0;
    };
    std::map<std::pair<const Json*, SampleMode>, SampledBody> body_memo;

    explicit OpenApiImportContext(const Json& doc, bool is_swagger2) : document(&doc), swagger2(is_swagger2) {}

    void reset_sample_limits() {
        sample_stack.clear();
        node_budget = sample_node_budget;
        property_budget = sample_property_budget;
    }
};

// Records a warning once, while the budget lasts.
void add_import_warning(OpenApiImportContext& ctx, std::string text);
// Charges `n` bytes of produced text; false (and the budget exhausted) when it does not fit.
bool charge_bytes(OpenApiImportContext& ctx, std::uint64_t n);
// One schema visit: false (budget spent) when the node or byte budget is exhausted.
bool charge_visit(OpenApiImportContext& ctx);

// RFC 6901 lookup; `pointer` is the text after "#".
const Json* json_pointer_lookup(const Json& document, std::string_view pointer);
// Follows "#" references inside the document (at most 31); nullptr with a warning otherwise.
const Json* resolve_ref(OpenApiImportContext& ctx, const Json& value);
inline const Json* resolve_ref(OpenApiImportContext& ctx, const Json* value) {
    return value ? resolve_ref(ctx, *value) : nullptr;
}

// Examples and expansion limits.
bool charge_json_size(OpenApiImportContext& ctx, const Json& value);
std::optional<Json> clone_example(OpenApiImportContext& ctx, const Json& value);
std::string example_text(OpenApiImportContext& ctx, const Json& object);
const Json* find_example(OpenApiImportContext& ctx, const Json& object);
std::optional<Json> schema_sample(OpenApiImportContext& ctx, const Json& schema, std::string_view name, int depth);
std::optional<Json> build_schema_sample(OpenApiImportContext& ctx, const Json& schema, std::string_view name,
                                        int depth);
// The body text of a sample of `schema` under fresh sample limits ("" without one). The same
// schema in the same mode gives the same text, so a repeat costs its bytes again but is not
// rebuilt, unless the budget could run out on the way.
std::string schema_body_text(OpenApiImportContext& ctx, const Json& schema);
void gather_schema_properties(OpenApiImportContext& ctx, const Json& schema, OrderedMap<const Json*>& properties,
                              std::set<const Json*>& visited, int depth);

struct FormFieldSpec {
    std::string name;
    std::string value;
    std::string description;
    std::optional<std::string> content_type;
    bool is_file = false;
};
std::vector<FormFieldSpec> form_fields(OpenApiImportContext& ctx, const Json& media_type);
bool is_file_schema(OpenApiImportContext& ctx, const Json* schema);

// Security schemes to auth.
struct SecurityChoice {
    std::string scheme;
    workspace::Auth auth;
    std::vector<std::string> others;
};
std::optional<SecurityChoice> security_to_auth(OpenApiImportContext& ctx, const Json& requirements);
void add_auth_variable(OpenApiImportContext& ctx, const std::string& name, bool secret);
// The document's scheme definitions ("securityDefinitions" or "components/securitySchemes").
const Json* security_definitions(const OpenApiImportContext& ctx);

}  // namespace tavrel::formats::openapi
