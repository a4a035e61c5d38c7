#include "workspace/model/example.hpp"

// Example is header-only; this unit makes sure the header stands alone.
