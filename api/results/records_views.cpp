#include "api/results/catalog.hpp"
#include "api/results/console.hpp"
#include "api/results/graphql.hpp"
#include "api/results/history.hpp"
#include "api/results/grpc.hpp"
#include "api/results/imports.hpp"
#include "api/results/mcp.hpp"
#include "api/results/rows.hpp"
#include "api/results/runner.hpp"
#include "api/results/scenario.hpp"
#include "api/results/send.hpp"
#include "api/results/text_tools.hpp"
#include "api/results/workspace.hpp"

// The readers and the writers of the results records of MCP programs, gRPC, GraphQL, the runner,
// scenarios and the workspace, compiled here once (the records lie in a few files that compile side
// by side).
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::McpProgramEnv)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::McpProgramResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::McpCatalogResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::GrpcMethod)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::GrpcServiceView)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::GrpcDescribeResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::GraphqlSchema)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RunStarted)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::DataPreview)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ScenarioNode)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ScenarioValue)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::GrpcStatus)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::GrpcMessage)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::GrpcInvokeResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::GrpcOpenedView)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::GrpcStartResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::EnvironmentEntry)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::WorkspaceView)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::VariableInfo)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::LocalValueEntry)
