#pragma once
// The three-way merge of a linked request when its OpenAPI document changes: the user's request
// (current), what the previous document made (old, when it is known) and what the new one makes.
// Nine members take part, in this order: method, url, headers, body, pathParams, disabledParams,
// paramDescriptions, auth, docs; every other member stays as the user has it. A member the
// document did not change keeps the user's value; one the user did not change takes the
// document's; when both changed, the user's stays and the member is reported as kept. Without an
// old version the first seven follow the new document and auth and docs stay.
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::api::spec_update {

struct MergeResult {
    workspace::Request request;
    std::vector<std::string> fields;  // members whose new version was taken
    std::vector<std::string> kept;    // members where the user's value stayed over a change in the document
};

MergeResult merge_request(const workspace::Request& current, const workspace::Request* old,
                          const workspace::Request& updated);

// Every member equal, nested records and lists included.
bool requests_equal(const workspace::Request& a, const workspace::Request& b);

// JSON equality for the merge: object members in any order; numbers equal only when both are of
// the same kind (unsigned, signed or floating) with the same value; strings byte for byte.
bool json_equal(const Json& a, const Json& b);

}  // namespace tavrel::api::spec_update
