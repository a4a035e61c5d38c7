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

// The readers and the writers of the results records of the catalogue, the console, the history and the imports,
// compiled here once (the records lie in a few files that compile side by side).
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::CatalogTagCount)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::CatalogPreview)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::CatalogLicense)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::CatalogDownload)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::CatalogCompatible)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::CatalogStarter)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::CatalogGraphql)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::CatalogLink)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::CatalogSource)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::CatalogEntry)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ConsoleLog)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ConsoleExchange)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ConsoleItem)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ConsoleRecord)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::TextPreview)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ConsoleResponse)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ConsoleDetails)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::HistoryEntry)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::SpecUpdateOperation)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::SpecUpdateResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::CurlImportResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::CatalogImportResult)
