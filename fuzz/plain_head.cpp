// Feeds arbitrary bytes as an answer's head (a blank line added when it has none) to the load
// pool's in-place head reader and to Beast's parser set up as the load connection sets it up.
// Invariants: a head read in place is one Beast accepts, with the same status, reason, fields in
// order, content length and keep-alive; reading into rows left from another answer gives the same.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>

#include "engine/pool/plain_head.hpp"

namespace beast = boost::beast;
using boost::system::error_code;
using tavrel::core::http::Headers;

namespace {

// The load connection's limits on a head.
constexpr std::size_t most_head_bytes = 409600;
constexpr std::size_t most_fields = 1000;

// Beast's reading of a head: the status line and every field as its callbacks give them.
class HeadReader final : public beast::http::basic_parser<false> {
public:
    std::uint16_t status = 0;
    std::string reason;
    Headers fields;

private:
    void on_request_impl(beast::http::verb, beast::string_view, beast::string_view, int, error_code& ec) override {
        ec = beast::http::error::bad_method;
    }
    void on_response_impl(int code, beast::string_view r, int, error_code&) override {
        status = static_cast<std::uint16_t>(code);
        reason.assign(r.data(), r.size());
    }
    void on_field_impl(beast::http::field, beast::string_view name, beast::string_view value, error_code&) override {
        fields.push_back({std::string(name), std::string(value)});
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}
    std::size_t on_body_impl(beast::string_view s, error_code&) override { return s.size(); }
    void on_chunk_header_impl(std::uint64_t, beast::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view s, error_code&) override { return s.size(); }
    void on_finish_impl(error_code&) override {}
};

// The head at the start of `bytes` as the connection cuts it: through its first CRLFCRLF, else
// through its first LFLF, else all of it with a blank line added.
std::string head_of(std::string_view bytes) {
    if (const auto crlf = bytes.find("\r\n\r\n"); crlf != std::string_view::npos)
        return std::string(bytes.substr(0, crlf + 4));
    if (const auto lf = bytes.find("\n\n"); lf != std::string_view::npos) return std::string(bytes.substr(0, lf + 2));
    return std::string(bytes) + "\r\n\r\n";
}

bool same(const std::optional<tavrel::engine::pool::PlainHead>& a, const Headers& a_rows,
          const std::optional<tavrel::engine::pool::PlainHead>& b, const Headers& b_rows) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return a->status == b->status && a->reason == b->reason && a->content_length == b->content_length &&
           a->keep_alive == b->keep_alive && a_rows == b_rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto head = head_of(std::string_view(reinterpret_cast<const char*>(data), size));
    if (head.size() > most_head_bytes) return 0;

    Headers rows;
    const auto plain = tavrel::engine::pool::read_plain_head(head, rows, most_fields);
    // Rows left by an earlier answer: some the same, some not, more or fewer than this head's.
    Headers reused{{"Content-Length", "2"}, {"Date", "Sat, 02 Jan 2027 00:00:00 GMT"}, {"X", ""}, {"Y", "y"}};
    const auto again = tavrel::engine::pool::read_plain_head(head, reused, most_fields);
    if (!same(plain, rows, again, reused)) std::abort();
    if (!plain) return 0;

    HeadReader beast_head;
    beast_head.header_limit(static_cast<std::uint32_t>(most_head_bytes));
    beast_head.body_limit(boost::none);
    error_code ec;
    const auto used = beast_head.put(boost::asio::buffer(head.data(), head.size()), ec);
    if (ec || !beast_head.is_header_done() || used != head.size()) std::abort();
    if (beast_head.status != plain->status || beast_head.reason != plain->reason) std::abort();
    if (beast_head.fields != rows) std::abort();
    if (beast_head.chunked() || !beast_head.content_length() || *beast_head.content_length() != plain->content_length)
        std::abort();
    if (beast_head.keep_alive() != plain->keep_alive || beast_head.upgrade()) std::abort();
    return 0;
}
