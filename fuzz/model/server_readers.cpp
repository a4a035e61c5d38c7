#include "fuzz/model/server_readers.hpp"

#include <cstdlib>
#include <vector>

#include "core/json/describe.hpp"
#include "core/text/utf8.hpp"
#include "core/record/record.hpp"
#include "workspace/model/server.hpp"
#include "workspace/model/server_outgoing.hpp"

namespace tavrel::fuzz {

using namespace tavrel::workspace;

namespace {

// Written records nest a handful of levels, so this recursion is shallow.
bool all_utf8(const Json& v) {
    if (v.is_string()) return text::is_valid_utf8(v.get_ref<const std::string&>());
    if (v.is_array()) {
        for (const auto& e : v)
            if (!all_utf8(e)) return false;
    }
    if (v.is_object()) {
        for (const auto& [k, e] : v.items())
            if (!text::is_valid_utf8(k) || !all_utf8(e)) return false;
    }
    return true;
}

template <class T, class ReadValue, class ReadText, class Write>
void check_round_trip(const T& record, ReadValue read_value, ReadText read_text, Write write) {
    Json written = write(record);
    const bool printable = all_utf8(written);
    const std::string text = printable ? written.dump() : std::string();
    auto again = read_value(std::move(written));
    if (!again || !(*again == record)) std::abort();
    if (!printable) return;
    auto from_text = read_text(std::string_view(text));
    if (!from_text || !(*from_text == record)) std::abort();
}

template <class T>
void run_record(const Json& v, std::string_view text) {
    auto read = [](Json j) { return rec::from_value<T>(std::move(j)); };
    auto read_text = [](std::string_view t) { return rec::from_text<T>(t); };
    auto write = [](const T& r) { return rec::to_value(r); };
    if (auto r = rec::from_value<T>(Json(v))) check_round_trip(*r, read, read_text, write);
    if (auto r = rec::from_text<T>(text)) check_round_trip(*r, read, read_text, write);
}

void run_outgoing(const Json& v, std::string_view text) {
    auto read = [](Json j) { return OutgoingMessage::from_value(std::move(j)); };
    auto read_text = [](std::string_view t) { return OutgoingMessage::from_text(t); };
    auto write = [](const OutgoingMessage& m) { return m.to_value(); };
    if (auto r = OutgoingMessage::from_value(Json(v))) check_round_trip(*r, read, read_text, write);
    if (auto r = OutgoingMessage::from_text(text)) check_round_trip(*r, read, read_text, write);
}

}  // namespace

void fuzz_server_readers(const Json& v, std::string_view text) {
    run_record<Server>(v, text);
    run_record<ServerKind>(v, text);
    run_record<ServerTls>(v, text);
    run_record<HttpMockConfig>(v, text);
    run_record<WsServerConfig>(v, text);
    run_record<SseServerConfig>(v, text);
    run_record<SocketServerConfig>(v, text);
    run_record<DnsServerConfig>(v, text);
    run_record<TcpProxyConfig>(v, text);
    run_record<SocketIoServerConfig>(v, text);
    run_record<McpServerConfig>(v, text);
    run_record<MockRoute>(v, text);
    run_record<std::vector<MockRoute>>(v, text);
    run_record<std::vector<MockStep>>(v, text);
    run_record<std::vector<ReplyRule>>(v, text);
    run_record<std::vector<ScheduledMessage>>(v, text);
    run_record<std::vector<SseEventTemplate>>(v, text);
    run_record<std::vector<SocketIoRule>>(v, text);
    run_record<std::vector<SocketIoScheduled>>(v, text);
    run_record<std::vector<DnsRecord>>(v, text);
    run_record<std::vector<McpToolMock>>(v, text);
    run_record<std::vector<McpResourceMock>>(v, text);
    run_record<std::vector<McpPromptMock>>(v, text);
    run_record<std::vector<McpPromptArgument>>(v, text);
    run_record<std::vector<McpPromptMessage>>(v, text);
    run_record<MockFault>(v, text);
    run_record<MockFallback>(v, text);
    run_record<ReplyMode>(v, text);
    run_record<PayloadEncoding>(v, text);
    run_outgoing(v, text);
}

}  // namespace tavrel::fuzz
