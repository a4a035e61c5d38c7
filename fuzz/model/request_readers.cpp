#include "fuzz/model/request_readers.hpp"

#include <cstdlib>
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
    fuzz_one<Request>(v, text);
    fuzz_one<Body>(v, text);
    fuzz_one<GraphqlBody>(v, text);
    fuzz_one<RequestSettings>(v, text);
    fuzz_one<SocketOptions>(v, text);
    fuzz_one<DnsOptions>(v, text);
    fuzz_one<MqttOptions>(v, text);
    fuzz_one<GrpcOptions>(v, text);
    fuzz_one<SocketIoOptions>(v, text);
    fuzz_one<WebSocketOptions>(v, text);
    fuzz_one<McpOptions>(v, text);
    fuzz_one<SavedMessage>(v, text);
    fuzz_one<ConnectStep>(v, text);
    fuzz_one<std::vector<ConnectStep>>(v, text);
    fuzz_one<std::vector<MessageScript>>(v, text);
    fuzz_one<std::vector<MultipartField>>(v, text);
    fuzz_one<std::vector<MqttSubscription>>(v, text);
    fuzz_one<std::vector<Example>>(v, text);
}

}  // namespace tavrel::fuzz
