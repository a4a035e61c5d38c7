#pragma once
// What the application keeps for scenarios between rpc calls: the values each scenario's runs
// kept (by scenario id, in memory only) and the one question a run waits on, with the reference
// bookkeeping that follows renames, moves and deletes. Each part has a lock of its own, held only
// for the short lookup or change, never across a wait or a file access, never two at once.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/scenario/state.hpp"
#include "workspace/store/workspace.hpp"

namespace tavrel::api {
namespace session {
class Core;
}
}  // namespace tavrel::api

namespace tavrel::api::scenario {

// A reference mapping: the new text of a reference (a request path or a scenario id), or none
// when the reference stays as it is.
using ReferenceMapping = std::function<std::optional<std::string>(std::string_view)>;

// The kept-values keys that `mapping` changes, as (old key, new key) pairs in the map's order.
std::vector<std::pair<std::string, std::string>> moved_value_keys(
    const std::unordered_map<std::string, KeptValues>& kept, const ReferenceMapping& mapping);

class ScenarioState {
public:
    std::optional<KeptValues> kept(const std::string& id) const;
    void keep(const std::string& id, KeptValues values);
    // Without `key` the whole entry goes; with it, that name from the values and secrets.
    void clear(const std::string& id, const std::optional<std::string>& key);
    // Every entry: the values belong to the workspace they were kept in.
    void clear_all();
    // Entries of `folder` and below ("a" takes "a/b" and "a/b/c", not "ab/c" or "a").
    void clear_folder(const std::string& folder);
    // Moves the entries the rename touches (a folder rename moves every id below it).
    void follow_rename(const std::string& old_id, const std::string& new_id, bool folder);

    // The question slot: a new question closes the one it replaces.
    void put_question(std::string run_id, std::shared_ptr<Answer> answer);
    // Delivers to the run waiting under `run_id`; anything else drops the value.
    void answer(const std::string& run_id, std::optional<std::string> value);
    // A run's end closes its open question.
    void drop_question(const std::string& run_id);

private:
    mutable std::mutex kept_mu_;
    std::unordered_map<std::string, KeptValues> kept_;
    std::mutex question_mu_;
    std::optional<std::pair<std::string, std::shared_ptr<Answer>>> question_;
};

std::shared_ptr<ScenarioState> scenario_state(session::Core& api);
// Empties the values every scenario run kept: they belong to the workspace folder they were
// kept in.
void clear_scenario_values(session::Core& api);

// The mapping a rename gives scenario references and kept-values keys: for a scenario the id
// itself becomes the new id; for a folder every id below it ("a/c/d" becomes "x/b/c/d" when "a"
// becomes "x/b"), not the folder's own id nor "ab/c".
ReferenceMapping scenario_reference_mapping(bool folder, std::string old_id, std::string new_id);

// Rewrites every stored scenario whose request or scenario steps name a renamed item; a file that
// cannot be read is left alone, one that cannot be written is logged. Never fails.
void rewrite_scenario_references(const workspace::Workspace& ws, const ReferenceMapping& requests,
                                 const ReferenceMapping& scenarios);
// The renamer that changes no reference.
std::optional<std::string> keep_reference(std::string_view reference);
// The renamer over old id -> new id (compared byte by byte): the new id when the map holds the
// reference and sends it to a different text; none when it lacks it or maps it to itself.
ReferenceMapping rename_from_map(std::map<std::string, std::string> ids);
// Changes the step references of `steps` (nested ones too); true when something changed.
bool rewrite_step_references(std::vector<workspace::Step>& steps, const ReferenceMapping& requests,
                             const ReferenceMapping& scenarios);

}  // namespace tavrel::api::scenario
