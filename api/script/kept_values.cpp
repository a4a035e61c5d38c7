#include "api/script/kept_values.hpp"

#include "api/session/redaction.hpp"

namespace tavrel::api::script {

std::vector<results::SetVariable> kept_variables(const ScriptState& state) {
    using S = tavrel::script::VariableScope;
    std::vector<results::SetVariable> out;
    for (const auto& c : state.changes) {
        results::SetVariable v;
        v.key = c.key;
        v.value = c.value;
        switch (c.scope) {
            case S::local: continue;
            case S::environment:
                if (!state.environment) continue;
                v.scope = results::ValueScope::environment;
                v.secret = state.secret_environment.contains(c.key);
                break;
            case S::collection:
                v.scope = results::ValueScope::collection;
                v.secret = state.secret_collection.contains(c.key);
                break;
            case S::globals: v.scope = results::ValueScope::globals; break;
        }
        if (v.secret && v.value) v.value = std::string(session::bullets);
        out.push_back(std::move(v));
    }
    return out;
}

}  // namespace tavrel::api::script
