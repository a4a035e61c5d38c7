#pragma once
// The cancellation token of sends and streams: the runtime's token (core/runtime/cancel.hpp).
#include "core/runtime/cancel.hpp"

namespace tavrel::api::send {

using core::runtime::CancelToken;

}  // namespace tavrel::api::send
