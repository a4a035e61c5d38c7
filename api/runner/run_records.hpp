#pragma once
// The run's records under the runner's own names. They are described with the other results
// (api/results/run_records.hpp), below the events that carry them.
#include "api/results/run_records.hpp"

namespace tavrel::api::runner {

using results::ConsoleEntry;
using results::is_flow_row;
using results::IterationSummary;
using results::json_report;
using results::LogLevel;
using results::NameValue;
using results::RunAsk;
using results::RunDetails;
using results::RunFinished;
using results::RunnerEventBody;
using results::RunnerEventVariant;
using results::RunResponse;
using results::RunResult;
using results::RunResultEvent;
using results::RunStartedEvent;
using results::RunSummary;
using results::RunTiming;
using results::SavedValue;
using results::StepInfo;
using results::StepRowKind;
using results::StoredRun;
using results::TestResult;

}  // namespace tavrel::api::runner
