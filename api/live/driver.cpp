#include "api/live/driver.hpp"

#include "api/session/core.hpp"

namespace tavrel::api::live {

using namespace boost::asio::experimental::awaitable_operators;

RegisteredConnection register_connection(LiveRegistry& reg, LiveRegistry::Map& map, const std::string& conn_id,
                                         workspace::RequestKind kind, std::shared_ptr<MessageLog> log) {
    LiveConnection entry;
    entry.status = std::make_shared<LiveStatus>();
    entry.generation = reg.next_generation();
    entry.kind = kind;
    entry.log = std::move(log);
    RegisteredConnection out{entry.stop, entry.steps, entry.generation, entry.status, entry.log};
    reg.insert_replacing(map, conn_id, std::move(entry));
    return out;
}

core::Task<bool> stopped_first(core::Task<void> work, CancelToken stop) {
    auto stopped = stop.wait();
    auto r = co_await (std::move(work) || std::move(stopped));
    co_return r.index() == 1;
}

void end_pump(PumpState& p, LiveRegistry::Map LiveRegistry::*map) {
    p.status->note_closed();
    p.log->set_close_reason("The connection closed");
    p.steps.cancel();
    if (auto api = p.api.lock()) api->live().remove_own(api->live().*map, p.conn_id, p.generation);
    if (p.runner) p.runner->close();
}

}  // namespace tavrel::api::live
