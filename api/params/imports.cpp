#include "api/params/imports.hpp"

TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ImportUrlParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ImportFileParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::SpecUpdateParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::CatalogPreviewParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::CatalogImportParams)
