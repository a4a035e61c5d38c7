// The QUIC and HTTP/3 adapter: ngtcp2 (QUIC), its GnuTLS crypto helper and nghttp3 (HTTP/3),
// driven by an Asio UDP socket and one timer per connection. Everything the libraries touch
// lives in a `Session`, guarded by its mutex; the socket's and timer's handlers run on the
// session's strand, and the request side wakes on the session's notification channel.
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

#include "core/runtime/task_guard.hpp"
#include "engine/http/transport.hpp"
#include "engine/http/utf8.hpp"
#include "engine/http3/h3.hpp"
#include "engine/http3/messages.hpp"
#include "engine/http3/quic_library.hpp"

namespace tavrel::engine::http3 {

namespace {

// Every call into the libraries goes through their entry points, loaded with the first connection
// (quic_library.hpp); nothing below calls one before `connect_over` has seen them loaded.
const QuicLibrary& qlib() { return quic_library(); }

}  // namespace

// The adapter's inner workings, with names of their own so that the handles of h3.hpp can
// hold them.
namespace adapter {

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;
using http::EngineError;
using http::fail;
using http::Result;
using Clock = std::chrono::steady_clock;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

constexpr auto attempt_stagger = std::chrono::milliseconds(250);
constexpr std::uint64_t idle_timeout = 30ULL * NGTCP2_SECONDS;
constexpr std::uint64_t keep_alive = 10ULL * NGTCP2_SECONDS;
constexpr std::size_t max_udp_payload = 1452;
constexpr std::size_t receive_buffer = 65536;
constexpr std::uint64_t stream_window = 6 * 1024 * 1024;
constexpr std::uint64_t connection_window = 16 * 1024 * 1024;
constexpr std::uint64_t h3_no_error = NGHTTP3_H3_NO_ERROR;

// The GnuTLS priorities of a QUIC handshake: TLS 1.3 alone, without the middlebox compatibility
// mode QUIC forbids.
constexpr const char* quic_priorities =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:+AES-128-CCM";

ngtcp2_tstamp timestamp() {
    return static_cast<ngtcp2_tstamp>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

std::string endpoint_text(const udp::endpoint& ep) {
    if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
    return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// ---- the GnuTLS twin of the TLS configuration cache ----------------------------------------

using Credentials = std::shared_ptr<gnutls_certificate_credentials_st>;

struct CredentialsKey {
    std::string ca, cert, key;
    std::filesystem::file_time_type ca_time, cert_time, key_time;
    bool verify = true;
    auto operator<=>(const CredentialsKey&) const = default;
};

std::filesystem::file_time_type modified(const std::optional<std::string>& p) {
    if (!p) return {};
    std::error_code ec;
    auto t = std::filesystem::last_write_time(*p, ec);
    return ec ? std::filesystem::file_time_type{} : t;
}

std::string normal(const std::optional<std::string>& p) {
    return p ? std::filesystem::path(*p).lexically_normal().string() : std::string{};
}

Result<Credentials> build_credentials(const http::TlsOptions& o) {
    gnutls_certificate_credentials_t raw = nullptr;
    if (qlib().gnutls_certificate_allocate_credentials(&raw) != 0)
        return fail(ErrorKind::tls, "QUIC TLS setup failed: out of memory");
    Credentials cred(raw, qlib().gnutls_certificate_free_credentials);
    if (o.verify_tls) {
        qlib().gnutls_certificate_set_x509_system_trust(raw);
        if (o.ca_cert_path) {
            const int rv =
                qlib().gnutls_certificate_set_x509_trust_file(raw, o.ca_cert_path->c_str(), GNUTLS_X509_FMT_PEM);
            if (rv < 0)
                return fail(ErrorKind::tls, fmt::format("QUIC TLS setup failed: {}", qlib().gnutls_strerror(rv)));
        }
    }
    if (o.client_cert_path && o.client_key_path) {
        const int rv = qlib().gnutls_certificate_set_x509_key_file(raw, o.client_cert_path->c_str(),
                                                                   o.client_key_path->c_str(), GNUTLS_X509_FMT_PEM);
        if (rv < 0) return fail(ErrorKind::tls, fmt::format("QUIC TLS setup failed: {}", qlib().gnutls_strerror(rv)));
    }
    return cred;
}

// Same key as the OpenSSL cache (paths, their modification times, verification); one lock held
// across a build; emptied past 32 entries.
Result<Credentials> load_credentials(const http::TlsOptions& o) {
    static std::mutex mu;
    static std::map<CredentialsKey, Credentials> table;
    CredentialsKey key{normal(o.ca_cert_path),
                       normal(o.client_cert_path),
                       normal(o.client_key_path),
                       modified(o.ca_cert_path),
                       modified(o.client_cert_path),
                       modified(o.client_key_path),
                       o.verify_tls};
    std::lock_guard lock(mu);
    if (auto it = table.find(key); it != table.end()) return it->second;
    auto built = build_credentials(o);
    if (!built) return built;
    if (table.size() > 32) table.clear();
    table.emplace(std::move(key), *built);
    return built;
}

// ---- one QUIC connection with its HTTP/3 layer ----------------------------------------------

using Notify = asio::experimental::concurrent_channel<void(error_code)>;

struct Session : std::enable_shared_from_this<Session> {
    Session(asio::strand<asio::any_io_executor> s, std::shared_ptr<Notify> n)
        : strand(s), socket(s), timer(s), closed_event(s), notify(std::move(n)) {
        closed_event.expires_at(Clock::time_point::max());
    }
    ~Session() {
        if (h3) qlib().nghttp3_conn_del(h3);
        if (conn) qlib().ngtcp2_conn_del(conn);
        if (tls) qlib().gnutls_deinit(tls);
    }

    asio::strand<asio::any_io_executor> strand;
    udp::socket socket;
    asio::steady_timer timer;
    asio::steady_timer closed_event;  // expired once the connection is over
    std::shared_ptr<Notify> notify;
    std::mutex mu;

    std::string host;
    udp::endpoint remote;
    Credentials cred;
    ngtcp2_conn* conn = nullptr;
    nghttp3_conn* h3 = nullptr;
    gnutls_session_t tls = nullptr;
    ngtcp2_crypto_conn_ref ref{};
    ngtcp2_path_storage path{};
    std::array<std::uint8_t, receive_buffer> rbuf{};

    // Connection state.
    bool handshake_done = false;
    bool handshake_confirmed = false;
    bool closed = false;   // no more packets go out or come in
    bool stopped = false;  // the driver has let go
    bool stateless_reset = false;
    bool goaway = false;
    std::optional<HandshakeFailure> handshake_failure;
    std::optional<H3ConnectionError> connection_error;
    bool server_closed_no_error = false;  // the server closed the connection with H3_NO_ERROR

    // The request stream.
    std::int64_t stream_id = -1;
    http::SharedBytes body;
    bool body_given = false;
    http::RawResponseHead head;
    std::uint64_t head_bytes = 0;       // name + value + 32 of every field so far
    std::uint64_t head_wire_bytes = 0;  // the HEADERS frame's length as it arrived
    bool head_done = false;
    bool in_trailers = false;
    std::string received;  // body bytes not yet taken by the reader, in order
    bool stream_ended = false;
    std::optional<H3StreamError> stream_error;
    bool upload_sent = false;                   // the body and the end of the request went out
    std::optional<H3StreamError> upload_error;  // the server stopped the upload before that

    void wake() { notify->try_send(error_code{}); }

    void fail_connection(H3ConnectionError e) {
        if (!connection_error && !handshake_failure) {
            if (handshake_done) connection_error = std::move(e);
            else handshake_failure = HandshakeFailure{HandshakeFailureKind::other, 0, e.text};
        }
        close_now();
    }

    void close_now() {
        if (closed) return;
        closed = true;
        // Past its expiry: the driver's wait ends now, or at once should it start later.
        closed_event.expires_at(Clock::time_point::min());
    }

    // What the server's CONNECTION_CLOSE (or a stateless reset) means, during or after the handshake.
    void peer_closed() {
        ngtcp2_connection_close_error cc;
        qlib().ngtcp2_conn_get_connection_close_error(conn, &cc);
        std::string reason(reinterpret_cast<const char*>(cc.reason), cc.reasonlen);
        const bool app = cc.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
        // A TLS 1.3 server refuses a client certificate after this side's handshake is done, with
        // a TLS alert before it confirms the handshake: that is still a handshake failure.
        const bool tls_refusal = !app && !handshake_confirmed && cc.error_code >= 0x100 && cc.error_code <= 0x1ff;
        if (!handshake_done || tls_refusal) {
            HandshakeFailure f;
            if (stateless_reset) {
                f.kind = HandshakeFailureKind::stateless_reset;
            } else if (app) {
                f = {HandshakeFailureKind::server_application, cc.error_code,
                     reason.empty() ? h3_code_name(cc.error_code) : reason};
            } else {
                f = {HandshakeFailureKind::server_transport, cc.error_code, close_text(cc.error_code, reason)};
            }
            if (!handshake_failure) handshake_failure = std::move(f);
        } else if (stateless_reset) {
            if (!connection_error)
                connection_error =
                    H3ConnectionError{H3ConnectionErrorKind::transport, 0, "the server reset the connection"};
        } else if (app) {
            if (cc.error_code == h3_no_error) server_closed_no_error = true;
            else if (!connection_error)
                connection_error = H3ConnectionError{H3ConnectionErrorKind::server_closed, cc.error_code, reason};
        } else if (!connection_error) {
            connection_error = H3ConnectionError{
                H3ConnectionErrorKind::transport, cc.error_code,
                fmt::format("the server closed the connection: {}", close_text(cc.error_code, reason))};
        }
        close_now();
    }

    static std::string close_text(std::uint64_t code, const std::string& reason) {
        const char* alert = code >= 0x100 && code <= 0x1ff
                                ? qlib().gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(code & 0xff))
                                : nullptr;
        return quic_close_text(code, reason, alert ? alert : "");
    }

    // The packet's verdict from ngtcp2, sorted into our categories.
    void read_failed(int rv) {
        if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_CLOSING) {
            peer_closed();
            return;
        }
        if (!handshake_done && !handshake_failure) {
            if (rv == NGTCP2_ERR_RECV_VERSION_NEGOTIATION) {
                handshake_failure =
                    HandshakeFailure{HandshakeFailureKind::version_negotiation, 0, qlib().ngtcp2_strerror(rv)};
            } else if (rv == NGTCP2_ERR_CRYPTO) {
                const unsigned status = qlib().gnutls_session_get_verify_cert_status(tls);
                std::string text = status ? certificate_status_text(status) : std::string{};
                if (text.empty()) {
                    const auto alert = qlib().ngtcp2_conn_get_tls_alert(conn);
                    const char* name = qlib().gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert));
                    text = name ? fmt::format("TLS alert {}", name) : std::string(qlib().ngtcp2_strerror(rv));
                }
                handshake_failure = HandshakeFailure{HandshakeFailureKind::local_tls, 0, std::move(text)};
            } else {
                handshake_failure =
                    HandshakeFailure{HandshakeFailureKind::local_transport, 0, qlib().ngtcp2_strerror(rv)};
            }
        } else if (!connection_error && handshake_done) {
            connection_error = H3ConnectionError{H3ConnectionErrorKind::transport, 0, qlib().ngtcp2_strerror(rv)};
        }
        send_close(rv);
        close_now();
    }

    void send_close(int liberr) {
        if (!conn || qlib().ngtcp2_conn_is_in_closing_period(conn) || qlib().ngtcp2_conn_is_in_draining_period(conn))
            return;
        ngtcp2_connection_close_error cc;
        qlib().ngtcp2_connection_close_error_default(&cc);
        if (liberr == 0) qlib().ngtcp2_connection_close_error_set_application_error(&cc, h3_no_error, nullptr, 0);
        else if (liberr == NGTCP2_ERR_CRYPTO)
            qlib().ngtcp2_connection_close_error_set_transport_error_tls_alert(
                &cc, qlib().ngtcp2_conn_get_tls_alert(conn), nullptr, 0);
        else qlib().ngtcp2_connection_close_error_set_transport_error_liberr(&cc, liberr, nullptr, 0);
        std::array<std::uint8_t, max_udp_payload> out;
        ngtcp2_path_storage ps;
        qlib().ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info pi;
        const auto n =
            qlib().ngtcp2_conn_write_connection_close(conn, &ps.path, &pi, out.data(), out.size(), &cc, timestamp());
        if (n > 0) send(out.data(), static_cast<std::size_t>(n));
    }

    void send(const std::uint8_t* data, std::size_t n) {
        error_code ignored;  // a datagram lost to a full buffer is recovered like any lost packet
        socket.send(asio::buffer(data, n), 0, ignored);
    }

    void feed(std::size_t n) {
        ngtcp2_pkt_info pi{};
        const int rv = qlib().ngtcp2_conn_read_pkt(conn, &path.path, &pi, rbuf.data(), n, timestamp());
        if (rv != 0) read_failed(rv);
    }

    // The request's upload has gone out once the write that carries its end took all it was given.
    void note_upload_sent(std::int64_t sid, int fin, const std::array<nghttp3_vec, 16>& vec, nghttp3_ssize count,
                          ngtcp2_ssize written) {
        if (sid != stream_id || !fin || written < 0) return;
        std::size_t total = 0;
        for (nghttp3_ssize i = 0; i < count; ++i) total += vec[static_cast<std::size_t>(i)].len;
        if (static_cast<std::size_t>(written) == total) upload_sent = true;
    }

    // Writes everything ngtcp2 and nghttp3 have to send, at once: a write that stops at the send
    // quantum is followed straight away by the next.
    void flush() {
        if (closed || !conn) return;
        std::array<std::uint8_t, max_udp_payload> out;
        for (int guard = 0; guard < 4096; ++guard) {
            std::int64_t sid = -1;
            int fin = 0;
            std::array<nghttp3_vec, 16> vec{};
            nghttp3_ssize count = 0;
            if (h3 && qlib().ngtcp2_conn_get_max_data_left(conn) > 0) {
                count = qlib().nghttp3_conn_writev_stream(h3, &sid, &fin, vec.data(), vec.size());
                if (count < 0) {
                    fail_connection(
                        {H3ConnectionErrorKind::other, 0, qlib().nghttp3_strerror(static_cast<int>(count))});
                    return;
                }
            }
            ngtcp2_ssize written = -1;
            std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
            if (fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
            ngtcp2_pkt_info pi{};
            const auto n = qlib().ngtcp2_conn_writev_stream(conn, &path.path, &pi, out.data(), out.size(), &written,
                                                            flags, sid, reinterpret_cast<const ngtcp2_vec*>(vec.data()),
                                                            static_cast<std::size_t>(count), timestamp());
            if (n < 0) {
                if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
                    qlib().nghttp3_conn_block_stream(h3, sid);
                    continue;
                }
                if (n == NGTCP2_ERR_STREAM_SHUT_WR) {
                    qlib().nghttp3_conn_shutdown_stream_write(h3, sid);
                    continue;
                }
                if (n == NGTCP2_ERR_WRITE_MORE) {
                    note_upload_sent(sid, fin, vec, count, written);
                    if (qlib().nghttp3_conn_add_write_offset(h3, sid, static_cast<std::size_t>(written)) != 0) return;
                    continue;
                }
                read_failed(static_cast<int>(n));
                return;
            }
            note_upload_sent(sid, fin, vec, count, written);
            if (written >= 0 && h3) qlib().nghttp3_conn_add_write_offset(h3, sid, static_cast<std::size_t>(written));
            if (n == 0) break;
            send(out.data(), static_cast<std::size_t>(n));
            // Pacing stalls the first flight of this library version; it only starts once the
            // handshake is over.
            if (handshake_done) qlib().ngtcp2_conn_update_pkt_tx_time(conn, timestamp());
        }
    }

    void expired() {
        if (closed) return;
        const int rv = qlib().ngtcp2_conn_handle_expiry(conn, timestamp());
        if (rv == NGTCP2_ERR_IDLE_CLOSE || rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
            if (!handshake_done) {
                if (!handshake_failure) handshake_failure = HandshakeFailure{HandshakeFailureKind::idle_timeout, 0, {}};
            } else if (!connection_error) {
                connection_error = H3ConnectionError{H3ConnectionErrorKind::timed_out, 0, {}};
            }
            close_now();
        } else if (rv != 0) {
            read_failed(rv);
        }
    }

    // Re-arms the timer at ngtcp2's next expiry. Runs on the strand.
    void arm() {
        if (closed || !conn) return;
        const auto expiry = qlib().ngtcp2_conn_get_expiry(conn);
        const auto now = timestamp();
        const auto wait = expiry > now ? std::chrono::nanoseconds(expiry - now) : std::chrono::nanoseconds(0);
        timer.expires_after(std::min<std::chrono::nanoseconds>(wait, std::chrono::hours(1)));
        timer.async_wait([self = shared_from_this()](error_code ec) {
            if (ec) return;
            std::lock_guard lock(self->mu);
            if (self->stopped) return;
            self->expired();
            self->flush();
            self->arm();
            self->wake();
        });
    }

    void read() {
        socket.async_receive(asio::buffer(rbuf), [self = shared_from_this()](error_code ec, std::size_t n) {
            if (ec == asio::error::operation_aborted) return;
            {
                std::lock_guard lock(self->mu);
                if (self->stopped || self->closed) return;
                // A refused datagram (nothing listens on the port) changes nothing: the
                // handshake waits for its time-out as it would for a silent host.
                if (!ec) {
                    self->feed(n);
                    while (!self->closed) {
                        error_code more;
                        if (self->socket.available(more) == 0 || more) break;
                        const auto m = self->socket.receive(asio::buffer(self->rbuf), 0, more);
                        if (more) break;
                        self->feed(m);
                    }
                }
                self->flush();
                self->arm();
                self->wake();
            }
            self->read();
        });
    }

    // Ends the connection politely (a close with H3_NO_ERROR when it is still open) and lets go
    // of the socket. Runs on the strand.
    void stop() {
        std::lock_guard lock(mu);
        if (stopped) return;
        if (!closed) send_close(0);
        stopped = true;
        close_now();
        error_code ignored;
        timer.cancel();
        socket.close(ignored);
        wake();
    }

    // Kicks the strand to send what the request side queued.
    void kick() {
        asio::post(strand, [self = shared_from_this()] {
            std::lock_guard lock(self->mu);
            if (self->stopped) return;
            self->flush();
            self->arm();
        });
    }
};

// The connection's driver, started once the HTTP/3 layer is set up: the socket's and timer's
// handlers do the connection-level work while it waits; it waits until the connection is over
// (closed by the server, by its idle time-out, by a protocol error or by this side) or until its
// guard is released, and then lets go of the socket. It tells no one: the request side meets the
// connection's error in the session.
core::Task<void> h3_drive_connection(std::shared_ptr<Session> s) {
    co_await s->closed_event.async_wait(use_tuple);
    s->stop();
}

// Ends a session that its last owner let go of, on its strand: a close with H3_NO_ERROR when it is
// still open, and the socket closed.
void release_session(const std::shared_ptr<Session>& s) {
    if (!s) return;
    asio::post(s->strand, [s] { s->stop(); });
}

// Cancels the request stream of a session unless its response has ended.
void cancel_request_stream(const std::shared_ptr<Session>& s) {
    if (!s) return;
    asio::post(s->strand, [s] {
        std::lock_guard lock(s->mu);
        if (s->stopped || s->closed || !s->conn || s->stream_id < 0 || s->stream_ended) return;
        qlib().ngtcp2_conn_shutdown_stream(s->conn, s->stream_id, NGHTTP3_H3_REQUEST_CANCELLED);
        s->flush();
    });
}

// ---- ngtcp2 callbacks -----------------------------------------------------------------------

Session& of(void* user_data) { return *static_cast<Session*>(user_data); }

void random_bytes(std::uint8_t* dest, std::size_t len) { qlib().gnutls_rnd(GNUTLS_RND_NONCE, dest, len); }

void rand_cb(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

int new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void*) {
    qlib().gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen);
    cid->datalen = cidlen;
    qlib().gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN);
    return 0;
}

int handshake_completed(ngtcp2_conn*, void* user_data) {
    of(user_data).handshake_done = true;
    return 0;
}

int handshake_confirmed(ngtcp2_conn*, void* user_data) {
    of(user_data).handshake_confirmed = true;
    return 0;
}

// The length of the frame at the start of a stream (type and length are QUIC varints); 0 when
// the bytes do not hold both.
std::uint64_t first_frame_length(const std::uint8_t* data, std::size_t len) {
    auto varint = [&](std::size_t& at, std::uint64_t& out) {
        if (at >= len) return false;
        const std::size_t n = std::size_t{1} << (data[at] >> 6);
        if (at + n > len) return false;
        out = data[at] & 0x3f;
        for (std::size_t i = 1; i < n; ++i) out = (out << 8) | data[at + i];
        at += n;
        return true;
    };
    std::size_t at = 0;
    std::uint64_t type = 0, length = 0;
    if (!varint(at, type) || !varint(at, length)) return 0;
    return length;
}

int recv_stream_data(ngtcp2_conn* conn, std::uint32_t flags, std::int64_t stream_id, std::uint64_t offset,
                     const std::uint8_t* data, std::size_t datalen, void* user_data, void*) {
    auto& s = of(user_data);
    if (!s.h3) return 0;
    if (stream_id == s.stream_id && offset == 0) s.head_wire_bytes = first_frame_length(data, datalen);
    const auto used =
        qlib().nghttp3_conn_read_stream(s.h3, stream_id, data, datalen, (flags & NGTCP2_STREAM_DATA_FLAG_FIN) ? 1 : 0);
    if (used == NGHTTP3_ERR_QPACK_HEADER_TOO_LARGE && stream_id == s.stream_id && !s.stream_error) {
        // The layer refuses the head before handing over any of it: its size as it came.
        H3StreamError e;
        e.kind = H3StreamErrorKind::headers_too_large;
        e.size = std::max(s.head_wire_bytes, s.head_bytes);
        s.stream_error = e;
    }
    if (used < 0) {
        if (!s.connection_error)
            s.connection_error =
                H3ConnectionError{H3ConnectionErrorKind::other, 0, qlib().nghttp3_strerror(static_cast<int>(used))};
        return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    qlib().ngtcp2_conn_extend_max_stream_offset(conn, stream_id, static_cast<std::uint64_t>(used));
    qlib().ngtcp2_conn_extend_max_offset(conn, static_cast<std::uint64_t>(used));
    return 0;
}

int acked_stream_data_offset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t datalen,
                             void* user_data, void*) {
    auto& s = of(user_data);
    if (s.h3 && qlib().nghttp3_conn_add_ack_offset(s.h3, stream_id, datalen) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
}

int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream_id, std::uint64_t app_error_code,
                 void* user_data, void*) {
    auto& s = of(user_data);
    if (!(flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET)) app_error_code = h3_no_error;
    if (!s.h3) return 0;
    const int rv = qlib().nghttp3_conn_close_stream(s.h3, stream_id, app_error_code);
    if (rv != 0 && rv != NGHTTP3_ERR_STREAM_NOT_FOUND) return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
}

// The server reset a stream (RESET_STREAM): for the request stream, an error whatever its code.
int stream_reset(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, std::uint64_t code, void* user_data, void*) {
    auto& s = of(user_data);
    if (stream_id == s.stream_id && !s.stream_error) s.stream_error = stream_reset_error(code);
    if (s.h3 && qlib().nghttp3_conn_shutdown_stream_read(s.h3, stream_id) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
}

// The server wants no more of the request body: an upload that had not gone out whole failed.
int stream_stop_sending(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t code, void* user_data, void*) {
    auto& s = of(user_data);
    if (stream_id == s.stream_id && !s.upload_sent && !s.upload_error) s.upload_error = upload_stopped_error(code);
    if (s.h3 && qlib().nghttp3_conn_shutdown_stream_read(s.h3, stream_id) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
}

int extend_max_stream_data(ngtcp2_conn*, std::int64_t stream_id, std::uint64_t, void* user_data, void*) {
    auto& s = of(user_data);
    if (s.h3 && qlib().nghttp3_conn_unblock_stream(s.h3, stream_id) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
}

int recv_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* user_data) {
    of(user_data).stateless_reset = true;
    return 0;
}

ngtcp2_conn* conn_of(ngtcp2_crypto_conn_ref* ref) { return static_cast<Session*>(ref->user_data)->conn; }

// ---- nghttp3 callbacks ----------------------------------------------------------------------

int h3_acked(nghttp3_conn*, std::int64_t, std::uint64_t, void*, void*) { return 0; }

int h3_stream_close(nghttp3_conn*, std::int64_t stream_id, std::uint64_t code, void* user_data, void*) {
    auto& s = of(user_data);
    if (stream_id != s.stream_id) return 0;
    if (!s.stream_ended && !s.stream_error && code != h3_no_error && !s.connection_error)
        s.stream_error = stream_reset_error(code);
    s.stream_ended = true;
    return 0;
}

int h3_recv_data(nghttp3_conn*, std::int64_t stream_id, const std::uint8_t* data, std::size_t len, void* user_data,
                 void*) {
    auto& s = of(user_data);
    if (stream_id != s.stream_id) {
        qlib().ngtcp2_conn_extend_max_stream_offset(s.conn, stream_id, len);
        qlib().ngtcp2_conn_extend_max_offset(s.conn, len);
        return 0;
    }
    // The window opens again as the reader takes the chunk, so a slow reader holds back the
    // server instead of piling the body up here.
    s.received.append(reinterpret_cast<const char*>(data), len);
    return 0;
}

int h3_deferred_consume(nghttp3_conn*, std::int64_t stream_id, std::size_t consumed, void* user_data, void*) {
    auto& s = of(user_data);
    qlib().ngtcp2_conn_extend_max_stream_offset(s.conn, stream_id, consumed);
    qlib().ngtcp2_conn_extend_max_offset(s.conn, consumed);
    return 0;
}

int h3_begin_headers(nghttp3_conn*, std::int64_t, void*, void*) { return 0; }

int h3_recv_header(nghttp3_conn*, std::int64_t stream_id, std::int32_t, nghttp3_rcbuf* name, nghttp3_rcbuf* value,
                   std::uint8_t, void* user_data, void*) {
    auto& s = of(user_data);
    if (stream_id != s.stream_id || s.head_done) return 0;
    const auto n = qlib().nghttp3_rcbuf_get_buf(name);
    const auto v = qlib().nghttp3_rcbuf_get_buf(value);
    std::string_view nv(reinterpret_cast<const char*>(n.base), n.len), vv(reinterpret_cast<const char*>(v.base), v.len);
    s.head_bytes += n.len + v.len + 32;
    if (s.head_bytes > max_field_section_size) {
        H3StreamError e;
        e.kind = H3StreamErrorKind::headers_too_large;
        e.size = s.head_bytes;
        s.stream_error = e;
        return NGHTTP3_ERR_CALLBACK_FAILURE;
    }
    if (nv == ":status") {
        unsigned status = 0;
        for (char c : vv) status = status * 10 + static_cast<unsigned>(c - '0');
        s.head.status = static_cast<std::uint16_t>(status);
    } else if (!nv.starts_with(":")) {
        s.head.headers.push_back({std::string(nv), std::string(vv)});
    }
    return 0;
}

int h3_end_headers(nghttp3_conn*, std::int64_t stream_id, int, void* user_data, void*) {
    auto& s = of(user_data);
    if (stream_id != s.stream_id || s.head_done) return 0;
    if (s.head.status >= 100 && s.head.status < 200) {  // an interim answer: wait for the final one
        s.head = {};
        s.head_bytes = 0;
        return 0;
    }
    s.head.version = http::HttpVersion::http3;
    s.head_done = true;
    return 0;
}

// Trailers end the body: nothing more comes after them, and they are never read.
int h3_end_trailers(nghttp3_conn*, std::int64_t stream_id, int, void* user_data, void*) {
    auto& s = of(user_data);
    if (stream_id == s.stream_id) s.stream_ended = true;
    return 0;
}

int h3_end_stream(nghttp3_conn*, std::int64_t stream_id, void* user_data, void*) {
    auto& s = of(user_data);
    if (stream_id == s.stream_id) s.stream_ended = true;
    return 0;
}

// The HTTP/3 layer asks this side to reset the sending half of a stream.
int h3_reset_stream(nghttp3_conn*, std::int64_t stream_id, std::uint64_t code, void* user_data, void*) {
    auto& s = of(user_data);
    if (qlib().ngtcp2_conn_shutdown_stream_write(s.conn, stream_id, code) != 0) return NGHTTP3_ERR_CALLBACK_FAILURE;
    return 0;
}

int h3_stop_sending(nghttp3_conn*, std::int64_t stream_id, std::uint64_t code, void* user_data, void*) {
    auto& s = of(user_data);
    if (qlib().ngtcp2_conn_shutdown_stream_read(s.conn, stream_id, code) != 0) return NGHTTP3_ERR_CALLBACK_FAILURE;
    return 0;
}

int h3_shutdown(nghttp3_conn*, std::int64_t, void* user_data) {
    of(user_data).goaway = true;
    return 0;
}

nghttp3_ssize read_body(nghttp3_conn*, std::int64_t, nghttp3_vec* vec, std::size_t veccnt, std::uint32_t* pflags,
                        void* user_data, void*) {
    auto& s = of(user_data);
    *pflags |= NGHTTP3_DATA_FLAG_EOF;
    if (s.body_given || !s.body || s.body->empty() || veccnt == 0) return 0;
    s.body_given = true;
    vec[0].base = reinterpret_cast<std::uint8_t*>(const_cast<char*>(s.body->data()));
    vec[0].len = s.body->size();
    return 1;
}

// ---- setting up ------------------------------------------------------------------------------

// One QUIC attempt to `address`, started: a UDP socket bound to the unspecified address of its
// family, the TLS session, the ngtcp2 connection and its first flight. The handshake goes on in
// the session; `quic_connect_any` watches its outcome.
Result<std::shared_ptr<Session>> quic_connect_one(asio::any_io_executor ex, std::shared_ptr<Notify> notify,
                                                  const udp::endpoint& address, const std::string& host,
                                                  const Credentials& cred, bool verify) {
    auto s = std::make_shared<Session>(asio::make_strand(ex), std::move(notify));
    s->host = host;
    s->remote = address;
    s->cred = cred;
    error_code ec;
    s->socket.open(address.protocol(), ec);
    if (!ec) s->socket.bind(udp::endpoint(address.protocol(), 0), ec);
    if (!ec) s->socket.connect(address, ec);
    if (!ec) s->socket.non_blocking(true, ec);
    if (ec)
        return fail(ErrorKind::connect,
                    fmt::format("Could not open a UDP socket to reach {}: {}", endpoint_text(address), ec.message()));
    const auto local = s->socket.local_endpoint(ec);

    int rv = qlib().gnutls_init(&s->tls, GNUTLS_CLIENT | GNUTLS_ENABLE_EARLY_DATA | GNUTLS_NO_END_OF_EARLY_DATA);
    if (rv == 0) rv = qlib().gnutls_priority_set_direct(s->tls, quic_priorities, nullptr);
    if (rv == 0) rv = qlib().ngtcp2_crypto_gnutls_configure_client_session(s->tls) == 0 ? 0 : GNUTLS_E_INTERNAL_ERROR;
    if (rv == 0) rv = qlib().gnutls_credentials_set(s->tls, GNUTLS_CRD_CERTIFICATE, cred.get());
    if (rv != 0) return fail(ErrorKind::tls, fmt::format("QUIC TLS setup failed: {}", qlib().gnutls_strerror(rv)));
    s->ref.get_conn = conn_of;
    s->ref.user_data = s.get();
    qlib().gnutls_session_set_ptr(s->tls, &s->ref);
    const gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>("h3")), 2};
    qlib().gnutls_alpn_set_protocols(s->tls, &alpn, 1, GNUTLS_ALPN_MANDATORY);
    boost::system::error_code literal;
    asio::ip::make_address(host, literal);
    if (literal) {
        if (qlib().gnutls_server_name_set(s->tls, GNUTLS_NAME_DNS, host.data(), host.size()) != 0)
            return fail(ErrorKind::invalid_request, fmt::format("Invalid TLS server name '{}'", host));
    }
    // The library's examples verify nothing: the check is asked for here, name included.
    if (verify) qlib().gnutls_session_set_verify_cert(s->tls, host.c_str(), 0);

    qlib().ngtcp2_path_storage_init(&s->path, local.data(), local.size(), address.data(), address.size(), nullptr);
    ngtcp2_cid dcid, scid;
    dcid.datalen = NGTCP2_MAX_CIDLEN;
    scid.datalen = 17;
    random_bytes(dcid.data, dcid.datalen);
    random_bytes(scid.data, scid.datalen);

    ngtcp2_callbacks cb{};
    cb.client_initial = qlib().ngtcp2_crypto_client_initial_cb;
    cb.recv_crypto_data = qlib().ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = qlib().ngtcp2_crypto_encrypt_cb;
    cb.decrypt = qlib().ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = qlib().ngtcp2_crypto_hp_mask_cb;
    cb.recv_retry = qlib().ngtcp2_crypto_recv_retry_cb;
    cb.update_key = qlib().ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = qlib().ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = qlib().ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = qlib().ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = qlib().ngtcp2_crypto_version_negotiation_cb;
    cb.rand = rand_cb;
    cb.get_new_connection_id = new_connection_id;
    cb.handshake_completed = handshake_completed;
    cb.handshake_confirmed = handshake_confirmed;
    cb.recv_stream_data = recv_stream_data;
    cb.acked_stream_data_offset = acked_stream_data_offset;
    cb.stream_close = stream_close;
    cb.stream_reset = stream_reset;
    cb.stream_stop_sending = stream_stop_sending;
    cb.extend_max_stream_data = extend_max_stream_data;
    cb.recv_stateless_reset = recv_stateless_reset;

    ngtcp2_settings settings;
    qlib().ngtcp2_settings_default(&settings);
    settings.initial_ts = timestamp();
    settings.max_window = connection_window;
    settings.max_stream_window = stream_window;
    // The transport gives up on an unanswered handshake with its idle time-out, not its own 10 s.
    settings.handshake_timeout = idle_timeout;
    ngtcp2_transport_params params;
    qlib().ngtcp2_transport_params_default(&params);
    params.initial_max_streams_uni = 3;
    params.initial_max_stream_data_bidi_local = stream_window;
    params.initial_max_stream_data_uni = stream_window;
    params.initial_max_data = connection_window;
    params.max_idle_timeout = idle_timeout;

    rv = qlib().ngtcp2_conn_client_new(&s->conn, &dcid, &scid, &s->path.path, NGTCP2_PROTO_VER_V1, &cb, &settings,
                                       &params, nullptr, s.get());
    if (rv != 0)
        return fail(ErrorKind::connect, fmt::format("Could not start a QUIC connection to {}: {}",
                                                    endpoint_text(address), qlib().ngtcp2_strerror(rv)));
    qlib().ngtcp2_conn_set_tls_native_handle(s->conn, s->tls);
    qlib().ngtcp2_conn_set_keep_alive_timeout(s->conn, keep_alive);
    asio::post(s->strand, [s] {
        std::lock_guard lock(s->mu);
        s->flush();
        s->arm();
        s->read();
    });
    return s;
}

// The HTTP/3 layer over an established connection: its control and QPACK streams.
Result<void> setup_h3(Session& s) {
    nghttp3_callbacks cb{};
    cb.acked_stream_data = h3_acked;
    cb.stream_close = h3_stream_close;
    cb.recv_data = h3_recv_data;
    cb.deferred_consume = h3_deferred_consume;
    cb.begin_headers = h3_begin_headers;
    cb.recv_header = h3_recv_header;
    cb.end_headers = h3_end_headers;
    cb.end_trailers = h3_end_trailers;
    cb.end_stream = h3_end_stream;
    cb.reset_stream = h3_reset_stream;
    cb.stop_sending = h3_stop_sending;
    cb.shutdown = h3_shutdown;
    nghttp3_settings settings;
    qlib().nghttp3_settings_default(&settings);
    settings.max_field_section_size = max_field_section_size;
    int rv = qlib().nghttp3_conn_client_new(&s.h3, &cb, &settings, qlib().nghttp3_mem_default(), &s);
    std::int64_t ctrl = -1, enc = -1, dec = -1;
    if (rv == 0)
        rv = qlib().ngtcp2_conn_open_uni_stream(s.conn, &ctrl, nullptr) == 0 ? 0 : NGHTTP3_ERR_CALLBACK_FAILURE;
    if (rv == 0) rv = qlib().nghttp3_conn_bind_control_stream(s.h3, ctrl);
    if (rv == 0) rv = qlib().ngtcp2_conn_open_uni_stream(s.conn, &enc, nullptr) == 0 ? 0 : NGHTTP3_ERR_CALLBACK_FAILURE;
    if (rv == 0) rv = qlib().ngtcp2_conn_open_uni_stream(s.conn, &dec, nullptr) == 0 ? 0 : NGHTTP3_ERR_CALLBACK_FAILURE;
    if (rv == 0) rv = qlib().nghttp3_conn_bind_qpack_streams(s.h3, enc, dec);
    if (rv != 0)
        return std::unexpected(
            describe_h3_connection_error({H3ConnectionErrorKind::other, 0, qlib().nghttp3_strerror(rv)}));
    return {};
}

// The two-byte code of the suite the handshake agreed, found by the name GnuTLS gives it.
std::optional<std::uint16_t> negotiated_suite(gnutls_session_t tls) {
    const char* name = qlib().gnutls_ciphersuite_get(tls);
    if (!name) return std::nullopt;
    unsigned char id[2];
    for (std::size_t i = 0;; ++i) {
        const char* each = qlib().gnutls_cipher_suite_info(i, id, nullptr, nullptr, nullptr, nullptr);
        if (!each) return std::nullopt;
        if (std::string_view(each) == name) return static_cast<std::uint16_t>((id[0] << 8) | id[1]);
    }
}

// The TLS facts of an established connection; `suite` is the code of the agreed cipher suite.
http::TlsFacts h3_tls_facts(Session& s, std::optional<std::uint16_t> suite) {
    http::TlsFacts f;
    f.version = "TLS 1.3";
    if (suite) f.cipher = h3_cipher_name(*suite);
    gnutls_datum_t proto{};
    if (qlib().gnutls_alpn_get_selected_protocol(s.tls, &proto) == 0 && proto.size > 0)
        f.alpn = http::utf8::lossy(std::string_view(reinterpret_cast<const char*>(proto.data), proto.size));
    unsigned count = 0;
    const gnutls_datum_t* chain = qlib().gnutls_certificate_get_peers(s.tls, &count);
    if (chain && count > 0)
        f.certificate =
            http::peer_certificate_facts(std::string_view(reinterpret_cast<const char*>(chain[0].data), chain[0].size));
    return f;
}

core::Task<Result<std::vector<udp::endpoint>>> resolve(std::string host, std::uint16_t port,
                                                       std::chrono::milliseconds timeout) {
    error_code ec;
    const auto addr = asio::ip::make_address(host, ec);
    if (!ec) co_return std::vector<udp::endpoint>{udp::endpoint(addr, port)};
    // The TCP road's resolver gives the same answers and wording; the addresses serve for UDP.
    auto found = co_await http::resolve_address_texts(host, port, timeout);
    if (!found) co_return std::unexpected(found.error());
    std::vector<udp::endpoint> out;
    for (const auto& [a, p] : *found) out.emplace_back(asio::ip::make_address(a), p);
    co_return out;
}

// A budget never below 1 ms.
std::chrono::nanoseconds at_least_1ms(std::chrono::nanoseconds d) {
    return d < std::chrono::milliseconds(1) ? std::chrono::nanoseconds(std::chrono::milliseconds(1)) : d;
}

}  // namespace adapter

using namespace adapter;

// ---- the handles of a connection ------------------------------------------------------------

struct QuicConnection {
    explicit QuicConnection(std::shared_ptr<Session> s) : session(std::move(s)) {}
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;
    ~QuicConnection() { release_session(session); }
    std::shared_ptr<Session> session;
};

struct H3Sender {
    explicit H3Sender(std::shared_ptr<Session> s) : session(std::move(s)) {}
    H3Sender(const H3Sender&) = delete;
    H3Sender& operator=(const H3Sender&) = delete;
    ~H3Sender() { release_session(session); }
    std::shared_ptr<Session> session;
};

struct H3Stream {
    explicit H3Stream(std::shared_ptr<Session> s) : session(std::move(s)) {}
    H3Stream(const H3Stream&) = delete;
    H3Stream& operator=(const H3Stream&) = delete;
    ~H3Stream() { cancel_request_stream(session); }
    std::shared_ptr<Session> session;
};

H3Body::~H3Body() {
    stream.reset();
    sender.reset();
    quic.reset();
    driver.release();
}

namespace adapter {

// How far an attempt has come.
enum class Handshake : std::uint8_t { running, done, failed };

Handshake handshake_outcome(Session& s, HandshakeFailure& failure) {
    std::lock_guard lock(s.mu);
    if (s.handshake_done && !s.closed) return Handshake::done;
    if (s.handshake_failure || s.closed) {
        failure = s.handshake_failure.value_or(HandshakeFailure{});
        return Handshake::failed;
    }
    return Handshake::running;
}

struct Attempt {
    std::shared_ptr<QuicConnection> quic;  // dropping it closes the attempt's connection
    udp::endpoint address;
};

struct ConnectedQuic {
    std::shared_ptr<QuicConnection> quic;
    udp::endpoint address;
    std::optional<std::uint16_t> suite;  // the agreed cipher suite, as the TLS layer names it
};

// The state of a race of attempts within one task.
struct AttemptRace {
    AttemptRace(asio::any_io_executor e, std::vector<udp::endpoint> list, const std::string& h, const Credentials& c,
                bool v)
        : ex(e),
          notify(std::make_shared<Notify>(e, 1)),
          addresses(std::move(list)),
          host(h),
          cred(c),
          verify(v),
          deadline_timer(e),
          stagger_timer(e) {}

    asio::any_io_executor ex;
    std::shared_ptr<Notify> notify;
    std::vector<udp::endpoint> addresses;
    const std::string& host;
    const Credentials& cred;
    bool verify;
    std::vector<Attempt> running;
    std::size_t next = 0;
    std::optional<EngineError> kept;
    Clock::time_point stagger_at = Clock::now();
    asio::steady_timer deadline_timer, stagger_timer;

    bool untried() const { return next < addresses.size(); }

    void wake_at(asio::steady_timer& timer, Clock::time_point at) {
        timer.expires_at(at);
        timer.async_wait([n = notify](error_code ec) {
            if (!ec) n->try_send(error_code{});
        });
    }

    // Starts the next address; an attempt that fails at once counts as failed.
    void start_next() {
        const auto& a = addresses[next++];
        auto s = quic_connect_one(ex, notify, a, host, cred, verify);
        if (!s) {
            kept = pick_connect_error(kept, s.error());
            return;
        }
        running.push_back(Attempt{std::make_shared<QuicConnection>(std::move(*s)), a});
        stagger_at = Clock::now() + attempt_stagger;
        if (untried()) wake_at(stagger_timer, stagger_at);
    }
};

// The staggered attempts over `addresses`, within the caller's task: the first at once, the next
// 250 ms after the last one started or as soon as one fails; the first handshake that completes
// wins and the others are dropped; one deadline for them all. Of the failures, the most telling
// is reported, at once when the last address has failed.
core::Task<Result<ConnectedQuic>> quic_connect_any(std::vector<udp::endpoint> addresses, const std::string& host,
                                                   std::uint16_t port, std::chrono::milliseconds timeout,
                                                   const Credentials& cred, bool verify, Clock::time_point deadline) {
    auto ex = co_await asio::this_coro::executor;
    AttemptRace race(ex, std::move(addresses), host, cred, verify);
    race.wake_at(race.deadline_timer, deadline);
    if (race.untried()) race.start_next();
    for (;;) {
        // The attempts' outcomes first, then the deadline, then the stagger.
        bool failed = false;
        for (std::size_t i = 0; i < race.running.size();) {
            HandshakeFailure failure;
            auto& attempt = race.running[i];
            const auto outcome = handshake_outcome(*attempt.quic->session, failure);
            if (outcome == Handshake::done) {
                ConnectedQuic won{std::move(attempt.quic), attempt.address, std::nullopt};
                {
                    std::lock_guard lock(won.quic->session->mu);
                    won.suite = negotiated_suite(won.quic->session->tls);
                }
                co_return won;
            }
            if (outcome == Handshake::failed) {
                race.kept = pick_connect_error(
                    race.kept, describe_quic_connect_error(failure, host, port, endpoint_text(attempt.address)));
                race.running.erase(race.running.begin() + static_cast<std::ptrdiff_t>(i));
                failed = true;
                continue;
            }
            ++i;
        }
        if (race.running.empty() && !race.untried())
            co_return std::unexpected(race.kept.value_or(quic_handshake_timeout_error(host, port, timeout)));
        if (failed || race.running.empty()) {  // a failed attempt starts the next address at once
            if (race.untried()) race.start_next();
            continue;
        }
        if (Clock::now() >= deadline)
            co_return std::unexpected(pick_connect_error(race.kept, quic_handshake_timeout_error(host, port, timeout)));
        if (race.untried() && Clock::now() >= race.stagger_at) {
            race.start_next();
            continue;
        }
        co_await race.notify->async_receive(use_tuple);
    }
}

// One field of the request head; the texts outlive the submission.
void add_field(std::vector<nghttp3_nv>& nva, std::string_view n, std::string_view v) {
    nva.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(n.data())),
                   reinterpret_cast<std::uint8_t*>(const_cast<char*>(v.data())), n.size(), v.size(),
                   NGHTTP3_NV_FLAG_NONE});
}

// A handshake that the server refused after this side's part of it was done (a client
// certificate refused, say).
std::optional<EngineError> late_handshake_error(Session& s) {
    if (!s.handshake_failure) return std::nullopt;
    return describe_quic_connect_error(*s.handshake_failure, s.host, s.remote.port(), endpoint_text(s.remote));
}

H3RequestState request_state(const Session& s) {
    return {s.stream_error, s.connection_error, s.closed, s.server_closed_no_error, s.stream_ended, s.upload_error};
}

// The session's request-stream state as the error the request meets while it waits for the
// response head, if any. An upload the server stopped before it went out whole is that error
// (what followed, a reset say, is not); a server that answers anyway is answered.
std::optional<EngineError> head_wait_error(Session& s) {
    if (auto e = late_handshake_error(s)) return e;
    return http3::head_wait_error(request_state(s));
}

}  // namespace adapter

std::string certificate_status_text(unsigned status) {
    struct Row {
        unsigned bit;
        std::string_view text;
    };
    // Most telling first: a name mismatch on a trusted certificate, then trust, then dates.
    static constexpr Row rows[] = {
        {GNUTLS_CERT_SIGNER_NOT_FOUND, "invalid peer certificate: UnknownIssuer"},
        {GNUTLS_CERT_SIGNER_NOT_CA, "invalid peer certificate: UnknownIssuer"},
        {GNUTLS_CERT_UNEXPECTED_OWNER, "invalid peer certificate: NotValidForName"},
        {GNUTLS_CERT_EXPIRED, "invalid peer certificate: Expired"},
        {GNUTLS_CERT_NOT_ACTIVATED, "invalid peer certificate: NotValidYet"},
        {GNUTLS_CERT_REVOKED, "invalid peer certificate: Revoked"},
        {GNUTLS_CERT_PURPOSE_MISMATCH, "invalid peer certificate: InvalidPurpose"},
        {GNUTLS_CERT_SIGNATURE_FAILURE, "invalid peer certificate: BadSignature"},
    };
    if (status == 0) return {};
    for (const auto& r : rows)
        if (status & r.bit) return std::string(r.text);
    gnutls_datum_t out{};
    std::string text = "invalid peer certificate: Other";
    if (qlib().gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
        text = fmt::format("invalid peer certificate: Other({})",
                           std::string_view(reinterpret_cast<char*>(out.data), out.size));
        qlib().gnutls_free(out.data);
    }
    return text;
}

namespace {

// `h3_connect`, over `given` addresses instead of the resolver's where there are some.
core::Task<Result<H3Connection>> connect_over(std::optional<std::vector<udp::endpoint>> given,
                                              std::chrono::milliseconds timeout, std::string host, std::uint16_t port,
                                              http::TlsOptions tls, http::TlsConfigCache& cache) {
    // The certificate files are read and checked as for the other versions, with their wording.
    if (auto ok = http::check_tls_config(cache, tls, http::AlpnChoice::http3); !ok)
        co_return std::unexpected(ok.error());
    if (const auto& libraries = qlib(); !libraries.loaded)
        co_return fail(ErrorKind::connect, fmt::format("HTTP/3 is not available here: {}", libraries.why));
    auto cred = load_credentials(tls);
    if (!cred) co_return std::unexpected(cred.error());

    const auto start = Clock::now();
    Result<std::vector<udp::endpoint>> addresses = std::move(given).value_or(std::vector<udp::endpoint>{});
    if (addresses->empty()) {
        auto found = co_await resolve(host, port, timeout);
        addresses = std::move(found);
    }
    if (!addresses) co_return std::unexpected(addresses.error());
    H3Connection out;
    out.dns = std::max<std::chrono::nanoseconds>(Clock::now() - start, std::chrono::nanoseconds::zero());

    const auto connect_start = Clock::now();
    const auto deadline = connect_start + at_least_1ms(timeout - out.dns);
    auto won = co_await quic_connect_any(std::move(*addresses), host, port, timeout, *cred, tls.verify_tls, deadline);
    if (!won) co_return std::unexpected(won.error());
    out.connect = Clock::now() - connect_start;
    auto session = won->quic->session;

    {
        std::lock_guard lock(session->mu);
        out.tls = h3_tls_facts(*session, won->suite);
        out.remote_addr = session->remote;
        // The HTTP/3 set-up gets what is left of the connect time-out, at least 1 ms.
        const auto budget = at_least_1ms(timeout - (Clock::now() - start));
        const auto setup_start = Clock::now();
        if (auto ok = setup_h3(*session); !ok) co_return std::unexpected(ok.error());
        if (auto late = h3_setup_timeout(host, port, timeout, budget, Clock::now() - setup_start))
            co_return std::unexpected(std::move(*late));
    }
    session->kick();  // the control and QPACK streams go out

    out.sender = std::make_shared<H3Sender>(session);
    out.driver = core::TaskGuard::start(session->strand, h3_drive_connection(session));
    out.quic = std::move(won->quic);
    co_return out;
}

}  // namespace

core::Task<Result<H3Connection>> h3_connect(std::chrono::milliseconds timeout, std::string host, std::uint16_t port,
                                            http::TlsOptions tls, http::TlsConfigCache& cache) {
    return connect_over(std::nullopt, timeout, std::move(host), port, std::move(tls), cache);
}

core::Task<Result<H3Connection>> h3_connect_to(std::vector<udp::endpoint> addresses, std::chrono::milliseconds timeout,
                                               std::string host, std::uint16_t port, http::TlsOptions tls,
                                               http::TlsConfigCache& cache) {
    return connect_over(std::move(addresses), timeout, std::move(host), port, std::move(tls), cache);
}

core::Task<Result<H3Exchange>> h3_exchange(H3Connection connection, H3RequestHead request, http::SharedBytes body) {
    const auto s = connection.quic->session;
    {
        std::lock_guard lock(s->mu);
        if (auto e = late_handshake_error(*s)) co_return std::unexpected(std::move(*e));
        if (s->closed) {
            co_return std::unexpected(closed_before_open_error(request_state(*s)));
        }
        std::int64_t sid = -1;
        if (qlib().ngtcp2_conn_open_bidi_stream(s->conn, &sid, nullptr) != 0)
            co_return std::unexpected(describe_h3_error(stream_other_error("no request stream is free")));
        s->stream_id = sid;
        s->body = body;
        std::vector<std::string> names;
        names.reserve(request.headers.size());
        for (const auto& h : request.headers) names.push_back(http::ascii_lower(h.name));
        std::vector<nghttp3_nv> nva;
        add_field(nva, ":method", request.method);
        add_field(nva, ":scheme", "https");
        add_field(nva, ":authority", request.authority);
        add_field(nva, ":path", request.path);
        for (std::size_t i = 0; i < names.size(); ++i) add_field(nva, names[i], request.headers[i].value);
        // The body goes whole as one DATA frame, then the end of the request; an empty body sends
        // the head with the end and no DATA frame.
        nghttp3_data_reader reader{read_body};
        const bool has_body = body && !body->empty();
        const int rv = qlib().nghttp3_conn_submit_request(s->h3, sid, nva.data(), nva.size(),
                                                          has_body ? &reader : nullptr, nullptr);
        if (rv != 0) {
            auto e = stream_other_error(qlib().nghttp3_strerror(rv));
            if (rv == NGHTTP3_ERR_CONN_CLOSING || s->goaway) e.kind = H3StreamErrorKind::refused_goaway;
            co_return std::unexpected(describe_h3_error(e));
        }
    }
    auto stream = std::make_shared<H3Stream>(s);
    s->kick();

    // Wait for the response head. An upload cut short by a server that answers anyway counts
    // for nothing once the head is here.
    for (;;) {
        {
            std::lock_guard lock(s->mu);
            if (s->head_done) break;
            if (auto e = head_wait_error(*s)) co_return std::unexpected(std::move(*e));
        }
        co_await s->notify->async_receive(use_tuple);
    }
    H3Exchange out;
    {
        std::lock_guard lock(s->mu);
        out.head = std::move(s->head);
    }
    out.body.stream = std::move(stream);
    out.body.sender = std::move(connection.sender);
    out.body.quic = std::move(connection.quic);
    out.body.driver = std::move(connection.driver);
    out.body.finished = false;
    co_return out;
}

core::Task<Result<std::optional<std::string>>> h3_next_chunk(H3Body& body) {
    if (body.finished || !body.quic) co_return std::optional<std::string>{};
    const auto s = body.quic->session;
    for (;;) {
        {
            std::lock_guard lock(s->mu);
            if (!s->received.empty()) {
                // Everything that arrived since the last call, as one chunk.
                std::string chunk;
                chunk.swap(s->received);
                if (!s->closed) {
                    qlib().ngtcp2_conn_extend_max_stream_offset(s->conn, s->stream_id, chunk.size());
                    qlib().ngtcp2_conn_extend_max_offset(s->conn, chunk.size());
                    s->kick();  // tell the server the window grew
                }
                co_return std::optional<std::string>(std::move(chunk));
            }
            if (s->stream_error) {
                body.finished = true;
                co_return std::unexpected(describe_h3_error(*s->stream_error));
            }
            if (s->stream_ended) {  // the end of the data, or trailers (never read)
                body.finished = true;
                co_return std::optional<std::string>{};
            }
            if (s->connection_error) {
                body.finished = true;
                co_return std::unexpected(describe_h3_error(stream_connection_error(*s->connection_error)));
            }
            if (s->closed) {  // closed with H3_NO_ERROR by either side: the body ends here
                body.finished = true;
                co_return std::optional<std::string>{};
            }
        }
        co_await s->notify->async_receive(use_tuple);
    }
}

}  // namespace tavrel::engine::http3
