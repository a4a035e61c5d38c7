#include "api/mcp/catalog.hpp"

#include "api/mcp/events.hpp"

namespace tavrel::api::mcp {

namespace em = engine::mcp;

McpEventRecord mcp_event_record(const em::McpEvent& event) {
    struct V {
        McpEventRecord operator()(const em::McpTrafficRecord& t) const {
            const auto direction = t.direction == 0 ? engine::http::Direction::sent : engine::http::Direction::received;
            return McpMessageEvent{direction, t.text, t.method, t.id, t.size, t.time};
        }
        McpEventRecord operator()(const em::McpStderrLine& s) const { return McpStderrEvent{s.line, s.time}; }
        McpEventRecord operator()(const em::McpNotice& n) const { return McpInfoEvent{n.text, n.time}; }
        McpEventRecord operator()(const em::McpError& e) const { return McpErrorEvent{e.text}; }
        McpEventRecord operator()(const em::McpClosed& c) const { return McpClosedEvent{c.reason}; }
    };
    return std::visit(V{}, event);
}

Json to_json(const McpEventRecord& e) { return rec::to_value(e); }

}  // namespace tavrel::api::mcp

TAVREL_RECORD_INSTANTIATE(tavrel::api::mcp::McpMessageEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::mcp::McpStderrEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::mcp::McpInfoEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::mcp::McpErrorEvent)
TAVREL_RECORD_INSTANTIATE(tavrel::api::mcp::McpClosedEvent)
