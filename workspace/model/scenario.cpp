#include "workspace/model/scenario.hpp"

#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

WriteResult<Json> Scenario::to_value(const Scenario& s) {
    if (auto ok = check_writable_depth(s.steps); !ok) return std::unexpected(ok.error());
    if (auto ok = check_writable_depth(s.always); !ok) return std::unexpected(ok.error());
    return rec::to_value(s);
}

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Scenario)
