#pragma once
// The QUIC (ngtcp2 and its GnuTLS crypto helper), HTTP/3 (nghttp3) and GnuTLS libraries, loaded
// the first time an HTTP/3 connection is made rather than mapped when a program starts: only
// HTTP/3 needs them, and GnuTLS with the libraries under it (nettle, hogweed, GMP, p11-kit,
// libtasn1, libffi) cost every start-up of the command line ten libraries and their relocations.
// quic.cpp calls each function through `quic_library()`; the libraries' own macros (the
// "_versioned" entry points, `gnutls_free`) still apply, since they expand after the member
// access: `quic_library().ngtcp2_conn_read_pkt(...)` calls the member ngtcp2_conn_read_pkt_versioned.
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <nghttp3/nghttp3.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <string>

namespace tavrel::engine::http3 {

#define TAVREL_QUIC_GNUTLS_FUNCTIONS(X)             \
    X(gnutls_alert_get_name)                        \
    X(gnutls_alpn_get_selected_protocol)            \
    X(gnutls_alpn_set_protocols)                    \
    X(gnutls_certificate_allocate_credentials)      \
    X(gnutls_certificate_free_credentials)          \
    X(gnutls_certificate_get_peers)                 \
    X(gnutls_certificate_set_x509_key_file)         \
    X(gnutls_certificate_set_x509_system_trust)     \
    X(gnutls_certificate_set_x509_trust_file)       \
    X(gnutls_certificate_verification_status_print) \
    X(gnutls_cipher_suite_info)                     \
    X(gnutls_ciphersuite_get)                       \
    X(gnutls_credentials_set)                       \
    X(gnutls_deinit)                                \
    X(gnutls_init)                                  \
    X(gnutls_priority_set_direct)                   \
    X(gnutls_rnd)                                   \
    X(gnutls_server_name_set)                       \
    X(gnutls_session_get_verify_cert_status)        \
    X(gnutls_session_set_ptr)                       \
    X(gnutls_session_set_verify_cert)               \
    X(gnutls_strerror)

#define TAVREL_QUIC_NGTCP2_FUNCTIONS(X)                            \
    X(ngtcp2_conn_client_new_versioned)                            \
    X(ngtcp2_conn_del)                                             \
    X(ngtcp2_conn_extend_max_offset)                               \
    X(ngtcp2_conn_extend_max_stream_offset)                        \
    X(ngtcp2_conn_get_connection_close_error)                      \
    X(ngtcp2_conn_get_expiry)                                      \
    X(ngtcp2_conn_get_max_data_left)                               \
    X(ngtcp2_conn_get_tls_alert)                                   \
    X(ngtcp2_conn_handle_expiry)                                   \
    X(ngtcp2_conn_is_in_closing_period)                            \
    X(ngtcp2_conn_is_in_draining_period)                           \
    X(ngtcp2_conn_open_bidi_stream)                                \
    X(ngtcp2_conn_open_uni_stream)                                 \
    X(ngtcp2_conn_read_pkt_versioned)                              \
    X(ngtcp2_conn_set_keep_alive_timeout)                          \
    X(ngtcp2_conn_set_tls_native_handle)                           \
    X(ngtcp2_conn_shutdown_stream)                                 \
    X(ngtcp2_conn_shutdown_stream_read)                            \
    X(ngtcp2_conn_shutdown_stream_write)                           \
    X(ngtcp2_conn_update_pkt_tx_time)                              \
    X(ngtcp2_conn_write_connection_close_versioned)                \
    X(ngtcp2_conn_writev_stream_versioned)                         \
    X(ngtcp2_connection_close_error_default)                       \
    X(ngtcp2_connection_close_error_set_application_error)         \
    X(ngtcp2_connection_close_error_set_transport_error_liberr)    \
    X(ngtcp2_connection_close_error_set_transport_error_tls_alert) \
    X(ngtcp2_path_storage_init)                                    \
    X(ngtcp2_path_storage_zero)                                    \
    X(ngtcp2_settings_default_versioned)                           \
    X(ngtcp2_strerror)                                             \
    X(ngtcp2_transport_params_default_versioned)

#define TAVREL_QUIC_CRYPTO_FUNCTIONS(X)              \
    X(ngtcp2_crypto_client_initial_cb)               \
    X(ngtcp2_crypto_decrypt_cb)                      \
    X(ngtcp2_crypto_delete_crypto_aead_ctx_cb)       \
    X(ngtcp2_crypto_delete_crypto_cipher_ctx_cb)     \
    X(ngtcp2_crypto_encrypt_cb)                      \
    X(ngtcp2_crypto_get_path_challenge_data_cb)      \
    X(ngtcp2_crypto_gnutls_configure_client_session) \
    X(ngtcp2_crypto_hp_mask_cb)                      \
    X(ngtcp2_crypto_recv_crypto_data_cb)             \
    X(ngtcp2_crypto_recv_retry_cb)                   \
    X(ngtcp2_crypto_update_key_cb)                   \
    X(ngtcp2_crypto_version_negotiation_cb)

#define TAVREL_QUIC_NGHTTP3_FUNCTIONS(X)  \
    X(nghttp3_conn_add_ack_offset)        \
    X(nghttp3_conn_add_write_offset)      \
    X(nghttp3_conn_bind_control_stream)   \
    X(nghttp3_conn_bind_qpack_streams)    \
    X(nghttp3_conn_block_stream)          \
    X(nghttp3_conn_client_new_versioned)  \
    X(nghttp3_conn_close_stream)          \
    X(nghttp3_conn_del)                   \
    X(nghttp3_conn_read_stream)           \
    X(nghttp3_conn_shutdown_stream_read)  \
    X(nghttp3_conn_shutdown_stream_write) \
    X(nghttp3_conn_submit_request)        \
    X(nghttp3_conn_unblock_stream)        \
    X(nghttp3_conn_writev_stream)         \
    X(nghttp3_mem_default)                \
    X(nghttp3_rcbuf_get_buf)              \
    X(nghttp3_settings_default_versioned) \
    X(nghttp3_strerror)

// The entry points quic.cpp uses, each named as the library names it.
struct QuicLibrary {
#define TAVREL_QUIC_ENTRY(name) decltype(&::name) name = nullptr;
    TAVREL_QUIC_GNUTLS_FUNCTIONS(TAVREL_QUIC_ENTRY)
    TAVREL_QUIC_NGTCP2_FUNCTIONS(TAVREL_QUIC_ENTRY)
    TAVREL_QUIC_CRYPTO_FUNCTIONS(TAVREL_QUIC_ENTRY)
    TAVREL_QUIC_NGHTTP3_FUNCTIONS(TAVREL_QUIC_ENTRY)
#undef TAVREL_QUIC_ENTRY
    // GnuTLS's deallocator is a variable of the library (its `gnutls_free` macro calls through it).
    gnutls_free_function gnutls_free = nullptr;
    bool loaded = false;
    std::string why;  // why the libraries could not be loaded
};

// The libraries, loaded by the first call (from any thread) and never unloaded; `loaded` is false
// and `why` says why where one of them or one of its entry points is missing.
const QuicLibrary& quic_library();

}  // namespace tavrel::engine::http3
