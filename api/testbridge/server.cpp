#include "api/testbridge/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "api/api.hpp"
#include "api/testbridge/event_hub.hpp"
#include "core/json/text_reader.hpp"
#include "core/json/write.hpp"
#include "core/runtime/strand.hpp"

namespace tavrel::api::testbridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Caps on what a peer can make the bridge hold.
constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;
constexpr std::uint64_t kMaxBodyBytes = 32 * 1024 * 1024;  // one rpc call's JSON text
constexpr std::uint64_t kMaxInboundMessage = 64 * 1024;    // the page sends nothing on the event socket
constexpr std::size_t kMaxQueuedEvents = 10'000;           // a socket that falls this far behind is closed
constexpr std::uintmax_t kMaxAssetBytes = 64 * 1024 * 1024;
constexpr std::chrono::seconds kIdle{60};

// The desktop program's policy for its own pages, with the bridge in place of the shell's channel.
constexpr const char* kPolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src 'self'; frame-src 'self' data: blob:; font-src 'self' data:; object-src 'none'; base-uri 'none'";

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

std::string dump(const Json& value) { return json::write_compact(value); }

std::string_view header(const Request& req, http::field f) {
    const auto it = req.find(f);
    return it == req.end() ? std::string_view() : std::string_view(it->value().data(), it->value().size());
}

std::string_view header(const Request& req, std::string_view name) {
    const auto it = req.find(beast::string_view(name.data(), name.size()));
    return it == req.end() ? std::string_view() : std::string_view(it->value().data(), it->value().size());
}

Response plain(const Request& req, http::status status, std::string body) {
    Response res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(body);
    return res;
}

}  // namespace

struct Server::State {
    asio::io_context& io;
    tcp::acceptor acceptor;
    unsigned short port;
    Gate gate;
    std::filesystem::path root;
    std::shared_ptr<Api> api;
    std::shared_ptr<EventHub> hub;

    State(asio::io_context& io_, tcp::acceptor a, unsigned short p, std::filesystem::path r, std::shared_ptr<Api> api_,
          std::shared_ptr<EventHub> h)
        : io(io_),
          acceptor(std::move(a)),
          port(p),
          gate(new_token(), p),
          root(std::move(r)),
          api(std::move(api_)),
          hub(std::move(h)) {}
};

namespace {

using State = Server::State;

// One open "/bridge/events" socket. Writes are queued on the socket's strand, one at a time.
class EventSocket final : public EventListener, public std::enable_shared_from_this<EventSocket> {
public:
    explicit EventSocket(beast::tcp_stream stream) : ws(std::move(stream)) {}

    void deliver(std::shared_ptr<const std::string> text) override {
        asio::post(ws.get_executor(),
                   [self = shared_from_this(), text = std::move(text)]() mutable { self->enqueue(std::move(text)); });
    }

    // On the strand, after the reading side has ended.
    void close_queue() {
        closed_ = true;
        if (!writing_) queue_.clear();
    }

    websocket::stream<beast::tcp_stream> ws;

private:
    void enqueue(std::shared_ptr<const std::string> text) {
        if (closed_) return;
        if (queue_.size() >= kMaxQueuedEvents) {
            closed_ = true;
            beast::get_lowest_layer(ws).close();
            return;
        }
        queue_.push_back(std::move(text));
        if (!writing_) write_next();
    }

    void write_next() {
        writing_ = true;
        ws.text(true);
        ws.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->queue_.pop_front();
            if (ec) self->closed_ = true;
            if (self->closed_) self->queue_.clear();
            if (self->queue_.empty()) {
                self->writing_ = false;
                return;
            }
            self->write_next();
        });
    }

    std::deque<std::shared_ptr<const std::string>> queue_;
    bool writing_ = false;
    bool closed_ = false;
};

core::Task<void> run_event_socket(std::shared_ptr<State> st, beast::tcp_stream stream, Request req) {
    beast::get_lowest_layer(stream).expires_never();
    auto socket = std::make_shared<EventSocket>(std::move(stream));
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.keep_alive_pings = true;
    socket->ws.set_option(timeouts);
    socket->ws.read_message_max(kMaxInboundMessage);
    auto [aec] = co_await socket->ws.async_accept(req, use_tuple);
    if (aec) co_return;
    st->hub->add(socket);
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        auto [rec, n] = co_await socket->ws.async_read(buffer, use_tuple);
        if (rec) break;
    }
    socket->close_queue();
}

// {"method": text, "params": value}; absent params are an empty object.
core::Task<Response> answer_rpc(std::shared_ptr<State> st, Request req) {
    auto parsed = json::parse_json(req.body());
    if (!parsed || !parsed->is_object() || !parsed->contains("method") || !(*parsed)["method"].is_string())
        co_return plain(req, http::status::bad_request, "expected {\"method\": text, \"params\": value}");
    std::string method = (*parsed)["method"].get<std::string>();
    Json params = parsed->contains("params") ? std::move((*parsed)["params"]) : Json::object();

    Json answer = Json::object();
    if (method == kEmitMethod) {
        if (!params.is_object() || !params.contains("event") || !params["event"].is_object()) {
            answer["error"] = ApiError::invalid_input("Invalid parameters: \"event\" must be an object").to_json();
        } else {
            st->hub->send_text(params["event"].dump(-1, ' ', false, Json::error_handler_t::replace));
            answer["result"] = nullptr;
        }
    } else {
        auto result = co_await rpc(st->api, method, std::move(params));
        if (result) {
            answer["result"] = std::move(*result);
        } else {
            answer["error"] = result.error().to_json();
        }
    }
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    res.body() = dump(answer);
    co_return res;
}

Response answer_asset(const State& st, const Request& req) {
    const auto file = asset_file(st.root, std::string_view(req.target().data(), req.target().size()));
    std::error_code ec;
    if (!file || std::filesystem::file_size(*file, ec) > kMaxAssetBytes || ec)
        return plain(req, http::status::not_found, "not found");
    std::ifstream in(*file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in && !in.eof()) return plain(req, http::status::not_found, "not found");
    Response res{http::status::ok, req.version()};
    res.set(http::field::content_type, std::string(media_type(*file)));
    res.set("content-security-policy", kPolicy);
    res.set(http::field::cache_control, "no-store");
    res.set("x-content-type-options", "nosniff");
    res.body() = std::move(content).str();
    return res;
}

core::Task<void> serve_connection(std::shared_ptr<State> st, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kMaxHeaderBytes);
        parser.body_limit(kMaxBodyBytes);
        stream.expires_after(kIdle);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
        if (ec) co_return;
        Request req = parser.release();

        RequestView view;
        view.method = std::string_view(req.method_string().data(), req.method_string().size());
        view.target = std::string_view(req.target().data(), req.target().size());
        view.host = header(req, http::field::host);
        view.origin = header(req, http::field::origin);
        view.cookie = header(req, http::field::cookie);
        view.bridge_header = header(req, "x-tavrel-bridge");
        view.websocket_upgrade = websocket::is_upgrade(req);

        Response res;
        switch (st->gate.decide(view)) {
            case Verdict::events: co_await run_event_socket(st, std::move(stream), std::move(req)); co_return;
            case Verdict::refuse: res = plain(req, http::status::forbidden, "forbidden"); break;
            case Verdict::hand_token:
                res = plain(req, http::status::found, "");
                res.set(http::field::location, "/");
                res.set(http::field::set_cookie, st->gate.token_cookie());
                break;
            case Verdict::rpc: res = co_await answer_rpc(st, req); break;
            case Verdict::asset: res = answer_asset(*st, req); break;
        }
        const bool head = req.method() == http::verb::head;
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        if (head) res.body().clear();  // the length of the GET answer stays in the header
        stream.expires_after(kIdle);
        http::response_serializer<http::string_body> sr(res);
        if (head) sr.split(true);
        std::tuple<beast::error_code, std::size_t> written;
        if (head) {
            written = co_await http::async_write_header(stream, sr, use_tuple);
        } else {
            written = co_await http::async_write(stream, sr, use_tuple);
        }
        auto [wec, wn] = written;
        if (wec || !res.keep_alive()) {
            beast::error_code ignored;
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

void report_failure(std::exception_ptr failed) {
    if (!failed) return;
    try {
        std::rethrow_exception(failed);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrel-test-bridge: connection failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tavrel-test-bridge: connection failed\n");
    }
}

core::Task<void> accept_loop(std::shared_ptr<State> st) {
    for (;;) {
        tcp::socket socket(asio::make_strand(st->io));
        auto [ec] = co_await st->acceptor.async_accept(socket, use_tuple);
        if (ec) {
            if (!st->acceptor.is_open()) co_return;
            continue;
        }
        const auto executor = socket.get_executor();
        asio::co_spawn(core::runtime::fresh_strand(executor), serve_connection(st, std::move(socket)), report_failure);
    }
}

}  // namespace

std::expected<std::unique_ptr<Server>, std::string> Server::start(asio::io_context& io, std::shared_ptr<Api> api,
                                                                  std::shared_ptr<EventHub> hub,
                                                                  ServerOptions options) {
    std::error_code fec;
    auto root = std::filesystem::canonical(options.root, fec);
    if (fec || !std::filesystem::is_regular_file(root / "index.html", fec))
        return std::unexpected("no index.html in " + options.root.string());
    // On a strand of its own: the accept loop and `stop` may run on different threads.
    tcp::acceptor acceptor(asio::make_strand(io));
    beast::error_code ec;
    const tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), options.port);
    acceptor.open(where.protocol(), ec);
    if (!ec) acceptor.bind(where, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " + ec.message());
    const auto port = acceptor.local_endpoint().port();
    auto state =
        std::make_shared<State>(io, std::move(acceptor), port, std::move(root), std::move(api), std::move(hub));
    // The loop runs on the acceptor's own strand, where `stop` closes it: on any other, a close
    // could land while an accept is being started.
    asio::co_spawn(state->acceptor.get_executor(), accept_loop(state), report_failure);
    return std::unique_ptr<Server>(new Server(std::move(state)));
}

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}
Server::~Server() { stop(); }

unsigned short Server::port() const { return state_->port; }
const Gate& Server::gate() const { return state_->gate; }

void Server::stop() {
    asio::post(state_->acceptor.get_executor(), [state = state_] {
        beast::error_code ignored;
        state->acceptor.close(ignored);
    });
}

}  // namespace tavrel::api::testbridge
