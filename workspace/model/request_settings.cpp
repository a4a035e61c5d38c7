#include "workspace/model/request_settings.hpp"

// RequestSettings is header-only; this unit makes sure the header stands alone.
