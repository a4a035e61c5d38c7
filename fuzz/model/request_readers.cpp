#include "fuzz/model/request_readers.hpp"

#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "core/json/buffered.hpp"
#include "core/record/record.hpp"
#include "workspace/model/body.hpp"
#include "workspace/model/connection_options.hpp"
#include "workspace/model/example.hpp"
#include "workspace/model/request.hpp"
#include "workspace/model/request_settings.hpp"

namespace tavrel::fuzz {

using namespace tavrel::workspace;

namespace {

// A record that was read must be written and read back equal, through both readers.
template <class T>
void check_round_trip(const T& record) {
    const Json written = rec::to_value(record);
    auto again = rec::from_value<T>(written);
    if (!again || !(*again == record)) std::abort();
    auto from_text = rec::from_text<T>(written.dump());
    if (!from_text || !(*from_text == record)) std::abort();
}

template <class T>
void fuzz_one(const Json& v, std::string_view text) {
    if (auto r = rec::from_value<T>(v)) check_round_trip(*r);
    if (auto r = rec::from_text<T>(text)) check_round_trip(*r);
    if (auto r = rec::from_buffered<T>(json::buffer_json(Json(v)), true)) check_round_trip(*r);
}

}  // namespace

void fuzz_request_readers(const Json& v, std::string_view text) {
    fuzz_request_reader(v, text);
    fuzz_request_part_readers(v, text);
}

void fuzz_request_reader(const Json& v, std::string_view text) { fuzz_one<Request>(v, text); }

void fuzz_request_part_readers(const Json& v, std::string_view text) {
    for (std::size_t i = 0; i < request_part_reader_count; ++i) fuzz_request_part_reader(i, v, text);
}

void fuzz_request_part_reader(std::size_t pick, const Json& v, std::string_view text) {
    using Reader = void (*)(const Json&, std::string_view);
    static constexpr Reader readers[] = {
        &fuzz_one<Body>,
        &fuzz_one<GraphqlBody>,
        &fuzz_one<RequestSettings>,
        &fuzz_one<SocketOptions>,
        &fuzz_one<DnsOptions>,
        &fuzz_one<MqttOptions>,
        &fuzz_one<GrpcOptions>,
        &fuzz_one<SocketIoOptions>,
        &fuzz_one<WebSocketOptions>,
        &fuzz_one<McpOptions>,
        &fuzz_one<SavedMessage>,
        &fuzz_one<ConnectStep>,
        &fuzz_one<std::vector<ConnectStep>>,
        &fuzz_one<std::vector<MessageScript>>,
        &fuzz_one<std::vector<MultipartField>>,
        &fuzz_one<std::vector<MqttSubscription>>,
        &fuzz_one<std::vector<Example>>,
    };
    static_assert(std::size(readers) == request_part_reader_count);
    readers[pick % std::size(readers)](v, text);
}

}  // namespace tavrel::fuzz
