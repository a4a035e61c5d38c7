// Content and compression routes: the index, the echo, the samples, sized and streamed bytes,
// the large JSON documents and the compressed record.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <brotli/encode.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>

#include "core/json/json.hpp"
#include "core/text/base64.hpp"
#include "core/text/utf8.hpp"
#include "testkit/limits.hpp"
#include "testkit/routes/routes.hpp"

namespace tavrel::testkit {

namespace asio = boost::asio;

namespace {

// The chunk of "/stream-bytes" on the wire.
constexpr std::size_t stream_chunk_bytes = 1024;

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

core::Task<void> pump_produced(std::shared_ptr<servers::http::BodyQueue> queue, Producer next) {
    for (;;) {
        auto piece = next();
        if (!piece) break;
        if (piece->empty()) continue;
        if (!co_await queue->push(std::move(*piece))) co_return;
    }
    queue->close();
}

// A producer of `total` bytes whose byte at position i is `pattern[i % pattern.size()]`.
Producer repeating(std::string pattern, std::uint64_t total, std::size_t piece_bytes) {
    std::string window;
    while (window.size() < piece_bytes + pattern.size()) window += pattern;
    return [window = std::move(window), period = pattern.size(), total, piece_bytes,
            at = std::uint64_t{0}]() mutable -> std::optional<std::string> {
        if (at >= total) return std::nullopt;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece_bytes, total - at));
        std::string piece = window.substr(static_cast<std::size_t>(at % period), n);
        at += n;
        return piece;
    };
}

std::size_t digits(std::uint64_t v) { return v < 10 ? 1 : 1 + digits(v / 10); }

std::string big_json_item(std::uint64_t i) {
    return fmt::format(R"({{"index":{},"name":"item-{}","active":{}}})", i, i, i % 2 == 0 ? "true" : "false");
}

std::uint64_t number_or(const QueryMap& query, std::string_view name, std::uint64_t fallback) {
    auto it = query.find(name);
    if (it == query.end()) return fallback;
    auto n = read_unsigned(it->second);
    return n ? *n : fallback;
}

std::string deflate_whole(std::string_view in, bool gzip) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, gzip ? 31 : 15, 8, Z_DEFAULT_STRATEGY);
    gz_header header{};
    header.os = 255;
    if (gzip) deflateSetHeader(&zs, &header);
    std::string out(deflateBound(&zs, in.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

std::string brotli_whole(std::string_view in) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, in.size(), reinterpret_cast<const std::uint8_t*>(in.data()),
                          &size, reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

core::Task<ServerResponse> compressed_json(std::string token) {
    Json record;
    record["compressed"] = token;
    record["ok"] = true;
    const auto plain = compact(record);
    ServerResponse r;
    r.headers.push_back({"content-type", "application/json"});
    r.headers.push_back({"content-encoding", token});
    r.body = token == "deflate" ? deflate_whole(plain, false)
             : token == "gzip"  ? deflate_whole(plain, true)
                                : brotli_whole(plain);
    co_return r;
}

ServerResponse fixed(std::string content_type, std::string body) {
    ServerResponse r;
    r.headers.push_back({"content-type", std::move(content_type)});
    r.body = std::move(body);
    return r;
}

}  // namespace

core::Task<ServerResponse> produced_response(std::string content_type, std::optional<std::uint64_t> length,
                                             Producer next) {
    auto queue = std::make_shared<servers::http::BodyQueue>(limits::queued_chunks);
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, pump_produced(queue, std::move(next)), asio::detached);
    ServerResponse r;
    r.headers.push_back({"content-type", std::move(content_type)});
    r.stream = std::move(queue);
    r.stream_length = length;
    co_return r;
}

core::Task<ServerResponse> practice_index(PracticeCall& call) {
    Json index;
    index["name"] = "Tavrel test server";
    index["endpoints"] = call.table->index();
    co_return json_text_response(200, compact(index));
}

core::Task<ServerResponse> practice_echo(PracticeCall& call) {
    auto body = co_await call.read_body();
    if (!body) co_return std::move(body.error());
    const auto& req = call.request;
    Json echo;
    echo["method"] = req.method;
    echo["path"] = req.path();
    const auto q = req.target.find('?');
    const auto query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    echo["query"] = query;
    Json args = Json::object();
    for (auto& [name, value] : query_map(query)) args[name] = value;
    echo["args"] = std::move(args);
    echo["httpVersion"] = req.version == servers::http::HttpVersion::http2    ? "HTTP/2"
                          : req.version == servers::http::HttpVersion::http10 ? "HTTP/1.0"
                                                                              : "HTTP/1.1";
    Json headers = Json::array();
    std::vector<std::string> seen;
    for (const auto& h : req.headers) {
        if (std::ranges::find(seen, h.name) != seen.end()) continue;
        seen.push_back(h.name);
        for (const auto& same : req.headers)
            if (same.name == h.name) headers.push_back(Json::array({h.name, core::text::lossy_utf8(same.value)}));
    }
    echo["headers"] = std::move(headers);
    echo["body"] = core::text::lossy_utf8(*body);
    echo["bodyBase64"] = core::text::base64_encode(*body);
    echo["bodyLength"] = body->size();
    co_return json_text_response(200, compact(echo));
}

core::Task<ServerResponse> practice_json(PracticeCall&) {
    co_return json_text_response(
        200,
        "{\"id\":42,\"name\":\"Tavrel\",\"price\":19.9,\"tags\":[\"api\",\"testing\"],"
        "\"nested\":{\"ok\":true,\"nothing\":null},\"unicode\":\"h\xC3\xA9llo \xE2\x9C\x93\"}");
}

core::Task<ServerResponse> practice_html(PracticeCall&) {
    co_return fixed("text/html; charset=utf-8",
                    "<!doctype html><html><head><title>Test page</title></head><body><h1>Hello from Tavrel</h1>"
                    "<p>Sample HTML response.</p><script>document.title='scripts must not run'</script></body></html>");
}

core::Task<ServerResponse> practice_xml(PracticeCall&) {
    co_return fixed("application/xml",
                    "<?xml version=\"1.0\"?><note><to>You</to><from>Tavrel</from><body>Sample XML</body></note>");
}

core::Task<ServerResponse> practice_png(PracticeCall&) {
    static constexpr unsigned char png[] = {
        0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
        0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
        0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    co_return fixed("image/png", std::string(reinterpret_cast<const char*>(png), sizeof png));
}

core::Task<ServerResponse> practice_bytes(PracticeCall& call) {
    const auto total = std::min(call.number("n"), limits::bytes_route_max);
    auto produced = produced_response("application/octet-stream", total,
                                      repeating("abcdefghijklmnopqrstuvwxyz", total, limits::produced_chunk_bytes));
    co_return co_await std::move(produced);
}

core::Task<ServerResponse> practice_stream_bytes(PracticeCall& call) {
    // Chunks of 1024 bytes, the last one shorter; the length is not announced. The chunks are
    // handed to the connection many at a time (a produced piece is a whole number of chunks) and
    // the connection cuts each piece back into 1024-byte chunks on the wire.
    static_assert(limits::produced_chunk_bytes % stream_chunk_bytes == 0);
    auto produced = produced_response("application/octet-stream", std::nullopt,
                                      repeating("x", call.number("n"), limits::produced_chunk_bytes));
    auto response = co_await std::move(produced);
    response.stream_chunk_bytes = stream_chunk_bytes;
    co_return response;
}

core::Task<ServerResponse> practice_big_json(PracticeCall& call) {
    const auto n = std::min(number_or(call.query, "n", 1000), limits::big_json_items_max);
    const auto head = fmt::format(R"({{"count":{},"items":[)", n);
    std::uint64_t length = head.size() + 2 + (n > 0 ? n - 1 : 0);
    for (std::uint64_t i = 0; i < n; ++i) length += 35 + 2 * digits(i) + (i % 2 == 0 ? 4 : 5);
    Producer next = [head, n, i = std::uint64_t{0}, started = false,
                     done = false]() mutable -> std::optional<std::string> {
        if (done) return std::nullopt;
        std::string piece;
        if (!started) piece = head, started = true;
        while (i < n && piece.size() < limits::produced_chunk_bytes) {
            if (i > 0) piece += ',';
            piece += big_json_item(i++);
        }
        if (i == n) piece += "]}", done = true;
        return piece;
    };
    auto produced = produced_response("application/json", length, std::move(next));
    co_return co_await std::move(produced);
}

core::Task<ServerResponse> practice_long_json(PracticeCall& call) {
    const auto l = std::min(number_or(call.query, "bytes", 2'500'000), limits::long_json_chars_max);
    const std::string head = R"({"created":1700000000,"data":[{"b64_json":")";
    const std::string tail = R"(","revised_prompt":"A lighthouse"}]})";
    auto middle = repeating("iVBORw0KGgoAAAANSUhEUgAA", l, limits::produced_chunk_bytes);
    Producer next = [head, tail, middle = std::move(middle), stage = 0]() mutable -> std::optional<std::string> {
        if (stage == 0) return stage = 1, head;
        if (stage == 1) {
            if (auto piece = middle()) return piece;
            return stage = 2, tail;
        }
        return std::nullopt;
    };
    auto produced = produced_response("application/json", head.size() + l + tail.size(), std::move(next));
    co_return co_await std::move(produced);
}

core::Task<ServerResponse> practice_gzip(PracticeCall&) { return compressed_json("gzip"); }
core::Task<ServerResponse> practice_deflate(PracticeCall&) { return compressed_json("deflate"); }
core::Task<ServerResponse> practice_brotli(PracticeCall&) { return compressed_json("br"); }

}  // namespace tavrel::testkit
