#pragma once
// The authentication stage of rendering for the sending paths: the effective auth's texts are
// rendered through the request's variables; Basic, Bearer and API key become headers or a query
// parameter; Digest and NTLM leave their credentials for the HTTP client's challenge round;
// OAuth 2.0 leaves its settings for the token step; the signing schemes (AWS Signature V4,
// OAuth 1.0, JWT, Hawk, EdgeGrid, ASAP) sign the final request as the very last step.
#include <memory>

#include "engine/http/options.hpp"
#include "workspace/render/render_request.hpp"

namespace tavrel::api::send {

workspace::render::AuthStep sending_auth_step();

// The HTTP client's challenge hook over the credentials a rendering left.
std::shared_ptr<engine::http::ChallengeResponder> challenge_responder(
    const workspace::render::ChallengeCredentials& credentials);

// The HTTP client's request: method, URL, headers and body of the rendered request, with the
// names of headers that the auth added (dropped when a redirect leaves the origin).
engine::http::EngineRequest engine_request(const workspace::render::RenderedRequest& rendered);

}  // namespace tavrel::api::send
