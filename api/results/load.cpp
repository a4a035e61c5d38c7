#include "api/results/load.hpp"

namespace tavrel::api::results {

Json ActiveLoadRun::to_value() const { return rec::to_value(*this); }

}  // namespace tavrel::api::results

TAVREL_RECORD_INSTANTIATE(tavrel::api::results::LoadStartResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ActiveLoadRun)
