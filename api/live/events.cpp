#include "api/live/events.hpp"

#include "api/events/event.hpp"

namespace tavrel::api::live {

namespace http = engine::http;
namespace el = engine::live;

WsEventRecord ws_event_record(const el::WsEvent& e) {
    struct V {
        WsEventRecord operator()(const http::WsMessage& m) const {
            return WsMessageEvent{m.incoming ? LiveDirection::received : LiveDirection::sent,
                                  m.kind,
                                  m.text,
                                  m.base64,
                                  m.size,
                                  m.timestamp};
        }
        WsEventRecord operator()(const el::WsInfo& i) const { return LiveInfoEvent{i.text, i.timestamp}; }
        WsEventRecord operator()(const el::WsError& x) const { return LiveErrorEvent{x.message}; }
        WsEventRecord operator()(const el::WsClosed& c) const {
            return WsClosedEvent{c.code, c.reason, c.by_client, c.meaning};
        }
    };
    return std::visit(V{}, e);
}

SocketEventRecord socket_event_record(const el::SessionEvent& e) {
    struct V {
        SocketEventRecord operator()(const el::SessionMessage& m) const {
            return SocketMessageEvent{m.incoming ? LiveDirection::received : LiveDirection::sent,
                                      m.text,
                                      m.base64,
                                      m.size,
                                      m.timestamp,
                                      m.peer,
                                      m.topic,
                                      m.detail};
        }
        SocketEventRecord operator()(const el::SessionInfo& i) const { return LiveInfoEvent{i.text, i.timestamp}; }
        SocketEventRecord operator()(const el::SessionError& x) const { return LiveErrorEvent{x.message}; }
        SocketEventRecord operator()(const el::SessionClosed& c) const {
            return SocketClosedEvent{c.reason, c.by_client};
        }
    };
    return std::visit(V{}, e);
}

Json to_json(const WsEventRecord& e) { return rec::to_value(e); }
Json to_json(const SocketEventRecord& e) { return rec::to_value(e); }

void emit_ws(EventSink& sink, const std::string& conn_id, const WsEventRecord& e) {
    sink.emit(events::WsEvent{conn_id, rec::hold(e)});
}

void emit_socket(EventSink& sink, const std::string& conn_id, const SocketEventRecord& e) {
    sink.emit(events::SocketEvent{conn_id, rec::hold(e)});
}

WsEventRecord ws_notice(std::string text, bool error) {
    if (error) return LiveErrorEvent{std::move(text)};
    return LiveInfoEvent{std::move(text), http::unix_millis_now()};
}

SocketEventRecord socket_notice(std::string text, bool error) {
    if (error) return LiveErrorEvent{std::move(text)};
    return LiveInfoEvent{std::move(text), http::unix_millis_now()};
}

}  // namespace tavrel::api::live
