#include "api/agents/method_label.hpp"

namespace tavrel::api::agents {

std::string request_method_label(const workspace::Request& request) {
    using workspace::RequestKind;
    if (request.kind != RequestKind::http) return std::string(rec::enum_name(request.kind));
    if (request.body.type == workspace::BodyType::graphql) return "GraphQL";
    return request.method;
}

}  // namespace tavrel::api::agents
