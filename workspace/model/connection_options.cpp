#include "workspace/model/connection_options.hpp"

// The sections are header-only; this unit makes sure the header stands alone.
