#pragma once
// The redactions of a send, as the workspace builds them with its variable layers.
#include "workspace/vars/redaction.hpp"

namespace tavrel::api::send {

using workspace::add_redaction;
using workspace::redact;
using workspace::Redaction;
using workspace::Redactions;

}  // namespace tavrel::api::send
