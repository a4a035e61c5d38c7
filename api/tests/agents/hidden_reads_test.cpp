// Nothing below a hidden name is read for an agent through the files a request or a run names on
// its own: a gRPC request's .proto files, its import folders and what those files import, and a
// scenario's data file; as given, through a link, or through an import line.
#include <fstream>

#include "api/agents/agent_file_path.hpp"

#include "api/tests/agents/tool_peer.hpp"

namespace tavrel::api::agents {
namespace hidden_reads_tests {

using namespace tool_peer;
namespace fs = std::filesystem;

constexpr std::string_view kRefusal = "\" starts with \".\": agents can't read hidden files or folders";

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

struct Hidden {
    Fixture f;
    fs::path root = f.dir / "ws";
    session::SessionPtr session;

    Hidden() {
        EXPECT_TRUE(f.call("workspace.create", Json{{"path", root.string()}, {"name", "Hidden"}}));
        auto s = f.api->settings_snapshot();
        s.agents.enabled = true;
        f.api->set_settings(std::move(s));
        session = f.api->register_agent("claude");
        const std::string service = "syntax = \"proto3\";\nservice S { }\n";
        write_file(root / ".secrets" / "svc.proto", service);
        write_file(root / "protos" / "plain.proto", service);
        write_file(root / "protos" / "imports_hidden.proto",
                   "syntax = \"proto3\";\n// import \"comment.proto\";\nimport public \".secrets/svc.proto\";\n");
        write_file(root / "protos" / "outer.proto", "syntax = \"proto3\";\nimport \"inner.proto\";\n");
        write_file(root / "protos" / "inner.proto", "syntax = \"proto3\";\nimport \"lib/svc.proto\";\n");
        fs::create_directory_symlink(root / ".secrets", root / "protos" / "lib");
        fs::create_symlink(root / ".secrets" / "svc.proto", root / "protos" / "linked.proto");
    }
    ToolOutcome run(const std::string& tool, Json args) {
        auto r = start_tool(f, tool, std::move(args), session);
        return finish(r);
    }
};

Json grpc_request(std::vector<std::string> files, std::vector<std::string> imports = {}) {
    return Json{{"request", Json{{"name", "G"},
                                 {"kind", "grpc"},
                                 {"url", "127.0.0.1:1"},
                                 {"grpc", Json{{"protoFiles", files}, {"importPaths", imports}}}}}};
}

TEST(AgentHiddenReads, AGrpcRequestReadsNoHiddenProtoFileImportFolderOrImport) {
    Hidden h;
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> imports;
        std::string refused;  // the message's start; empty: not refused for a hidden name
    };
    const Case cases[] = {
        {{".secrets/svc.proto"}, {}, "grpc.protoFiles: \".secrets"},
        {{"protos/linked.proto"}, {}, "grpc.protoFiles: \".secrets"},
        {{"protos/plain.proto"}, {".secrets"}, "grpc.importPaths: \".secrets"},
        {{"protos/imports_hidden.proto"}, {}, "grpc.protoFiles: \".secrets"},
        {{"protos/outer.proto"}, {}, "grpc.protoFiles: \".secrets"},
        {{"protos/plain.proto"}, {"protos"}, ""},
    };
    for (const auto& tool : {"send_request", "grpc_describe"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(tool) + " " + c.files.front());
            auto out = h.run(tool, grpc_request(c.files, c.imports));
            if (c.refused.empty()) {
                // Described from the files, or a send that found nothing listening at port 1.
                if (!out) EXPECT_EQ(out.error().message.find(kRefusal), std::string::npos) << out.error().message;
                continue;
            }
            ASSERT_FALSE(out) << out->result.dump();
            EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
            EXPECT_TRUE(out.error().message.starts_with(c.refused)) << out.error().message;
            EXPECT_NE(out.error().message.find(kRefusal), std::string::npos) << out.error().message;
        }
    EXPECT_TRUE(h.f.sink->of_type("confirm").empty());
}

// The imports are followed through at most 4096 files, so a cycle ends: a hidden import in the
// 4096th file of a chain is refused, one in the 4097th is never read.
TEST(AgentHiddenReads, ImportsAreFollowedThroughAtMost4096Files) {
    Hidden h;
    for (const int files : {4096, 4097}) {
        SCOPED_TRACE(files);
        const auto dir = h.root / fmt::format("chain{}", files);
        fs::create_directories(dir);
        for (int i = 0; i < files; ++i) {
            const auto next = i + 1 < files ? fmt::format("c{}.proto", i + 1) : std::string(".secrets/svc.proto");
            std::ofstream(dir / fmt::format("c{}.proto", i)) << "syntax = \"proto3\";\nimport \"" << next << "\";\n";
        }
        const auto refused = hidden_grpc_read(h.root, {fmt::format("chain{}/c0.proto", files)}, {});
        EXPECT_EQ(refused.has_value(), files == 4096) << refused.value_or("");
        if (refused) EXPECT_TRUE(refused->starts_with("grpc.protoFiles: \".secrets")) << *refused;
    }
}

TEST(AgentHiddenReads, AScenariosHiddenDataFileIsNotRead) {
    Hidden h;
    write_file(h.root / ".env.csv", "who\nann\n");
    write_file(h.root / "rows.csv", "who\nann\n");
    fs::create_symlink(h.root / ".env.csv", h.root / "linked.csv");
    const auto scenario = [](std::string_view file) {
        return fmt::format(R"({{"name": "Rows", "dataFile": "{}", "steps": [
          {{"type": "set", "values": [{{"key": "user", "value": "{{{{who}}}}"}}]}}]}})",
                           file);
    };
    for (const auto& [file, hidden] :
         {std::pair{".env.csv", ".env.csv"}, std::pair{"linked.csv", ".env.csv"}, std::pair{"rows.csv", ""}}) {
        SCOPED_TRACE(file);
        write_file(h.root / "scenarios" / "rows.yaml", scenario(file));
        auto out = h.run("run_scenario", Json{{"name", "Rows"}, {"waitSeconds", 60}});
        if (std::string_view(hidden).empty()) {
            ASSERT_TRUE(out) << out.error().message;
            continue;
        }
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind, ToolErrorKind::Invalid);
        EXPECT_EQ(out.error().message, "dataFile: \"" + std::string(hidden) + std::string(kRefusal));
    }
    // Saved by the agent: refused before anything is asked.
    auto saved = h.run("save_scenario", Json{{"name", "Rows"}, {"scenario", Json::parse(scenario(".env.csv"))}});
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("\".env.csv" + std::string(kRefusal)), std::string::npos)
        << saved.error().message;
}

}  // namespace hidden_reads_tests
}  // namespace tavrel::api::agents
