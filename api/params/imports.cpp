#include "api/params/imports.hpp"

TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ImportUrlParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ImportFileParams)
