#pragma once
// The server definition text and the fingerprint taken over it. A user trusts a server definition
// by its fingerprint; a definition whose text changes no longer matches the trust it was given.
//
// The text is the definition's compact JSON form: no whitespace, members in field-table order,
// sections left out while they equal their defaults, integers in decimal, strings with the JSON
// escapes only (the control characters other than \b \t \n \f \r as \u00xx in lowercase; every
// other character, "/" and non-ASCII included, as it is). Two things are not part of the
// definition: the position in the server list ("seq" is always 0) and the start-with-workspace
// flag (never written). Equal definitions give the same bytes on every run and every machine.
// The text is written member by member straight into it, each kind section by its `ServerJson`
// writer (model/json_map_writer.hpp), no JSON value built: the bytes of `Server::to_value`
// written compact.
#include <string>

#include "workspace/model/server.hpp"
#include "workspace/store/error.hpp"

namespace tavrel::workspace {

// Fails (kind invalid_input) only for a text that is not valid UTF-8, which has no JSON form;
// definitions read from files or JSON never hold one.
WsResult<std::string> server_definition_text(const Server& server);

// `Server::fingerprint` is defined beside it, over this text.

}  // namespace tavrel::workspace
