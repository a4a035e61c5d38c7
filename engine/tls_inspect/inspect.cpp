#include "engine/tls_inspect/inspect.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <fmt/format.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <atomic>
#include <cctype>
#include <ctime>
#include <mutex>

#include "core/text/trim.hpp"
#include "engine/http/tls_openssl.hpp"
#include "engine/http/transport_stream.hpp"
#include "engine/tls_inspect/cert_openssl.hpp"
#include "engine/net/target.hpp"

namespace tavrel::engine::tls_inspect {

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using http::Clock;
using http::error_code;
using http::tcp;
using http::use_tuple;
namespace asio = boost::asio;
using TlsStream = asio::ssl::stream<tcp::socket>;

constexpr std::size_t max_recorded_intermediates = 16;
constexpr auto min_probe_time = std::chrono::milliseconds(50);

struct Suite {
    std::string_view name;     // the standard name the rows show
    std::string_view openssl;  // OpenSSL's name of the suite
    bool tls13;
};
constexpr std::array<Suite, 9> kSuites{{
    {"TLS13_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", true},
    {"TLS13_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", true},
    {"TLS13_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256", true},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384", false},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", false},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305", false},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384", false},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256", false},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305", false},
}};
constexpr std::string_view kGroups = "X25519:P-256:P-384";

std::string joined_suites(bool tls13) {
    std::string out;
    for (const auto& s : kSuites) {
        if (s.tls13 != tls13) continue;
        if (!out.empty()) out += ':';
        out += s.openssl;
    }
    return out;
}

// What the main handshake's verifier saw: the chain as sent and the real verification's verdict.
struct InspectionRecord {
    std::vector<std::string> chain;  // DER, end-entity first
    int verify_error = X509_V_OK;
};

// The verifier of every configuration here. With `verify` (the main handshake) it runs the real
// chain verification against the trust store and records the outcome; the handshake goes on
// either way, so an untrusted server can still be inspected. Probes record nothing.
struct Recorder {
    std::mutex mu;
    std::optional<InspectionRecord> record;
};

std::string der_of(X509* x) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    std::string out;
    if (n > 0) out.assign(reinterpret_cast<char*>(der), n);
    OPENSSL_free(der);
    return out;
}

int verify_and_record(X509_STORE_CTX* sctx, void* arg) {
    auto* recorder = static_cast<Recorder*>(arg);
    if (!recorder) return 1;
    InspectionRecord r;
    if (X509* leaf = X509_STORE_CTX_get0_cert(sctx)) r.chain.push_back(der_of(leaf));
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(sctx)) {
        // The stack holds the end-entity first, then the rest as sent.
        for (int i = 1; i < sk_X509_num(sent) && r.chain.size() <= max_recorded_intermediates; ++i)
            r.chain.push_back(der_of(sk_X509_value(sent, i)));
    }
    if (X509_verify_cert(sctx) <= 0) {
        r.verify_error = X509_STORE_CTX_get_error(sctx);
        if (r.verify_error == X509_V_OK) r.verify_error = X509_V_ERR_UNSPECIFIED;
    }
    ERR_clear_error();
    std::lock_guard lock(recorder->mu);
    recorder->record = std::move(r);
    return 1;
}

struct ConfigRequest {
    int min_version = TLS1_2_VERSION;
    int max_version = TLS1_3_VERSION;
    std::string tls13_suites = joined_suites(true);
    std::string tls12_suites = joined_suites(false);
    bool alpn = true;
    Recorder* recorder = nullptr;  // the main handshake's
    X509_STORE* trust = nullptr;   // the real verification's roots, with the recorder
};

using TrustStore = std::shared_ptr<X509_STORE>;

// The roots the real verification trusts: the system's, and the certificates of `ca_cert_path`
// in addition when it is given.
http::Result<TrustStore> load_inspection_trust(const std::optional<std::string>& ca_cert_path) {
    const auto failed = [] {
        return http::fail(http::ErrorKind::tls, fmt::format("Could not load trusted certificates: {}",
                                                            detail::openssl_error_text("unknown error")));
    };
    std::vector<std::string> extra;
    if (ca_cert_path) {
        auto roots = http::read_pem_certificates(*ca_cert_path, "CA certificate");
        if (!roots) return std::unexpected(roots.error());
        extra = std::move(*roots);
    }
    ERR_clear_error();
    TrustStore store(X509_STORE_new(), X509_STORE_free);
    if (!store || X509_STORE_set_default_paths(store.get()) != 1) return failed();
    for (const auto& der : extra) {
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        const bool added = x && X509_STORE_add_cert(store.get(), x) == 1;
        X509_free(x);
        if (!added) return failed();
    }
    ERR_clear_error();
    return store;
}

http::Result<std::shared_ptr<asio::ssl::context>> build_inspection_tls_config(const ConfigRequest& req) {
    const auto setup_failed = [] {
        return http::fail(http::ErrorKind::tls,
                          fmt::format("TLS setup failed: {}", detail::openssl_error_text("unknown error")));
    };
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return setup_failed();
    auto wrapper = std::make_shared<asio::ssl::context>(ctx);  // owns ctx from here
    if (!SSL_CTX_set_min_proto_version(ctx, req.min_version) || !SSL_CTX_set_max_proto_version(ctx, req.max_version))
        return setup_failed();
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    if (!SSL_CTX_set_ciphersuites(ctx, req.tls13_suites.c_str())) return setup_failed();
    const std::string& tls12 = req.tls12_suites;
    if (!tls12.empty() && !SSL_CTX_set_cipher_list(ctx, tls12.c_str())) return setup_failed();
    if (!SSL_CTX_set1_groups_list(ctx, std::string(kGroups).c_str())) return setup_failed();
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, &verify_and_record, req.recorder);
    if (req.alpn) {
        static constexpr unsigned char kAlpn[] = "\x02h2\x08http/1.1";
        if (SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn - 1) != 0) return setup_failed();
    }
    if (req.recorder) {
        SSL_CTX_set_tlsext_status_type(ctx, TLSEXT_STATUSTYPE_ocsp);
        if (req.trust) SSL_CTX_set1_cert_store(ctx, req.trust);
    }
    ERR_clear_error();
    return wrapper;
}

bool is_ip_literal(const std::string& name) {
    error_code ec;
    (void)asio::ip::make_address(name, ec);
    return !ec;
}

// SNI and, for the main handshake, the name the real verification checks.
void set_server_name(SSL* ssl, const std::string& name, bool verify_name) {
    const bool ip = is_ip_literal(name);
    if (!ip) SSL_set_tlsext_host_name(ssl, name.c_str());
    if (!verify_name) return;
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    if (ip) X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    else X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
}

// The handshake under a deadline; `timed_out` when the deadline passed first.
struct HandshakeEnd {
    error_code ec;
    bool timed_out = false;
};

core::Task<HandshakeEnd> timed_handshake(TlsStream& tls, Clock::time_point deadline) {
    const auto ex = co_await asio::this_coro::executor;
    http::Watchdog watchdog(ex, tls.next_layer(), deadline);
    ERR_clear_error();
    auto [ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_tuple);
    const bool fired = watchdog.finish();
    co_return HandshakeEnd{ec, fired};
}

unsigned long ssl_error_of(const error_code& ec) {
    return ec.category() == asio::error::get_ssl_category() ? static_cast<unsigned long>(ec.value()) : 0;
}

bool closed_by_peer(const error_code& ec) {
    if (ec == asio::ssl::error::stream_truncated || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == asio::error::connection_aborted || ec == asio::error::broken_pipe)
        return true;
    const auto err = ssl_error_of(ec);
    return err && ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

std::string library_text(unsigned long err, const error_code& ec) {
    const char* r = ERR_reason_error_string(err);
    return r ? std::string(r) : ec.message();
}

// A received alert, as its reason code carries it.
std::optional<int> received_alert(unsigned long err) {
    const int reason = ERR_GET_REASON(err);
    if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) return reason - SSL_AD_REASON_OFFSET;
    return std::nullopt;
}

// "HandshakeFailure" from OpenSSL's "sslv3 alert handshake failure".
std::string alert_name(unsigned long err, int alert) {
    std::string_view text = ERR_reason_error_string(err) ? ERR_reason_error_string(err) : "";
    const auto at = text.find("alert ");
    if (at == std::string_view::npos) return fmt::format("alert {}", alert);
    text.remove_prefix(at + 6);
    std::string out;
    bool upper = true;
    for (char c : text) {
        if (c == ' ' || c == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

constexpr std::string_view legacy_or_certificate_hint =
    " The server may only support TLS 1.0/1.1 (not testable here) or need a client certificate.";

http::EngineError describe_handshake_failure(const error_code& ec, std::string_view host, std::uint16_t port) {
    if (closed_by_peer(ec))
        return {
            fmt::format("{}:{} closed the connection during the TLS handshake. It may not speak TLS on this port, or "
                        "only support TLS 1.0/1.1.",
                        host, port),
            http::ErrorKind::tls};
    if (const auto err = ssl_error_of(ec)) {
        const int reason = ERR_GET_REASON(err);
        std::string_view hint;
        switch (reason) {
            case SSL_R_WRONG_VERSION_NUMBER:
            case SSL_R_PACKET_LENGTH_TOO_LONG:
            case SSL_R_UNEXPECTED_MESSAGE:
            case SSL_R_HTTP_REQUEST:
            case SSL_R_LENGTH_MISMATCH:
            case SSL_R_BAD_PACKET_LENGTH:
            case SSL_R_RECORD_LENGTH_MISMATCH:
            case SSL_R_UNEXPECTED_RECORD: hint = " Is this port speaking TLS?"; break;
            case SSL_R_UNSUPPORTED_PROTOCOL:
            case SSL_R_NO_PROTOCOLS_AVAILABLE:
            case SSL_R_NO_SHARED_CIPHER:
            case SSL_R_NO_CIPHERS_AVAILABLE:
            case SSL_R_WRONG_CIPHER_RETURNED: hint = legacy_or_certificate_hint; break;
            default:
                if (received_alert(err)) hint = legacy_or_certificate_hint;
                break;
        }
        return {fmt::format("TLS handshake with {}:{} failed: {}.{}", host, port, library_text(err, ec), hint),
                http::ErrorKind::tls};
    }
    return {fmt::format("TLS handshake with {}:{} failed: {}", host, port, ec.message()), http::ErrorKind::tls};
}

enum class Outcome { accepted, refused, untested };
struct ProbeOutcome {
    Outcome outcome = Outcome::untested;
    std::optional<std::string> detail;
};

ProbeOutcome classify_probe_failure(const error_code& ec) {
    if (closed_by_peer(ec)) return {Outcome::refused, "The server closed the connection"};
    if (const auto err = ssl_error_of(ec)) {
        if (const auto alert = received_alert(err))
            return {Outcome::refused, fmt::format("Refused by the server ({})", alert_name(err, *alert))};
        return {Outcome::refused, library_text(err, ec)};
    }
    return {Outcome::untested, ec.message()};
}

std::string describe_certificate_error(int code, std::string_view server_name) {
    switch (code) {
        case X509_V_ERR_CERT_HAS_EXPIRED: return "The certificate has expired";
        case X509_V_ERR_CERT_NOT_YET_VALID: return "The certificate is not valid yet";
        case X509_V_ERR_CERT_REVOKED: return "The certificate has been revoked";
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return "Not issued by a trusted certificate authority (unknown issuer or incomplete chain)";
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_CRL_SIGNATURE_FAILURE: return "A certificate signature is invalid";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return fmt::format("The certificate is not valid for {}", server_name);
        case X509_V_ERR_INVALID_PURPOSE: return "The certificate is not meant for TLS servers";
        default: return X509_verify_cert_error_string(code);
    }
}

// The group of a TLS 1.2 ECDHE exchange, from the server's ephemeral key.
int peer_key_group(SSL* ssl) {
    EVP_PKEY* key = nullptr;
    if (!SSL_get_peer_tmp_key(ssl, &key) || !key) return 0;
    int nid = 0;
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_X25519: nid = NID_X25519; break;
        case EVP_PKEY_X448: nid = NID_X448; break;
        case EVP_PKEY_EC: {
            char name[64] = {};
            std::size_t len = 0;
            if (EVP_PKEY_get_group_name(key, name, sizeof name, &len)) nid = OBJ_sn2nid(name);
            if (nid == NID_undef) nid = EC_curve_nist2nid(name);
            break;
        }
        default: break;
    }
    EVP_PKEY_free(key);
    ERR_clear_error();
    return nid;
}

std::optional<std::string> group_name(SSL* ssl) {
    int nid = SSL_get_negotiated_group(ssl);
    if (nid == NID_undef) nid = peer_key_group(ssl);
    switch (nid) {
        case NID_undef: return std::nullopt;
        case NID_X25519: return "X25519";
        case NID_X9_62_prime256v1: return "secp256r1";
        case NID_secp384r1: return "secp384r1";
        case NID_secp521r1: return "secp521r1";
        case NID_X448: return "X448";
        default: {
            const char* sn = OBJ_nid2sn(nid & ~TLSEXT_nid_unknown);
            return sn ? std::optional<std::string>(sn) : std::nullopt;
        }
    }
}

bool hostname_matches(std::string_view leaf_der, const std::string& name) {
    const auto* p = reinterpret_cast<const unsigned char*>(leaf_der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(leaf_der.size()));
    if (!x) {
        ERR_clear_error();
        return false;
    }
    const int ok = is_ip_literal(name)
                       ? X509_check_ip_asc(x, name.c_str(), 0)
                       : X509_check_host(x, name.c_str(), name.size(), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT, nullptr);
    X509_free(x);
    ERR_clear_error();
    return ok == 1;
}

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// What every connection of one inspection shares.
struct Plan {
    std::string host;
    std::uint16_t port = 0;
    std::string server_name;
    std::optional<http::ProxyUrl> proxy;
    std::optional<tcp::endpoint> known;  // the main connection's peer, for the probes
    std::chrono::milliseconds per_connection{1000};
    bool alpn = true;
};

// A plain TCP stream to the server: straight to a known address, else through the transport
// layer (name lookup, proxy tunnel).
core::Task<http::Result<tcp::socket>> open_inspection_stream(const Plan& plan, bool use_known,
                                                             std::chrono::milliseconds timeout) {
    if (use_known && plan.known) {
        const auto ex = co_await asio::this_coro::executor;
        tcp::socket socket(ex);
        const auto ep = *plan.known;
        http::Watchdog watchdog(ex, socket, Clock::now() + timeout);
        auto [ec] = co_await socket.async_connect(ep, use_tuple);
        if (watchdog.finish()) co_return std::unexpected(http::timeout_error("Connection", timeout));
        if (ec) {
            const auto text = ep.address().is_v6() ? fmt::format("[{}]:{}", ep.address().to_string(), ep.port())
                                                   : fmt::format("{}:{}", ep.address().to_string(), ep.port());
            co_return std::unexpected(http::describe_connect_error(text, ec));
        }
        co_return std::move(socket);
    }
    http::ConnectTarget target;
    target.timeout = timeout;
    target.host = plan.host;
    target.port = plan.port;
    target.proxy = plan.proxy;
    target.force_tunnel = plan.proxy.has_value();
    http::TlsConfigCache unused;
    auto connected = co_await http::connect_transport(std::move(target), unused);
    if (!connected) co_return std::unexpected(connected.error());
    if (connected->stream->ssl())
        co_return std::unexpected(http::EngineError{"Unexpected TLS stream", http::ErrorKind::tls});
    auto released = std::move(*connected->stream).release();
    co_return std::move(std::get<tcp::socket>(released));
}

struct MainOutcome {
    http::Result<void> result;
    std::optional<HandshakeEnd> failure;
};

struct Job {
    std::string_view version_row;  // for a version job
    int version = 0;
    const Suite* suite = nullptr;  // for a suite job
};

std::vector<Job> probe_jobs() {
    std::vector<Job> jobs{{"TLS 1.3", TLS1_3_VERSION, nullptr}, {"TLS 1.2", TLS1_2_VERSION, nullptr}};
    for (const auto& s : kSuites) jobs.push_back({{}, 0, &s});
    return jobs;
}

ConfigRequest probe_config(const Job& job, bool alpn) {
    ConfigRequest req;
    req.alpn = alpn;
    if (job.suite) {
        const int v = job.suite->tls13 ? TLS1_3_VERSION : TLS1_2_VERSION;
        req.min_version = req.max_version = v;
        req.tls13_suites = job.suite->tls13 ? std::string(job.suite->openssl) : std::string();
        req.tls12_suites = job.suite->tls13 ? joined_suites(false) : std::string(job.suite->openssl);
    } else {
        req.min_version = req.max_version = job.version;
    }
    return req;
}

core::Task<ProbeOutcome> run_probe(std::shared_ptr<const Plan> plan, Job job, Clock::time_point deadline,
                                   std::chrono::milliseconds probe_timeout) {
    const auto started = Clock::now();
    if (deadline <= started || deadline - started < min_probe_time)
        co_return ProbeOutcome{Outcome::untested, "Skipped: the time limit was reached"};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - started);
    const auto limit = std::min(left, probe_timeout);
    auto config = build_inspection_tls_config(probe_config(job, plan->alpn));
    if (!config) co_return ProbeOutcome{Outcome::untested, config.error().message};
    const bool direct = !plan->proxy && plan->known &&
                        !(plan->known->address().is_v6() && plan->known->address().to_v6().scope_id() != 0);
    auto socket = co_await open_inspection_stream(*plan, direct, limit);
    if (!socket) {
        if (socket.error().kind == http::ErrorKind::timeout)
            co_return ProbeOutcome{Outcome::untested, no_answer_text(limit)};
        co_return ProbeOutcome{Outcome::untested, socket.error().message};
    }
    TlsStream tls(std::move(*socket), **config);
    set_server_name(tls.native_handle(), plan->server_name, false);
    auto end = co_await timed_handshake(tls, started + limit);
    error_code ignored;
    tls.next_layer().close(ignored);
    if (end.timed_out) co_return ProbeOutcome{Outcome::untested, no_answer_text(limit)};
    if (!end.ec) co_return ProbeOutcome{Outcome::accepted, std::nullopt};
    co_return classify_probe_failure(end.ec);
}

struct ProbeState {
    std::shared_ptr<const Plan> plan;
    std::vector<Job> jobs;
    std::vector<ProbeOutcome> outcomes;
    std::atomic<std::size_t> next{0};
    Clock::time_point deadline;
    std::chrono::milliseconds probe_timeout{5000};
};

core::Task<void> probe_worker(std::shared_ptr<ProbeState> st) {
    while (true) {
        const auto i = st->next.fetch_add(1);
        if (i >= st->jobs.size()) co_return;
        auto probe = run_probe(st->plan, st->jobs[i], st->deadline, st->probe_timeout);
        st->outcomes[i] = co_await std::move(probe);
    }
}

core::Task<void> run_probes(std::shared_ptr<ProbeState> st, unsigned concurrency) {
    // `concurrency` workers, each taking the next job as it finishes one, so that many probes are
    // in flight at once and they start in job order.
    const auto workers = std::min<std::size_t>(std::max(1u, concurrency), st->jobs.size());
    if (workers == 0) co_return;
    const auto ex = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(ex, probe_worker(st), asio::deferred));
    std::vector<Op> ops;
    ops.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) ops.push_back(asio::co_spawn(ex, probe_worker(st), asio::deferred));
    auto group = asio::experimental::make_parallel_group(std::move(ops));
    auto [order, failures] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
}

TlsVersionCheck version_row(std::string_view version, const ProbeOutcome& o) {
    TlsVersionCheck row{std::string(version), std::nullopt, o.detail};
    if (o.outcome == Outcome::accepted) row.supported = true;
    if (o.outcome == Outcome::refused) row.supported = false;
    return row;
}

std::string coverage_text(const std::vector<std::string>& names) {
    if (names.empty()) return "it lists no names";
    std::string out = "it covers ";
    for (std::size_t i = 0; i < names.size() && i < 5; ++i) {
        if (i) out += ", ";
        out += names[i];
    }
    if (names.size() > 5) out += ", \u2026";
    return out;
}

std::string days_text(std::int64_t days) { return fmt::format("{} day{}", days, days == 1 ? "" : "s"); }

}  // namespace

std::string no_answer_text(std::chrono::nanoseconds limit) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    if (ms >= 1000 && ms % 1000 == 0) return fmt::format("No answer within {}s", ms / 1000);
    return fmt::format("No answer within {}ms", ms);
}

std::vector<ToolWarning> tls_findings(const TlsInspection& t) {
    std::vector<ToolWarning> out;
    if (t.trust_error)
        out.push_back({WarningLevel::danger, "untrusted", fmt::format("Not trusted. {}.", *t.trust_error)});
    if (!t.chain.empty() && !t.chain.front().parse_error) {
        const auto& leaf = t.chain.front();
        if (leaf.days_left < 0)
            out.push_back({WarningLevel::danger, "expired",
                           fmt::format("The certificate expired on {}.", date_part(leaf.not_after))});
        else if (leaf.not_yet_valid)
            out.push_back({WarningLevel::danger, "notYetValid",
                           fmt::format("The certificate is not valid until {}.", date_part(leaf.not_before))});
        else if (leaf.days_left < 30)
            out.push_back({WarningLevel::warning, "expiresSoon",
                           fmt::format("The certificate expires in {} ({}).", days_text(leaf.days_left),
                                       date_part(leaf.not_after))});
        if (!t.hostname_matches)
            out.push_back({WarningLevel::danger, "hostnameMismatch",
                           fmt::format("The certificate is not valid for {} ({}).", t.server_name,
                                       coverage_text(leaf.subject_alt_names))});
        if (leaf.self_signed) out.push_back({WarningLevel::warning, "selfSigned", "The certificate is self-signed."});
    }
    for (std::size_t i = 1; i < t.chain.size(); ++i) {
        const auto& c = t.chain[i];
        if (c.parse_error || c.self_signed) continue;
        if (c.days_left < 0)
            out.push_back(
                {WarningLevel::danger, "chainExpired",
                 fmt::format("Chain certificate '{}' expired on {}.", display_name(c), date_part(c.not_after))});
        else if (c.days_left < 30)
            out.push_back(
                {WarningLevel::warning, "expiresSoon",
                 fmt::format("Chain certificate '{}' expires in {}.", display_name(c), days_text(c.days_left))});
    }
    for (const auto& c : t.chain) {
        if (c.parse_error) continue;
        if (auto weak = weak_key_text(c.key_type, c.key_bits))
            out.push_back({WarningLevel::warning, "weakKey",
                           fmt::format("'{}' uses {} (use RSA 2048+ or ECDSA P-256+).", display_name(c), *weak)});
        const bool weak_sig = c.signature_algorithm.find("SHA-1") != std::string::npos ||
                              c.signature_algorithm.find("MD5") != std::string::npos;
        if (weak_sig && !(c.self_signed && c.is_ca))
            out.push_back({WarningLevel::warning, "weakSignature",
                           fmt::format("'{}' is signed with {}, which is no longer secure.", display_name(c),
                                       c.signature_algorithm)});
    }
    if (t.version == "TLS 1.2" && !t.cipher.empty() && t.cipher.find("DHE_") == std::string::npos)
        out.push_back({WarningLevel::warning, "noForwardSecrecy",
                       fmt::format("The connection uses {}, which has no forward secrecy.", t.cipher)});
    bool tls13_yes = false, tls13_no = false;
    for (const auto& v : t.versions) {
        if (v.version != "TLS 1.3" || !v.supported) continue;
        (*v.supported ? tls13_yes : tls13_no) = true;
    }
    if (t.version != "TLS 1.3" && !tls13_yes && tls13_no)
        out.push_back({WarningLevel::info, "noTls13", "The server doesn't support TLS 1.3."});
    sort_warnings(out);
    return out;
}

core::Task<http::Result<TlsInspection>> inspect_tls(std::string target_text, std::uint16_t port_param,
                                                    InspectionOptions options) {
    const auto start = Clock::now();
    const auto probe_deadline = start + options.budget;
    auto target = net::parse_tool_target(target_text);
    if (!target) co_return http::fail(http::ErrorKind::invalid_request, target.error());
    auto plan = std::make_shared<Plan>();
    plan->host = target->host;
    plan->port = target->port ? *target->port : port_param ? port_param : 443;

    const std::string_view sni = options.sni ? text::trim(*options.sni) : std::string_view();
    auto server_name = http::tls_server_name(sni.empty() ? std::string_view(plan->host) : sni);
    if (!server_name) co_return std::unexpected(server_name.error());
    plan->server_name = std::move(*server_name);
    if (const auto* proxy = options.proxy.proxy_for(plan->host, true)) plan->proxy = *proxy;

    auto trust = load_inspection_trust(options.ca_cert_path);
    if (!trust) co_return std::unexpected(trust.error());
    plan->per_connection = std::max(std::min(options.connect_timeout, options.budget), std::chrono::milliseconds(100));

    // The main handshake, once more without ALPN when the server refuses every protocol offered.
    auto recorder = std::make_shared<Recorder>();
    TlsInspection out;
    std::optional<error_code> failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        ConfigRequest req;
        req.alpn = plan->alpn;
        req.recorder = recorder.get();
        req.trust = trust->get();
        auto config = build_inspection_tls_config(req);
        if (!config) co_return std::unexpected(config.error());
        auto socket = co_await open_inspection_stream(*plan, false, plan->per_connection);
        if (!socket) co_return std::unexpected(socket.error());
        error_code ep_ec;
        const auto peer = socket->remote_endpoint(ep_ec);
        if (!ep_ec) plan->known = peer;
        TlsStream tls(std::move(*socket), **config);
        SSL* ssl = tls.native_handle();
        set_server_name(ssl, plan->server_name, true);
        const auto deadline = std::max(start + plan->per_connection, Clock::now() + std::chrono::milliseconds(1));
        auto end = co_await timed_handshake(tls, deadline);
        if (end.timed_out) co_return std::unexpected(http::timeout_error("TLS handshake", plan->per_connection));
        if (end.ec) {
            const auto err = ssl_error_of(end.ec);
            if (plan->alpn && err && ERR_GET_REASON(err) == SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL && attempt == 0) {
                plan->alpn = false;
                continue;
            }
            failure = end.ec;
            break;
        }
        failure.reset();
        out.handshake_ms = ms_between(start, Clock::now());
        const auto facts = http::detail::describe_tls_session(ssl);
        out.version = facts.version;
        out.cipher = facts.cipher;
        out.alpn = facts.alpn;
        out.key_exchange = group_name(ssl);
        const unsigned char* ocsp = nullptr;
        out.ocsp_stapled = SSL_get_tlsext_status_ocsp_resp(ssl, &ocsp) > 0;
        if (plan->known) {
            const auto a = plan->known->address();
            out.remote_addr = a.is_v6() ? fmt::format("[{}]:{}", a.to_string(), plan->known->port())
                                        : fmt::format("{}:{}", a.to_string(), plan->known->port());
        }
        error_code ignored;
        tls.next_layer().close(ignored);
        break;
    }
    if (failure) co_return std::unexpected(describe_handshake_failure(*failure, plan->host, plan->port));

    std::optional<InspectionRecord> record;
    {
        std::lock_guard lock(recorder->mu);
        record = recorder->record;
    }
    if (!record || record->chain.empty())
        co_return http::fail(http::ErrorKind::tls, "The server did not present a certificate");
    const auto now = std::time(nullptr);
    for (const auto& der : record->chain) out.chain.push_back(describe_certificate(der, now));
    out.hostname_matches = hostname_matches(record->chain.front(), plan->server_name);
    if (record->verify_error != X509_V_OK)
        out.trust_error = describe_certificate_error(record->verify_error, plan->server_name);
    out.trusted = !out.trust_error;
    out.host = plan->host;
    out.port = plan->port;
    out.server_name = plan->server_name;
    if (plan->proxy) out.proxy = fmt::format("{}:{}", plan->proxy->host, plan->proxy->port);

    if (options.probe) {
        auto st = std::make_shared<ProbeState>();
        st->plan = plan;
        st->jobs = probe_jobs();
        st->outcomes.resize(st->jobs.size());
        st->deadline = probe_deadline;
        st->probe_timeout = options.probe_timeout;
        auto probes = run_probes(st, std::max(1u, options.probe_concurrency));
        co_await std::move(probes);
        for (std::size_t i = 0; i < st->jobs.size(); ++i) {
            const auto& job = st->jobs[i];
            const auto& o = st->outcomes[i];
            if (!job.suite) {
                out.versions.push_back(version_row(job.version_row, o));
                continue;
            }
            CipherCheck row{std::string(job.suite->name), job.suite->tls13 ? "TLS 1.3" : "TLS 1.2", std::nullopt,
                            job.suite->tls13 || job.suite->name.find("DHE_") != std::string_view::npos, o.detail};
            if (o.outcome == Outcome::accepted) row.accepted = true;
            if (o.outcome == Outcome::refused) row.accepted = false;
            out.ciphers.push_back(std::move(row));
        }
    } else {
        out.versions = untested_versions();
    }
    for (auto& row : legacy_version_rows()) out.versions.push_back(std::move(row));
    out.warnings = tls_findings(out);
    out.duration_ms = ms_between(start, Clock::now());
    co_return out;
}

std::vector<TlsVersionCheck> untested_versions() {
    return {{"TLS 1.3", std::nullopt, "Not tested"}, {"TLS 1.2", std::nullopt, "Not tested"}};
}

std::vector<TlsVersionCheck> legacy_version_rows() {
    const std::string note = "Can't be tested: the TLS library (OpenSSL) doesn't implement TLS 1.0/1.1";
    return {{"TLS 1.1", std::nullopt, note}, {"TLS 1.0", std::nullopt, note}};
}

}  // namespace tavrel::engine::tls_inspect

TAVREL_RECORD_INSTANTIATE(tavrel::engine::tls_inspect::TlsVersionCheck)
TAVREL_RECORD_INSTANTIATE(tavrel::engine::tls_inspect::CipherCheck)
TAVREL_RECORD_INSTANTIATE(tavrel::engine::tls_inspect::TlsInspection)
