#include "servers/records/results.hpp"

#include "workspace/model/instances.hpp"

namespace tavrel::servers::records {

Json server_event_value(const ServerEvent& event) {
    Json out = Json::object();
    if (const auto* entry = std::get_if<TrafficEntry>(&event)) {
        out["type"] = "traffic";
        out["entry"] = rec::to_value(*entry);
    } else {
        const auto& stopped = std::get<Stopped>(event);
        out["type"] = "stopped";
        out["error"] = stopped.error ? Json(*stopped.error) : Json(nullptr);
    }
    return out;
}

Json server_stats_event_value(const ServerStats& stats) {
    Json out = Json::object();
    out["type"] = "stats";
    out["stats"] = rec::to_value(stats);
    return out;
}

}  // namespace tavrel::servers::records

TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::RunningServerInfo)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::AutoStartResult)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerUpdateResult)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::MockImportResult)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerIdParam)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerRunParam)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerDefinitionParams)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerReorderParams)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerUpdateParams)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerDisconnectParams)
TAVREL_RECORD_INSTANTIATE(tavrel::servers::records::ServerSendParams)
