// `tavrel run` with the secret values of this computer: a real data folder (TAVREL_DATA_DIR) whose
// secrets store and key the program's own store code writes, a workspace in a temporary folder
// and the recording HTTP peer on 127.0.0.1. A secret with a value here goes out with it and stays
// masked in the report; one without a value is never sent empty: it stays unresolved and the
// report says how to give it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "api/tests/runner/run_peer.hpp"
#include "cli/tests/run_binary.hpp"
#include "core/json/json.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/scoped_values.hpp"
#include "workspace/store/secret_key.hpp"
#include "workspace/store/secrets.hpp"
#include "workspace/store/workspace.hpp"

namespace {

namespace fs = std::filesystem;
using tavrel::Json;
using tavrel::testing::contains;
using tavrel::testing::RunPeer;

struct SecretsFixture {
    explicit SecretsFixture(const RunPeer& server) {
        write("ws/tavrel.yaml", "version: 1\nid: sec\nname: Vault\nvariables:\n- key: base\n  value: " + server.base() +
                                    "\n- key: pin\n  value: ''\n  secret: true\n");
        write("ws/environments/local.yaml",
              "name: Local\nvariables:\n- key: token\n  value: ''\n  secret: true\n- key: user\n  value: ann\n");
        write("ws/requests/echo.yaml",
              "name: Echo\nseq: 0\nmethod: GET\nurl: '{{base}}/echo?user={{user}}'\nheaders:\n- key: X-Token\n  "
              "value: '{{token}}'\n- key: X-Pin\n  value: '{{pin}}'\n");
        fs::create_directories(data());
    }
    void write(const std::string& rel, const std::string& text) const {
        fs::create_directories((dir.path / rel).parent_path());
        std::ofstream(dir.path / rel, std::ios::binary) << text;
    }
    fs::path ws() const { return dir.path / "ws"; }
    fs::path data() const { return dir.path / "data"; }
    // Stores values as the desktop program does, with the key in `key_file` (made when missing).
    void store(const std::map<std::string, std::string>& env, const std::map<std::string, std::string>& workspace,
               const fs::path& key_file) const {
        auto opened = tavrel::workspace::Workspace::open(ws());
        ASSERT_TRUE(opened.has_value());
        const auto prefix = opened->scope_prefix();
        auto secrets =
            tavrel::workspace::Secrets::load(data() / "secrets.json", tavrel::workspace::file_key_source(key_file));
        ASSERT_TRUE(secrets->set_values(tavrel::workspace::env_scope_key(prefix, "local"), env).has_value());
        ASSERT_TRUE(secrets->set_values(tavrel::workspace::workspace_scope_key(prefix), workspace).has_value());
    }
    tavrel::testing::Outcome run(const std::string& args, bool stdout_only = false) const {
        return tavrel::testing::run_command("TAVREL_DATA_DIR='" + data().string() + "' " + TAVREL_BINARY + " run '" +
                                                ws().string() + "' -e Local " + args,
                                            stdout_only);
    }
    tavrel::testsupport::TempDir dir{"tavrel-run-secrets"};
};

const std::string kHowTo = "Give each one with --var NAME=VALUE";

// The X-Token and X-Pin headers of each request the peer received.
std::vector<std::pair<std::string, std::string>> sent_secrets(const RunPeer& server) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : server.requests()) {
        const auto* token = r.header("X-Token");
        const auto* pin = r.header("X-Pin");
        out.emplace_back(token ? *token : "(none)", pin ? *pin : "(none)");
    }
    return out;
}

TEST(RunSecrets, StoredValuesAreSentAndMaskedMissingOnesAreNamedNeverSentEmpty) {
    using Sent = std::pair<std::string, std::string>;
    const struct {
        std::string name;
        bool store;
        std::map<std::string, std::string> env, workspace;  // stored with this computer's key
        std::string args;
        Sent sent;                       // X-Token and X-Pin as the peer received them
        std::vector<std::string> says;   // in the output
        std::vector<std::string> never;  // not in the output
    } cases[] = {
        {"both stored",
         true,
         {{"token", "t0k-3n"}},
         {{"pin", "p1n-9"}},
         "",
         {"t0k-3n", "p1n-9"},
         {},
         {"t0k-3n", "p1n-9", "without a value", "unresolved"}},
        {"the environment's missing",
         true,
         {},
         {{"pin", "p1n-9"}},
         "",
         {"{{token}}", "p1n-9"},
         {"unresolved variables: token\n", "without a value on this computer (left unresolved): token\n",
          kHowTo + ", e.g. --var token="},
         {"p1n-9", "could not all be read"}},
        {"no store at all",
         false,
         {},
         {},
         "",
         {"{{token}}", "{{pin}}"},
         {"unresolved variables: pin, token\n", "(left unresolved): token, pin\n"},
         {}},
        {"--var gives the missing one",
         true,
         {},
         {{"pin", "p1n-9"}},
         "--var token=given-7",
         {"given-7", "p1n-9"},
         {},
         {"without a value", "unresolved"}},
        {"a data column gives it",
         true,
         {{"token", "t0k-3n"}},
         {},
         "-d {rows}",
         {"t0k-3n", "row-pin"},
         {},
         {"without a value", "unresolved", "t0k-3n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunPeer server;
        SecretsFixture f(server);
        if (c.store) f.store(c.env, c.workspace, f.data() / "secrets.key");
        f.write("rows.csv", "pin\nrow-pin\n");
        std::string args = c.args;
        if (auto at = args.find("{rows}"); at != std::string::npos)
            args.replace(at, 6, (f.dir.path / "rows.csv").string());
        const auto o = f.run(args);
        EXPECT_EQ(o.status, 0) << o.out;
        EXPECT_EQ(sent_secrets(server), std::vector<Sent>{c.sent}) << o.out;
        for (const auto& s : c.says) EXPECT_TRUE(contains(o.out, s)) << s << "\n" << o.out;
        for (const auto& s : c.never) EXPECT_FALSE(contains(o.out, s)) << s << "\n" << o.out;
        EXPECT_TRUE(o.out.ends_with("PASSED\n")) << o.out;
    }
}

TEST(RunSecrets, ValuesSavedWithAnotherKeyAreMissingAndTheKeyFileIsLeftAlone) {
    RunPeer server;
    SecretsFixture f(server);
    f.store({{"token", "t0k-3n"}}, {{"pin", "p1n-9"}}, f.dir.path / "other-computer.key");
    const auto before = f.dir.path / "secrets.before";
    fs::copy_file(f.data() / "secrets.json", before);

    const auto o = f.run("");
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(sent_secrets(server), (std::vector<std::pair<std::string, std::string>>{{"{{token}}", "{{pin}}"}}));
    EXPECT_TRUE(contains(o.out, "(left unresolved): token, pin\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "could not all be read")) << o.out;
    // The run reads the data folder and never writes it: no key of its own, the store unchanged.
    EXPECT_FALSE(fs::exists(f.data() / "secrets.key"));
    std::ifstream a(f.data() / "secrets.json"), b(before);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), std::string(std::istreambuf_iterator<char>(b), {}));
}

TEST(RunSecrets, TheJsonReportStaysJsonAndTheNoteGoesToStandardError) {
    RunPeer server;
    SecretsFixture f(server);
    f.store({{"token", "t0k-3n"}}, {}, f.data() / "secrets.key");
    const auto json = f.run("--json", true);
    EXPECT_EQ(json.status, 0) << json.out;
    const auto j = Json::parse(json.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << json.out;
    EXPECT_EQ(j["results"][0]["unresolved"], Json::array({"pin"}));
    EXPECT_FALSE(contains(json.out, "t0k-3n")) << json.out;
    EXPECT_FALSE(contains(json.out, "without a value")) << json.out;

    const auto both = f.run("--json");
    EXPECT_TRUE(contains(both.out, "(left unresolved): pin\n")) << both.out;
}

// What a response echoes of a stored secret reaches the report only masked: in the names of tests
// built from it, an assertion that quotes it, a script error, console lines (in hex, in upper case,
// its first 12 characters), as text, as JSON and as JUnit XML, which CI systems publish.
TEST(RunSecrets, AnEchoedSecretIsMaskedInEveryReport) {
    RunPeer server;
    SecretsFixture f(server);
    const std::string secret = "t0k-3n-echoed-by-the-server";
    f.store({{"token", secret}}, {{"pin", "p1n-9"}}, f.data() / "secrets.key");
    f.write("ws/requests/leak.yaml",
            "name: Leak\nseq: 1\nmethod: GET\nurl: '{{base}}/echo'\nheaders:\n- key: X-Run\n  value: '{{token}}'\n"
            "scripts:\n  postResponse: |\n"
            "    const run = pm.response.json().run;\n"
            "    pm.test('echo is ' + run, function () { pm.expect(run).to.equal('x'); });\n"
            "    console.log('hex ' + [...run].map(c => c.charCodeAt(0).toString(16)).join(''));\n"
            "    console.log('upper ' + run.toUpperCase() + ' start ' + run.slice(0, 12));\n"
            "    throw new Error('cannot use ' + run);\n");
    std::string hex;
    for (unsigned char c : secret) hex += fmt::format("{:02x}", c);
    std::string upper = secret;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<std::string> never = {secret, hex, upper, secret.substr(0, 12)};
    const auto junit = f.dir.path / "report.xml";
    for (const std::string args : {std::string(), std::string("--json"), "--junit " + junit.string()}) {
        SCOPED_TRACE(args);
        const auto o = f.run(args);
        EXPECT_EQ(o.status, 1) << o.out;
        std::string shown = o.out;
        if (args.starts_with("--junit")) {
            std::ifstream in(junit);
            shown = std::string(std::istreambuf_iterator<char>(in), {});
        }
        EXPECT_TRUE(contains(shown, "{{token}}")) << shown;
        for (const auto& n : never) EXPECT_FALSE(contains(shown, n)) << n << "\n" << shown;
    }
}

}  // namespace
