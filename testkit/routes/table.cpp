// The practice routes in table order: the order of matching and of the index.
#include "testkit/graphql/endpoint.hpp"
#include "testkit/graphql/sse.hpp"
#include "testkit/graphql/ws.hpp"
#include "testkit/routes/routes.hpp"

namespace tavrel::testkit {

std::vector<Route> practice_routes() {
    const std::vector<std::string> any;
    const std::vector<std::string> get{"GET"};
    const std::vector<std::string> post{"POST"};
    const std::vector<std::string> get_post{"GET", "POST"};
    return {
        {get, "/", practice_index, ""},
        {any, "/echo", practice_echo, "/echo"},
        {any, "/anything/{*rest}", practice_echo, "/anything/*"},
        {any, "/status/{code:u16}", practice_status, "/status/{code}"},
        {any, "/redirect/{n:u32}", practice_redirect, "/redirect/{n}"},
        {any, "/redirect-to", practice_redirect_to, "/redirect-to?url=&status="},
        {get, "/gzip", practice_gzip, "/gzip"},
        {get, "/deflate", practice_deflate, "/deflate"},
        {get, "/brotli", practice_brotli, "/brotli"},
        {any, "/delay/{ms:u64}", practice_delay, "/delay/{ms}"},
        {get, "/bytes/{n:u64}", practice_bytes, "/bytes/{n}"},
        {get, "/stream-bytes/{n:u64}", practice_stream_bytes, "/stream-bytes/{n}"},
        {get, "/cookies", practice_cookies, "/cookies"},
        {get, "/cookies/set", practice_set_cookies, "/cookies/set?k=v"},
        {get, "/basic-auth/{user}/{pass}", basic_auth, "/basic-auth/{user}/{pass}"},
        {get, "/bearer", bearer_auth, "/bearer"},
        {any, "/digest-auth/{qop}/{user}/{passwd}", digest_auth, "/digest-auth/{qop}/{user}/{passwd}[/{algorithm}]"},
        {any, "/digest-auth/{qop}/{user}/{passwd}/{algorithm}", digest_auth, ""},
        {any, "/ntlm/{domain}/{user}/{passwd}", ntlm_auth, "/ntlm/{domain}/{user}/{passwd}"},
        {get, "/json", practice_json, "/json"},
        {get, "/big-json", practice_big_json, "/big-json?n="},
        {get, "/long-json", practice_long_json, ""},
        {get, "/html", practice_html, "/html"},
        {get, "/xml", practice_xml, "/xml"},
        {get, "/image.png", practice_png, "/image.png"},
        {get, "/sse", practice_sse, "/sse?count=&interval="},
        {get, "/ws", practice_ws, "/ws"},
        {get, "/oauth/authorize", oauth_authorize, "/oauth/authorize"},
        {post, "/oauth/token", oauth_token, "/oauth/token"},
        {get, "/oauth/protected", oauth_protected, "/oauth/protected"},
        {get_post, "/graphql", graphql::serve_graphql, "/graphql?legacy="},
        {get_post, "/graphql-auth", graphql::serve_graphql_auth, "/graphql-auth"},
        {get, "/graphql-ws", graphql::graphql_ws_handler, "/graphql-ws?auth="},
        {post, "/graphql-sse", graphql::graphql_sse_handler, "/graphql-sse"},
    };
}

}  // namespace tavrel::testkit
