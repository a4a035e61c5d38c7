#include "servers/records/results.hpp"

#include "workspace/model/instances.hpp"

namespace tavrel::servers::records {

ServerRunEvent run_event(ServerEvent event) {
    if (auto* entry = std::get_if<TrafficEntry>(&event)) return ServerTrafficEvent{std::move(*entry)};
    return ServerStoppedEvent{std::move(std::get<Stopped>(event).error)};
}

}  // namespace tavrel::servers::records

TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::RunningServer)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::AutoStartResult)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerUpdateResult)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::MockImportResult)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerTrafficEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerStoppedEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerStatsEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerRunEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerIdParam)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerRunParam)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerDefinitionParams)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerReorderParams)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerUpdateParams)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerDisconnectParams)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerSendParams)
