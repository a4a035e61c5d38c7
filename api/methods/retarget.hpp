#pragma once
// After a request or folder got a new path ("item.move", "item.rename"), the load tests and the
// scenario steps that named it by its old path are rewritten to the new one. Failures are logged
// and never reach the command: the move itself stays done.
#include <string>
#include <string_view>

#include "workspace/store/workspace.hpp"

namespace tavrel::api {

// `old_path` itself becomes `new_path`; "<old_path>/rest" becomes "<new_path>/rest"; anything
// else (a sibling "ab/x" of "a") stays.
std::string remap_reference_path(std::string_view ref, std::string_view old_path, std::string_view new_path);

void retarget_load_tests(const workspace::Workspace& ws, std::string_view old_path, std::string_view new_path);
void retarget_scenarios(const workspace::Workspace& ws, std::string_view old_path, std::string_view new_path);

}  // namespace tavrel::api
