#include "api/params/server.hpp"

TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ServerCreateParams)
