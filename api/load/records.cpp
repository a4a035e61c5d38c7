#include "api/load/records.hpp"

namespace tavrel::api::load {

Json LoadRunView::to_value() const { return rec::to_value(*this); }

}  // namespace tavrel::api::load

TAVREL_RECORD_INSTANTIATE(tavrel::api::load::LoadStartResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::load::LoadRunView)
