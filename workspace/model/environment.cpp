#include "workspace/model/environment.hpp"

#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

json::ReadResult<Environment> Environment::from_value(Json v) { return rec::from_value<Environment>(std::move(v)); }

Json Environment::to_value() const { return rec::to_value(*this); }

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::Environment)
