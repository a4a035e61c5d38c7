#pragma once
// A URL as the WHATWG URL Standard parses and serializes it: the one URL layer of the system, so
// the text a signing scheme signs is the text the HTTP client sends. Input is read the way
// browsers read it: backslashes count as slashes in http, https, ws, wss, ftp and file URLs,
// default ports are dropped, hosts go through IDNA, IPv4 numeric forms and IPv6 are normalised,
// "." and ".." segments (also written %2e) are resolved, and each component is percent-encoded
// with its own set. Parsing never throws; a failure names its reason and the input.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/url/error.hpp"
#include "core/url/host.hpp"

namespace tavrel::core::url {

class FormParams;

// A parsed URL record. Every text is already percent-encoded as the serializer writes it.
struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    HostKind host_kind = HostKind::none;
    std::string host;                   // serialized host; IPv6 in brackets; "" without a host
    std::optional<std::uint16_t> port;  // none also when the port was the scheme's default
    // The serialized path: for a hierarchical path "/seg/seg" (each segment after one "/", so "/"
    // is one empty segment and "" no segment); for an opaque path (mailto:, data:) its text.
    std::string path;
    bool opaque_path = false;
    std::optional<std::string> query;     // without "?"; "" for a bare "?"
    std::optional<std::string> fragment;  // without "#"; "" for a bare "#"

    bool is_special() const;  // http, https, ws, wss, ftp or file
    bool has_host() const { return host_kind != HostKind::none; }
    bool has_credentials() const { return !username.empty() || !password.empty(); }

    // The full serialization, and the same without the fragment.
    std::string href() const;
    std::string href_without_fragment() const;
    // "scheme://host[:port]" for http, https, ws, wss and ftp (and a blob: URL of those);
    // "null" for every other URL, whose origin is opaque.
    std::string origin() const;

    // The component getters, as the URL interface of browsers returns them.
    std::string protocol() const;       // "https:"
    std::string host_and_port() const;  // host(): "example.com:8080", "" without a host
    const std::string& hostname() const { return host; }
    std::string port_text() const;  // port(): "" or the decimal port
    const std::string& pathname() const { return path; }
    std::string search() const;  // "?q" or "" (also for a bare "?")
    std::string hash() const;    // "#f" or "" (also for a bare "#")

    // The request-target of an HTTP request line: the path (at least "/") and "?query" when the
    // URL has a query (a bare "?" is kept).
    std::string path_and_query() const;

    // Replaces the query as the search setter does: a leading "?" is dropped, the rest is
    // percent-encoded with the query set of this URL's scheme; an empty text removes the query.
    void set_search(std::string_view text);
    // Replaces the fragment as the hash setter does; an empty text removes the fragment.
    void set_hash(std::string_view text);

    // The query read as application/x-www-form-urlencoded pairs (none without a query).
    FormParams search_params() const;
    // Replaces the query with the serialized pairs, or removes it when there are none, as an
    // update of URLSearchParams does.
    void set_search_params(const FormParams& params);

    // How `append_query_param` writes a name and a value.
    enum class ParamEncoding : std::uint8_t {
        form,       // application/x-www-form-urlencoded: only letters, digits and *-._ stay, " " is "+"
        component,  // the component set: "&", "=", "+", "#" and "%" escaped, " " is "%20"
    };
    // Appends "name=value" to the query: after "&" unless the query is absent (a "?" starts it)
    // or already ends in "&" or is empty. The fragment stays after the query.
    void append_query_param(std::string_view name, std::string_view value,
                            ParamEncoding encoding = ParamEncoding::form);

    bool operator==(const Url&) const = default;
};

// Parses `input` (UTF-8; ill-formed sequences read as U+FFFD), resolving it against `base` when
// it is relative. Leading and trailing C0 controls and spaces are trimmed and every tab and
// newline is removed first, as the standard requires.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// Parses `input` against the text of a base URL; a base that does not parse is an error.
Result<Url> parse(std::string_view input, std::string_view base);

// The scheme's default port (80, 443, 21), or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

// `input` with the password of its authority, if it has one, replaced by "****". Safe for any
// text: what does not look like an authority with a password comes back unchanged.
std::string mask_password(std::string_view input);

}  // namespace tavrel::core::url

namespace tavrel {
namespace url = core::url;
}
