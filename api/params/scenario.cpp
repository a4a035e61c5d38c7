#include "api/params/scenario.hpp"

TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ScenarioStartParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ScenarioIdParam)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ScenarioSaveParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ScenarioCreateParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ScenarioMoveParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ScenarioCreateFolderParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ScenarioRenameFolderParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ScenarioAnswerParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ScenarioClearValuesParams)
