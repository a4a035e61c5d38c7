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

// The readers and the writers of the results records of a send and its rows, and the text tools,
// compiled here once (the records lie in a few files that compile side by side).
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::TestResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ScriptError)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::CookieInfo)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::HeaderField)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ShortKeyValue)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::PeerCertificate)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::TlsFacts)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RedirectHop)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::SentRequest)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ResponseHead)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ResponseBody)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ConsoleEntry)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::SetVariable)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ScriptResults)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::SendResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ConnectionInfo)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::HandshakeResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::SocketConnectResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RegexGroup)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RegexMatch)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::RegexTestResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::JsonDifference)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::JsonDiffResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::FilterResult)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::KeptResponseSummary)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::KeptResponseText)
TAVREL_RECORD_INSTANTIATE(tavrel::api::results::ResponseTextResult)
