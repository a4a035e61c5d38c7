#include "workspace/model/body.hpp"

// The records of body.hpp are header-only; this unit makes sure the header stands alone.
