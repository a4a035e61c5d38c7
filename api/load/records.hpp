#pragma once
// The records of the "load" methods under the domain's names: the parameters are those of
// api/params/load.hpp, the start result, the active run's view and the events of a run those of
// api/results/load.hpp.
#include "api/params/load.hpp"
#include "api/results/load.hpp"

namespace tavrel::api::load {

namespace lmetrics = ::tavrel::load::metrics;

using params::LoadCreateParams;
using params::LoadExportParams;
using params::LoadReorderParams;
using params::LoadRunParams;
using params::LoadSaveParams;
using params::LoadStartParams;
using params::LoadStopParams;
using results::ActiveLoadRun;
using results::LoadFinishedEvent;
using results::LoadRunEvent;
using results::LoadSnapshotEvent;
using results::LoadStartResult;
using results::StartTarget;

}  // namespace tavrel::api::load
