#pragma once
// The handlers of the practice route table, one family per file: content and compression
// (content.cpp), status, redirects and cookies (status.cpp), Basic, Bearer and Digest (auth.cpp),
// NTLM (ntlm.cpp), OAuth (oauth.cpp), event streams, WebSocket and delays (streaming.cpp).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "testkit/router.hpp"

namespace tavrel::testkit {

core::Task<ServerResponse> practice_index(PracticeCall& call);
core::Task<ServerResponse> practice_echo(PracticeCall& call);
core::Task<ServerResponse> practice_json(PracticeCall& call);
core::Task<ServerResponse> practice_html(PracticeCall& call);
core::Task<ServerResponse> practice_xml(PracticeCall& call);
core::Task<ServerResponse> practice_png(PracticeCall& call);
core::Task<ServerResponse> practice_bytes(PracticeCall& call);
core::Task<ServerResponse> practice_stream_bytes(PracticeCall& call);
core::Task<ServerResponse> practice_big_json(PracticeCall& call);
core::Task<ServerResponse> practice_long_json(PracticeCall& call);
core::Task<ServerResponse> practice_gzip(PracticeCall& call);
core::Task<ServerResponse> practice_deflate(PracticeCall& call);
core::Task<ServerResponse> practice_brotli(PracticeCall& call);

core::Task<ServerResponse> practice_status(PracticeCall& call);
core::Task<ServerResponse> practice_redirect(PracticeCall& call);
core::Task<ServerResponse> practice_redirect_to(PracticeCall& call);
core::Task<ServerResponse> practice_cookies(PracticeCall& call);
core::Task<ServerResponse> practice_set_cookies(PracticeCall& call);

core::Task<ServerResponse> basic_auth(PracticeCall& call);
core::Task<ServerResponse> bearer_auth(PracticeCall& call);
core::Task<ServerResponse> digest_auth(PracticeCall& call);
core::Task<ServerResponse> ntlm_auth(PracticeCall& call);

core::Task<ServerResponse> oauth_authorize(PracticeCall& call);
core::Task<ServerResponse> oauth_token(PracticeCall& call);
core::Task<ServerResponse> oauth_protected(PracticeCall& call);

core::Task<ServerResponse> practice_sse(PracticeCall& call);
// The event stream with its own pace: `wait` holds back each event after the first for the
// stream's interval (`ms`) and answers false when the client left first (`gone`). The route
// waits on the clock.
using EventWait = std::function<core::Task<bool>(std::uint64_t ms, servers::StopToken gone)>;
core::Task<ServerResponse> practice_sse_paced(PracticeCall& call, EventWait wait);
core::Task<ServerResponse> practice_ws(PracticeCall& call);
core::Task<ServerResponse> practice_delay(PracticeCall& call);

// A body made piece by piece as the connection takes it: `next` gives the next piece, none at
// the end. The pieces are queued a few at a time, so the whole body is never in memory. With a
// `length` the body is announced with it and must add up to it.
using Producer = std::function<std::optional<std::string>()>;
core::Task<ServerResponse> produced_response(std::string content_type, std::optional<std::uint64_t> length,
                                             Producer next);

}  // namespace tavrel::testkit
