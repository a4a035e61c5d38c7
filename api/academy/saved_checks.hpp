#pragma once
// Saved-item checks: whether the practice workspace on disk holds every item that a lab step
// names ("request", "folder", "environment", "server", "loadTest", "workspace"), each compared in
// its JSON form with the expected shape through the loose matcher. Files are read afresh on every
// call; nothing is cached. Blocking file work: run it on the blocking pool.
#include <string_view>
#include <vector>

#include "api/academy/lab_state.hpp"
#include "core/json/json.hpp"
#include "workspace/store/request_tree.hpp"

namespace tavrel::api::academy {

// `expected`: an object of items (key: the kind, value: the shape), placeholders already filled.
// True when every item has a matching candidate; an empty object holds, anything but an object
// does not. The servers that the lab itself saved never count.
bool check_saved_item(const CheckContext& context, const Json& expected);

// The value with `name` set to the text (in place when present, else at the end); a value that
// is not an object is given back unchanged.
Json with_text_field(Json value, std::string_view name, std::string_view text);

// The nodes depth first, each node before its children.
std::vector<const workspace::TreeNode*> flatten_request_tree(const std::vector<workspace::TreeNode>& nodes);

}  // namespace tavrel::api::academy
