#pragma once
// The request text of a history row: a saved request as compact JSON (no white space, members in
// declaration order, a member left out only where reading it back gives the same value), written
// when a request is sent and read back when the history is searched. It is written member by
// member straight into the text (the writers of json_map_writer.hpp), no JSON value built, and is
// byte for byte the request's own JSON form (`Request::to_value`) written compact; every reader
// rule of that form holds: members in any order, unknown members skipped, a repeated member
// refused, the positional array form, containers nested at most 127 levels deep (the request
// object being the first), nothing but white space after it.
//
// Auth credentials (the fields of auth_secrets.hpp) never stand in the text in the clear: the
// writer hands each non-empty one to `protect` and writes what it returns (the store encrypts
// with the secrets key), and the reader hands each non-empty one to `reveal` to get the clear
// value back. An empty credential is written empty and stays empty, and one that `reveal`
// cannot recover is read as empty.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/error.hpp"
#include "workspace/model/request.hpp"

namespace tavrel::workspace::files {

// The stored form of a credential. Must not fail: a writer of the history cannot stop.
using ProtectSecret = std::function<std::string(std::string_view clear)>;
// The clear value of a stored credential, or nothing when it cannot be recovered (another key).
using RevealSecret = std::function<std::optional<std::string>(std::string_view stored)>;

std::string write_request_text(const Request& request, const ProtectSecret& protect);

// Appends the same compact text to `out`, the credentials as they stand, for a caller that only
// looks through the text and keeps none of it (a load test asks whether a request holds a dynamic
// value, the auth record included).
void append_request_text(std::string& out, const Request& request);

// Fails with the reader's message (with its position) only: a credential `reveal` gives nothing
// for is left empty.
json::ReadResult<Request> read_request_text(std::string_view text, const RevealSecret& reveal);

}  // namespace tavrel::workspace::files
