#include "workspace/model/workspace_settings.hpp"

#include "workspace/yaml/source.hpp"

namespace tavrel::workspace {

json::ReadResult<OperationFilter> OperationFilter::from_value(Json v) {
    return rec::from_value<OperationFilter>(std::move(v));
}

json::ReadResult<std::optional<OpenApiSource>> OpenApiSource::from_value(Json v) {
    return rec::from_value<std::optional<OpenApiSource>>(std::move(v));
}

json::ReadResult<WorkspaceMeta> WorkspaceMeta::from_value(Json v) {
    return rec::from_value<WorkspaceMeta>(std::move(v));
}
Json WorkspaceMeta::to_value() const { return rec::to_value(*this); }

json::ReadResult<FolderMeta> FolderMeta::from_value(Json v) { return rec::from_value<FolderMeta>(std::move(v)); }
Json FolderMeta::to_value() const { return rec::to_value(*this); }

Json ImportSummary::to_value() const { return rec::to_value(*this); }

}  // namespace tavrel::workspace

TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::OperationFilter)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::OpenApiSource)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::WorkspaceMeta)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::FolderMeta)
TAVREL_MODEL_RECORD_INSTANTIATE(tavrel::workspace::ImportSummary)
