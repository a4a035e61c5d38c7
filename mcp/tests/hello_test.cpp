#include "mcp/hello.hpp"

#include <gtest/gtest.h>

#include "mcp/proof.hpp"

namespace tavrel::mcp {
namespace {

const std::string token(64, 'a');

TEST(AgentProof, IsSha256OfLabelRoleNonceAndTokenInLowercaseHex) {
    const auto p = agent_proof(token, bridge_role, "n");
    EXPECT_EQ(p.size(), 64u);
    EXPECT_EQ(p.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(p, agent_proof(token, app_role, "n")) << "the roles tell the two directions apart";
    EXPECT_NE(p, agent_proof(token, bridge_role, "m"));
    EXPECT_EQ(p, agent_proof(token, bridge_role, "n"));
    EXPECT_EQ(proof_label.size(), 12u);
    // SHA-256 of "tavrel-agent\nbridge\n0123456789abcdef\n" and the token, no line feed at the end.
    EXPECT_EQ(agent_proof(token, bridge_role, "0123456789abcdef"),
              "75f07e3c193dd767f9c5fbacfb475bd9f497e82bfd2d0910d880cf10f88cddc4");
    EXPECT_EQ(agent_proof(token, app_role, "0123456789abcdef"),
              "37a841cdd7ab1b6fb59a0a9e3d9ab3dbb59a59273d71312aec8f2cacda40c281");
}

TEST(AgentHello, LinesAreCompactWithTheirKeysInOrder) {
    const std::string proof(64, 'f');
    EXPECT_EQ(hello_accepted_line(proof), R"({"ok":true,"proof":")" + proof + "\"}");
    EXPECT_EQ(hello_refused_line, R"({"error":"Not allowed"})");
    EXPECT_EQ(hello_line({"Claude", "n", "p"}), R"({"client":"Claude","nonce":"n","proof":"p"})");
}

TEST(AgentHello, DesktopSideAcceptsOnlyAProofOfTheToken) {
    const std::string n32(32, '1');
    auto line = [](std::string client_part, std::string nonce, std::string proof) {
        return "{" + client_part + "\"nonce\":\"" + nonce + "\",\"proof\":\"" + proof + "\"}";
    };
    auto upper = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    struct Case {
        const char* name;
        std::string line;
        bool accepted;
    };
    const Case cases[] = {
        {"right proof", line("\"client\":\"Claude\",", n32, agent_proof(token, bridge_role, n32)), true},
        {"no client", line("", n32, agent_proof(token, bridge_role, n32)), true},
        {"extra key", line("\"x\":{\"y\":[1]},", n32, agent_proof(token, bridge_role, n32)), true},
        {"array form", "[\"c\",\"" + n32 + "\",\"" + agent_proof(token, bridge_role, n32) + "\"]", true},
        {"nonce of 16", line("", std::string(16, 'n'), agent_proof(token, bridge_role, std::string(16, 'n'))), true},
        {"nonce of 128", line("", std::string(128, 'n'), agent_proof(token, bridge_role, std::string(128, 'n'))), true},
        {"nonce of 15", line("", std::string(15, 'n'), agent_proof(token, bridge_role, std::string(15, 'n'))), false},
        {"nonce of 129", line("", std::string(129, 'n'), agent_proof(token, bridge_role, std::string(129, 'n'))),
         false},
        {"app role", line("", n32, agent_proof(token, app_role, n32)), false},
        {"uppercase proof", line("", n32, upper(agent_proof(token, bridge_role, n32))), false},
        {"other token", line("", n32, agent_proof(std::string(64, 'b'), bridge_role, n32)), false},
        {"nonce twice", "{\"nonce\":\"" + n32 + "\"," + line("", n32, agent_proof(token, bridge_role, n32)).substr(1),
         false},
        {"other key twice", line("\"x\":1,\"x\":1,", n32, agent_proof(token, bridge_role, n32)), false},
        {"client twice", line("\"client\":\"a\",\"client\":\"a\",", n32, agent_proof(token, bridge_role, n32)), false},
        {"no nonce", "{\"proof\":\"" + agent_proof(token, bridge_role, "") + "\"}", false},
        {"array of two", "[\"c\",\"" + n32 + "\"]", false},
        {"array of four", "[\"c\",\"" + n32 + "\",\"" + agent_proof(token, bridge_role, n32) + "\",\"d\"]", false},
        {"no proof", "{\"nonce\":\"" + n32 + "\"}", false},
        {"client not a string", line("\"client\":5,", n32, agent_proof(token, bridge_role, n32)), false},
        {"trailing characters", line("", n32, agent_proof(token, bridge_role, n32)) + "x", false},
        {"not json", "hello", false},
        {"a number", "5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hello = parse_hello(c.line);
        EXPECT_EQ(hello && hello_proves_token(*hello, token), c.accepted);
    }
}

TEST(AgentHello, BridgeSideAcceptsOnlyTheAppsProofOverItsNonce) {
    const std::string nonce(32, '7');
    const auto good = agent_proof(token, app_role, nonce);
    struct Case {
        std::string answer;
        bool accepted;
    };
    const Case cases[] = {
        {hello_accepted_line(good), true},
        {R"({"ok":"true","proof":")" + good + "\"}", false},
        {R"({"ok":true,"proof":")" + agent_proof(token, bridge_role, nonce) + "\"}", false},
        {R"({"ok":true})", false},
        {std::string(hello_refused_line), false},
        {"not json", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(answer_proves_token(c.answer, token, nonce), c.accepted);
    }
}

}  // namespace
}  // namespace tavrel::mcp
