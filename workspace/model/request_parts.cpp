#include "workspace/model/request_parts.hpp"

// The records of request_parts.hpp are header-only; this unit makes sure the header stands alone.
