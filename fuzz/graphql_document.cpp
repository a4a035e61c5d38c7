// Reads arbitrary bytes as a GraphQL document of the practice server and runs it. The token list
// always ends with one eof token, a document that parses has an operation, and the executor gives
// data or a non-empty error list; deep nesting and fragments that multiply must end with an
// error, not exhaust the stack or the memory.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "testkit/graphql/executor.hpp"

using namespace tavrel;
using namespace tavrel::testkit::graphql;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tokens = gql_tokenize(text);
    if (tokens) {
        if (tokens->empty() || tokens->back().kind != GqlTokenKind::eof) std::abort();
        for (std::size_t i = 0; i + 1 < tokens->size(); ++i)
            if ((*tokens)[i].kind == GqlTokenKind::eof) std::abort();
        auto doc = gql_parse_document(*tokens);
        if (doc && doc->operations.empty()) std::abort();
    }
    static const Json variables = Json{{"id", "1"}, {"n", 2}, {"list", Json::array({1, "x"})}};
    for (const bool legacy : {false, true}) {
        auto answer = gql_execute(text, variables, std::nullopt, legacy);
        if (answer ? !answer->is_object() : (!answer.error().is_array() || answer.error().empty())) std::abort();
    }
    return 0;
}
