#include "fuzz/model/server_readers.hpp"

#include <cstddef>
#include <cstdlib>
#include <iterator>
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
    fuzz_server_reader(v, text);
    fuzz_server_section_readers(v, text);
}

void fuzz_server_reader(const Json& v, std::string_view text) { run_record<Server>(v, text); }

void fuzz_server_section_readers(const Json& v, std::string_view text) {
    for (std::size_t i = 0; i < server_section_reader_count; ++i) fuzz_server_section_reader(i, v, text);
}

void fuzz_server_section_reader(std::size_t pick, const Json& v, std::string_view text) {
    using Reader = void (*)(const Json&, std::string_view);
    static constexpr Reader readers[] = {
        &run_record<ServerKind>,
        &run_record<ServerTls>,
        &run_record<HttpMockConfig>,
        &run_record<WsServerConfig>,
        &run_record<SseServerConfig>,
        &run_record<SocketServerConfig>,
        &run_record<DnsServerConfig>,
        &run_record<TcpProxyConfig>,
        &run_record<SocketIoServerConfig>,
        &run_record<McpServerConfig>,
        &run_record<MockRoute>,
        &run_record<std::vector<MockRoute>>,
        &run_record<std::vector<MockStep>>,
        &run_record<std::vector<ReplyRule>>,
        &run_record<std::vector<ScheduledMessage>>,
        &run_record<std::vector<SseEventTemplate>>,
        &run_record<std::vector<SocketIoRule>>,
        &run_record<std::vector<SocketIoScheduled>>,
        &run_record<std::vector<DnsRecord>>,
        &run_record<std::vector<McpToolMock>>,
        &run_record<std::vector<McpResourceMock>>,
        &run_record<std::vector<McpPromptMock>>,
        &run_record<std::vector<McpPromptArgument>>,
        &run_record<std::vector<McpPromptMessage>>,
        &run_record<MockFault>,
        &run_record<MockFallback>,
        &run_record<ReplyMode>,
        &run_record<PayloadEncoding>,
        &run_outgoing,
    };
    static_assert(std::size(readers) == server_section_reader_count);
    readers[pick % std::size(readers)](v, text);
}

}  // namespace tavrel::fuzz
