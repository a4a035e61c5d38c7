#pragma once
// Answering a server's 401 challenge inside the HTTP client: the `ChallengeResponder` interface,
// the reader of WWW-Authenticate values, and the factory that builds a Digest or NTLM responder
// from a request's credentials.
//
// How the HTTP client drives a responder during one send:
//   1. A request that already carries "Authorization" (any letter case) is sent as it is: the
//      responder is neither asked for an initial value nor given a challenge.
//   2. Otherwise `initial_header()` is sent as "Authorization" when it gives a value (the
//      NTLM negotiate message).
//   3. On a 401, `respond()` gets the status, every WWW-Authenticate value in header order, the
//      method, the request-target ("/" at least) and the body. An answer replaces every
//      Authorization header and the request is sent once more (over the same HTTP/1.1
//      connection when `needs_http1()`); that second response is the result, whatever its
//      status. No answer: the 401 is the result. An error: the send fails with its text.
//   4. A connection-bound responder needs HTTP/1.1: HTTP/2 and HTTP/3 settings are refused, Auto
//      is served over HTTP/1.1.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/expected.hpp"

namespace tavrel::workspace::auth {

struct ChallengeRound {
    int status = 401;
    std::vector<std::string> www_authenticate;  // every value, in header order
    std::string method;                         // "GET"
    std::string uri;                            // request-target: path and query, "/" at least
    std::string body;
};

// No answer: the response stands as the result of the send.
struct NoAnswer {
    bool operator==(const NoAnswer&) const = default;
};
// The Authorization value for the next round, or no answer; an error text fails the send.
using ChallengeAnswer = std::expected<std::variant<NoAnswer, std::string>, std::string>;

// One object per send, shared between the sending path that makes it and the HTTP client.
class ChallengeResponder {
public:
    virtual ~ChallengeResponder() = default;
    // The Authorization value to send before any challenge, if the scheme has one.
    virtual std::optional<std::string> initial_header() const = 0;
    // Given a response's status and challenges, the Authorization value for the next round.
    // Anything but a 401 gets no answer.
    virtual ChallengeAnswer respond(const ChallengeRound& round) = 0;
    // True when the scheme must run over HTTP/1.1: the handshake authenticates the connection, so
    // the answer travels over the connection that received the challenge.
    virtual bool needs_http1() const = 0;
};

// The rendered credentials a request carries for a challenge scheme.
struct DigestCredentials {
    std::string username, password;
};
struct NtlmCredentials {
    std::string username, password, domain, workstation;
};
using ChallengeCredentials = std::variant<DigestCredentials, NtlmCredentials>;

std::shared_ptr<ChallengeResponder> make_challenge_responder(const ChallengeCredentials& credentials);

// One challenge of a WWW-Authenticate value.
struct AuthChallenge {
    std::string scheme;                                       // as written
    std::vector<std::pair<std::string, std::string>> params;  // names lower-cased, values unquoted
    std::optional<std::string> token68;
    bool operator==(const AuthChallenge&) const = default;

    // The first parameter of that (lower-case) name.
    std::optional<std::string_view> param(std::string_view name) const;
};

// Every challenge of every value, in order. Never fails: unreadable bytes are skipped one at a
// time and an unfinished quoted string ends with the value.
std::vector<AuthChallenge> parse_auth_challenges(const std::vector<std::string>& values);

}  // namespace tavrel::workspace::auth
