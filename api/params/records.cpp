#include "api/params/environment.hpp"
#include "api/params/history.hpp"
#include "api/params/runner.hpp"
#include "api/params/send.hpp"
#include "api/params/workspace.hpp"

// The readers and the writers of the params records, compiled here once.
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::SettingsSaveParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::EnvCreateParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::EnvSaveParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::EnvDeleteParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::EnvSetActiveParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::VarsRenderParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ClearLocalParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::HistoryListParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::HistoryDeleteParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::DeleteCookieParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ConsoleDetailsParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::RunnerStartParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::RunnerStopParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::RunnerDetailsParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::RunnerExportParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::RunnerPreviewParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::AuthParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::SendParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::StreamParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::CancelSendParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::CloseStreamParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::FileSaveParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::PathParam)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::WorkspaceCreateParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::WorkspaceSaveMetaParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::RequestSaveParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::RequestCreateParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::FolderCreateParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::FolderSaveParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ItemRenameParams)
TAVREL_RECORD_INSTANTIATE(tavrel::api::params::ItemMoveParams)
