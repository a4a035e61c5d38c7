#include "workspace/store/scenarios_store.hpp"

#include <gtest/gtest.h>

#include "workspace/store/fsutil.hpp"
#include "workspace/tests/store/store_fixture.hpp"

namespace tavrel::workspace {
namespace scenarios_store_test {

using testing::StoreFixture;

Scenario scenario(std::string name, std::uint32_t seq = 0) {
    Scenario s;
    s.name = std::move(name);
    s.seq = seq;
    return s;
}

std::string text(std::string name, std::uint32_t seq) {
    return "name: " + name + "\nseq: " + std::to_string(seq) + "\nsteps: []\n";
}

// Steps nested `depth` levels deep (parallel inside parallel), a wait at the bottom.
std::vector<Step> nested(int depth) {
    std::vector<Step> list = {Step{"", true, false, StepKind{StepWait{5}}}};
    for (int i = 1; i < depth; ++i) list = {Step{"", true, false, StepKind{StepParallel{std::move(list)}}}};
    return list;
}

std::vector<std::string> ids_and_names(const std::vector<ScenarioNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.id + "=" + n.name);
    return out;
}

TEST(ScenariosStore, IdsPathsAndLinks) {
    StoreFixture f;
    EXPECT_EQ(scenario_file_path(f.ws, "/auth/login/").value(), f.ws.root / "scenarios" / "auth" / "login.yaml");
    for (std::string bad : std::vector<std::string>{"auth//login", ".hidden/x", "../x", "a\\b", "a/..", "a/b\x01"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(scenarios::read(f.ws, bad).error().message, "Invalid scenario id '" + bad + "'");
    }
    EXPECT_EQ(scenarios::read(f.ws, "/").error().message, "Give the scenario's id");
    EXPECT_EQ(scenarios::read(f.ws, "/auth/gone/").error().message, "Scenario '/auth/gone/' not found");
    EXPECT_EQ(scenario_folder_path(f.ws, "nope").error().message, "Scenario folder 'nope' not found");

    // Without "scenarios/" everything is empty, and listing does not create it.
    EXPECT_TRUE(scenarios::tree(f.ws).value().empty());
    EXPECT_TRUE(scenarios::ids(f.ws).value().empty());
    EXPECT_FALSE(f.exists("scenarios"));

    f.write("scenarios/auth/real.yaml", text("Real", 0));
    std::filesystem::create_symlink(f.ws.root / "scenarios" / "auth" / "real.yaml",
                                    f.ws.root / "scenarios" / "auth" / "login.yaml");
    EXPECT_EQ(scenarios::read(f.ws, "auth/login").error().message,
              "Scenario 'auth/login' is a symbolic link, which is not followed");
    EXPECT_EQ(ids_and_names(scenarios::list(f.ws).value()), (std::vector<std::string>{"auth/real=Real"}));
    std::filesystem::create_directories(f.dir / "other");
    std::filesystem::rename(f.ws.root / "scenarios", f.dir / "other" / "scenarios");
    std::filesystem::create_directory_symlink(f.dir / "other" / "scenarios", f.ws.root / "scenarios");
    EXPECT_EQ(scenarios::tree(f.ws).error().message, "Scenario '' goes through a symbolic link, which is not followed");
}

TEST(ScenariosStore, TreeOrderAndEntriesThatAreNotScenarios) {
    StoreFixture f;
    f.write("scenarios/beta.yaml", text("beta", 0));
    f.write("scenarios/alpha.yaml", text("Alpha", 0));
    f.write("scenarios/zeta/_folder.yaml", "name: zeta\nseq: 0\n");
    f.write("scenarios/zeta/inner.yaml", text("Inner", 0));
    f.write("scenarios/broken.yaml", "name: [\n");
    f.write("scenarios/Login.YAML", text("Upper", 0));
    f.write("scenarios/.hidden.yaml", text("Hidden", 0));
    f.write("scenarios/_FOLDER.yaml", "name: root\n");
    auto deep = scenario("Deep");
    deep.steps = nested(17);
    ASSERT_TRUE(write_scenario_file(f.ws.root / "scenarios" / "deep.yaml", deep).has_value());

    const auto tree = scenarios::tree(f.ws).value();
    EXPECT_EQ(ids_and_names(tree),
              (std::vector<std::string>{"zeta=zeta", "alpha=Alpha", "beta=beta", "broken=broken", "deep=deep"}));
    EXPECT_EQ(tree[0].children.size(), 1u);
    EXPECT_EQ(tree[3].seq, 4294967295u);
    EXPECT_NE(tree[3].error.value_or("").find("Invalid YAML"), std::string::npos);
    EXPECT_EQ(tree[4].error.value_or(""), "Steps are nested more than 16 levels deep");
    EXPECT_EQ(scenarios::read(f.ws, "deep").error().message, "Steps are nested more than 16 levels deep");
    EXPECT_EQ(ids_and_names(scenarios::list(f.ws).value()),
              (std::vector<std::string>{"zeta/inner=Inner", "alpha=Alpha", "beta=beta", "broken=broken", "deep=deep"}));
    EXPECT_EQ(scenarios::ids(f.ws).value(), (std::vector<std::string>{"zeta"}));

    auto counted = scenario("Counted");
    counted.steps = nested(3);
    counted.always = nested(1);
    EXPECT_EQ(Scenario::count_steps(counted), 4u);
}

// The scenario tree, too, is listed 33 levels deep, a folder on the 33rd level without its entries.
TEST(ScenariosStore, TreeListsThirtyThreeLevels) {
    StoreFixture f;
    std::string dir = "scenarios/";
    for (int level = 1; level <= 33; ++level) dir += "f/";
    f.write(dir + "inside.yaml", text("inside", 0));
    f.write(dir.substr(0, dir.size() - 2) + "last.yaml", text("last", 1));
    const auto tree = scenarios::tree(f.ws).value();
    const std::vector<ScenarioNode>* level = &tree;
    for (int depth = 1; depth < 33; ++depth) {
        ASSERT_EQ(level->size(), 1u) << depth;
        level = &level->front().children;
    }
    ASSERT_EQ(level->size(), 2u);
    for (const auto& n : *level) {
        EXPECT_EQ(n.folder ? "f" : "last", n.name);
        EXPECT_TRUE(n.children.empty()) << n.name;
    }
}

Step step(StepKind kind) { return Step{"", true, false, std::move(kind)}; }

// Each scenario of the table goes through the store three ways: created, saved over a good one,
// and written past the check and then listed and read. The check judges the {{ }} texts and the
// names the steps define; a refused file stays on disk and is listed with its problem.
TEST(ScenariosStore, TemplateChecksRefuseBrokenReferences) {
    struct Case {
        std::string label;
        Scenario s;
        std::optional<std::string> problem;
    };
    auto with = [](std::vector<StepValue> vars, std::vector<Step> steps, std::vector<Step> always = {}) {
        Scenario s = scenario("S");
        s.variables = std::move(vars);
        s.steps = std::move(steps);
        s.always = std::move(always);
        return s;
    };
    auto request = [](std::string input, std::string check) {
        StepRequest r{.request = "users/get"};
        r.inputs = {{"id", "{{userId}}", true}, {"token", std::move(input), true}};
        r.checks = {{.from = OutputSource::status, .path = "", .op = CheckOp::equals, .value = std::move(check)}};
        return step(StepKind{std::move(r)});
    };
    auto set = [](std::string key, std::string value, bool enabled = true) {
        return step(StepKind{StepSet{{{std::move(key), std::move(value), enabled}}}});
    };
    auto ask = [](std::string message) { return step(StepKind{StepAsk{.variable = "code", .message = message}}); };
    auto deep_with = [](std::size_t depth, Step bottom) {
        std::vector<Step> list = {std::move(bottom)};
        for (std::size_t i = 1; i < depth; ++i) list = {step(StepKind{StepParallel{std::move(list)}})};
        return list;
    };
    auto output = [](std::string variable) {
        StepRequest r{.request = "users/get"};
        r.outputs = {{.variable = std::move(variable), .path = "$.id"}};
        return step(StepKind{std::move(r)});
    };
    auto asking = [](std::string variable) { return step(StepKind{StepAsk{.variable = std::move(variable)}}); };
    StepRequest named_rows{.request = "users/get"};
    named_rows.inputs = {{"c}", "1", false}, {" token ", "t", true}};
    named_rows.outputs = {{.variable = "   "}, {.variable = " id ", .path = "$.id"}};
    StepRequest tabbed_input{.request = "users/get"};
    tabbed_input.inputs = {{"to\tken", "t", true}};
    StepIf else_loop{.when = {.rules = {{.value = "{{a}}", .op = CheckOp::equals, .to = "1"}}}};
    else_loop.else_steps = {step(StepKind{StepForEach{.list = "[1]", .as = "it em"}})};
    StepScenario child{.scenario = "child"};
    child.inputs = {{"in put", "1", false}, {"ok", "1", true}};
    child.outputs = {{"res ult", "x", true}};
    StepIf branching{.when = {.rules = {{.value = "{{a}}", .op = CheckOp::equals, .to = "1"}}}};
    branching.else_if = {Branch{{.rules = {{.value = "{{b", .op = CheckOp::equals, .to = "2"}}}, {}}};

    const std::vector<Case> cases = {
        {"valid texts, nested references and an expression",
         with({{"base", "{{ {{env}}Url }}/v1", true}, {"n", "= {{not a template", true}},
              {request("Bearer {{token}}", "200"), set("json", R"({"a":{"b":"{{c}}"}})"), ask("Code for {{$email}}?")},
              {set("done", "}} stray closing braces")}),
         std::nullopt},
        {"an unclosed reference in a variable", with({{"ok", "{{a}}", true}, {"url", "{{host/x", true}}, {}),
         R"(Variables: "{{host/x" is never closed with }})"},
        {"a disabled variable is not checked", with({{"url", "{{host", false}}, {}), std::nullopt},
        {"an empty reference in a request step's input", with({}, {set("x", "1"), request("Bearer {{ }}", "200")}),
         R"(steps/1 input token: "{{ }}" names no variable)"},
        {"a request step's check value", with({}, {request("t", "{{code\n}}")}),
         R"(steps/0 check 1: "{{code" has a line break before its }})"},
        {"a step nested in a repeat", with({}, {step(StepKind{StepRepeat{.steps = {set("x", "1"), ask("Code {{x")}}})}),
         R"(steps/0/steps/1 message: "{{x" is never closed with }})"},
        {"an else-if condition", with({}, {step(StepKind{branching})}),
         R"(steps/0/elseIf/0 condition: "{{b" is never closed with }})"},
        {"a disabled row of a step is not checked", with({}, {set("x", "{{", false)}), std::nullopt},
        {"the always list", with({}, {set("x", "{{a}}")}, {set("y", "1"), set("cleanup", "{{a}")}),
         R"(always/1 value cleanup: "{{a}" is never closed with }})"},
        {"the first problem is the one reported", with({{"v", "{{", true}}, {ask("{{")}),
         R"(Variables: "{{" is never closed with }})"},
        {"16 levels allowed", with({}, deep_with(16, ask("{{ok}}"))), std::nullopt},
        {"16 levels with a broken text at the bottom", with({}, deep_with(16, ask("{{"))),
         R"(steps/0/steps/0/steps/0/steps/0/steps/0/steps/0/steps/0/steps/0/steps/0/steps/0/steps/0/steps/0/steps/0/steps/0/steps/0/steps/0 message: "{{" is never closed with }})"},
        {"an output that cannot be a variable, before a later bad ask", with({}, {output("a b"), asking("x}")}),
         "An output: 'a b' can't be a variable name (no spaces or braces)"},
        {"trimmed names, a blank output and a disabled input with braces pass",
         with({}, {step(StepKind{named_rows}), asking(" code "), set("a{", "1", false)}), std::nullopt},
        {"a tab inside an input's name", with({}, {step(StepKind{tabbed_input})}),
         "An input: 'to\tken' can't be a variable name (no spaces or braces)"},
        {"a set value with a brace", with({}, {set("ok", "1"), set("a{", "1")}),
         "Set values: 'a{' can't be a variable name (no spaces or braces)"},
        {"a loop variable in an else branch", with({}, {step(StepKind{else_loop})}),
         "For each: 'it em' can't be a variable name (no spaces or braces)"},
        {"a scenario step's output in the always list, its disabled input left alone",
         with({}, {}, {step(StepKind{child})}),
         "Run scenario: 'res ult' can't be a variable name (no spaces or braces)"},
        {"an ask step's variable", with({}, {asking("x}")}),
         "Ask for a value: 'x}' can't be a variable name (no spaces or braces)"},
        {"the variables are judged before any name", with({{"v", "{{", true}}, {output("a b")}),
         R"(Variables: "{{" is never closed with }})"},
        {"an earlier step's text before a later step's name", with({}, {ask("{{"), output("a b")}),
         R"(steps/0 message: "{{" is never closed with }})"},
        {"a step's texts before its own names", with({}, {set("a b", "{{")}),
         R"(steps/0 value a b: "{{" is never closed with }})"},
        {"17 levels refused before any text is looked at", with({{"v", "{{", true}}, {}, deep_with(17, ask("{{ok}}"))),
         "Steps are nested more than 16 levels deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StoreFixture f;
        EXPECT_EQ(Scenario::check_templates(c.s), c.problem);
        auto created = scenarios::create(f.ws, "", c.s);
        auto good = scenarios::create(f.ws, "", scenario("Good")).value();
        auto saved = scenarios::save(f.ws, good, c.s);
        ASSERT_TRUE(write_scenario_file(f.ws.root / "scenarios" / "raw.yaml", c.s).has_value());
        const auto nodes = scenarios::list(f.ws).value();
        const auto read = scenarios::read(f.ws, "raw");
        if (!c.problem) {
            EXPECT_TRUE(created.has_value());
            EXPECT_TRUE(saved.has_value());
            EXPECT_EQ(read.value(), c.s);
            continue;
        }
        for (const auto* r : {&created, &saved}) {
            ASSERT_FALSE(r->has_value());
            EXPECT_EQ(r->error().kind, WorkspaceErrorKind::invalid_input);
            EXPECT_EQ(r->error().message, *c.problem);
        }
        EXPECT_EQ(scenarios::read(f.ws, good).value(), scenario("Good"));
        ASSERT_EQ(read.error().kind, WorkspaceErrorKind::invalid_input);
        EXPECT_EQ(read.error().message, *c.problem);
        ASSERT_EQ(nodes.size(), 2u);
        EXPECT_EQ(nodes.back().id, "raw");
        EXPECT_EQ(nodes.back().name, "raw");
        EXPECT_EQ(nodes.back().steps, 0u);
        EXPECT_EQ(nodes.back().seq, 4294967295u);
        EXPECT_EQ(nodes.back().error, c.problem);
    }
}

TEST(ScenariosStore, FileForm) {
    StoreFixture f;
    const auto path = f.ws.root / "scenarios" / "a.yaml";
    ASSERT_TRUE(write_scenario_file(path, scenario("A")).has_value());
    EXPECT_EQ(f.read("scenarios/a.yaml"), text("A", 0));
    EXPECT_EQ(scenarios::read(f.ws, "a").value(), scenario("A"));
    EXPECT_EQ(write_scenario_file(path, scenario(" ")).error().message, "Name cannot be empty");
    auto huge = scenario("A");
    huge.docs.assign(read_limit_bytes, 'x');
    EXPECT_EQ(write_scenario_file(path, huge).error().message, "The scenario is larger than 50 MB");
    EXPECT_EQ(f.read("scenarios/a.yaml"), text("A", 0));

    // A text of exactly 50 MB is written and reads back; one byte more is refused.
    const auto probe = f.ws.root / "scenarios" / "probe.yaml";
    huge.docs.assign(1000, 'x');
    ASSERT_TRUE(write_scenario_file(probe, huge).has_value());
    huge.docs.assign(read_limit_bytes - (std::filesystem::file_size(probe) - 1000), 'x');
    ASSERT_TRUE(write_scenario_file(probe, huge).has_value());
    EXPECT_EQ(std::filesystem::file_size(probe), read_limit_bytes);
    EXPECT_EQ(scenarios::read(f.ws, "probe").value().docs.size(), huge.docs.size());
    huge.docs += 'x';
    EXPECT_EQ(write_scenario_file(probe, huge).error().message, "The scenario is larger than 50 MB");
}

TEST(ScenariosStore, CreateSaveAndDuplicate) {
    StoreFixture f;
    EXPECT_EQ(scenarios::create(f.ws, "", scenario("Login", 42)).value(), "Login");
    EXPECT_EQ(scenarios::read(f.ws, "Login").value().seq, 0u);
    auto deep = scenario("Deep");
    deep.steps = nested(17);
    EXPECT_EQ(scenarios::create(f.ws, "", deep).error().message, "Steps are nested more than 16 levels deep");

    f.write("scenarios/auth/s3.yaml", text("s3", 3));
    f.write("scenarios/auth/s7.yaml", text("s7", 7));
    f.write("scenarios/auth/bad.yaml", "steps: 1\n");
    EXPECT_EQ(scenarios::create(f.ws, "auth", scenario("Login")).value(), "auth/Login");
    EXPECT_EQ(scenarios::read(f.ws, "auth/Login").value().seq, 8u);

    // Saving keeps the seq; a new slug renames, the same slug in other case does not.
    EXPECT_EQ(scenarios::save(f.ws, "/Login/", scenario("LOGIN", 9)).value(), "Login");
    EXPECT_EQ(scenarios::read(f.ws, "Login").value(), scenario("LOGIN", 0));
    EXPECT_EQ(scenarios::save(f.ws, "Login", scenario("Sign in")).value(), "Sign in");
    EXPECT_FALSE(f.exists("scenarios/Login.yaml"));

    // A file whose own name is the free one keeps it.
    EXPECT_EQ(scenarios::create(f.ws, "", scenario("Sign in")).value(), "Sign in 2");
    EXPECT_EQ(scenarios::save(f.ws, "Sign in 2", scenario("Sign in")).value(), "Sign in 2");

    EXPECT_EQ(scenarios::duplicate(f.ws, "auth/Login").value(), "auth/Login copy");
    EXPECT_EQ(scenarios::duplicate(f.ws, "auth/Login").value(), "auth/Login copy 2");
    EXPECT_EQ(scenarios::read(f.ws, "auth/Login copy 2").value().name, "Login copy");
    EXPECT_EQ(scenarios::read(f.ws, "auth/Login copy 2").value().seq, 10u);
}

// The folder comes before the name: an unknown folder is reported whatever the name, and the
// root folder is made even when the name is then refused; the claimed file does not stay.
TEST(ScenariosStore, CreateFindsTheFolderBeforeTheNameIsChecked) {
    StoreFixture f;
    std::filesystem::remove_all(f.ws.root / "scenarios");
    for (const auto* name : {"", "  "}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(scenarios::create(f.ws, "nowhere", scenario(name)).error().message,
                  "Scenario folder 'nowhere' not found");
        EXPECT_EQ(scenarios::create(f.ws, "", scenario(name)).error().message, "Name cannot be empty");
        EXPECT_TRUE(std::filesystem::is_directory(f.ws.root / "scenarios"));
        EXPECT_TRUE(std::filesystem::is_empty(f.ws.root / "scenarios"));
    }
    EXPECT_EQ(scenarios::create(f.ws, "nowhere", scenario(std::string(201, 'n'))).error().message,
              "Scenario folder 'nowhere' not found");
    EXPECT_EQ(scenarios::create(f.ws, "", scenario(std::string(201, 'n'))).error().message,
              "Name is too long (max 200 characters)");
    EXPECT_TRUE(std::filesystem::is_empty(f.ws.root / "scenarios"));
}

TEST(ScenariosStore, MoveWithRenumbering) {
    StoreFixture f;
    for (auto n : {"a", "b", "c"}) scenarios::create(f.ws, "", scenario(n)).value();
    const auto inner = scenarios::create_folder(f.ws, "", "Inner").value();
    f.write("scenarios/Inner/c.yaml", text("c", 0));

    EXPECT_EQ(scenarios::move_item(f.ws, "c", false, "", 0).value(), "c");
    EXPECT_EQ(ids_and_names(scenarios::walk(f.ws, f.ws.root / "scenarios", 0)),
              (std::vector<std::string>{"c=c", "a=a", "b=b", "Inner=Inner"}));
    EXPECT_EQ(scenarios::read(f.ws, "a").value().seq, 1u);

    EXPECT_EQ(scenarios::move_item(f.ws, "c", false, inner, 99).value(), "Inner/c 2");
    EXPECT_EQ(scenarios::read(f.ws, "Inner/c 2").value().seq, 1u);
    EXPECT_EQ(scenarios::move_item(f.ws, "a", false, inner, std::nullopt).value(), "Inner/a");

    const auto sub = scenarios::create_folder(f.ws, inner, "Sub").value();
    EXPECT_EQ(scenarios::move_item(f.ws, inner, true, sub, std::nullopt).error().message,
              "A folder cannot be moved into itself");
    EXPECT_EQ(scenarios::move_item(f.ws, inner, true, inner, std::nullopt).error().message,
              "A folder cannot be moved into itself");
    EXPECT_EQ(scenarios::move_item(f.ws, "/", true, inner, std::nullopt).error().message,
              "This needs a folder of scenarios");
    EXPECT_EQ(scenarios::move_item(f.ws, sub, true, "", 0).value(), "Sub");
    EXPECT_EQ(scenarios::tree(f.ws).value().front().id, "Sub");
}

TEST(ScenariosStore, FoldersRenameEnsureAndTrash) {
    StoreFixture f;
    EXPECT_EQ(scenarios::create_folder(f.ws, "", "  Orders  ").value(), "Orders");
    EXPECT_EQ(read_folder_meta(f.ws.root / "scenarios" / "Orders").value().name, "Orders");
    EXPECT_EQ(scenarios::create_folder(f.ws, "", "   ").error().message, "Name cannot be empty");
    // A rename that changes only letter case renames the folder on disk.
    EXPECT_EQ(scenarios::rename_folder(f.ws, "Orders", "ORDERS").value(), "ORDERS");
    EXPECT_TRUE(std::filesystem::is_directory(f.ws.root / "scenarios" / "ORDERS"));
    EXPECT_EQ(scenarios::rename_folder(f.ws, "", "x").error().message, "This needs a folder of scenarios");

    f.write("scenarios/auth/_folder.yaml", "name: Authentication\nseq: 3\n");
    EXPECT_EQ(scenarios::ensure_folder_path(f.ws, " Auth / Login ").value(), "auth/Login");
    EXPECT_EQ(scenarios::ensure_folder_path(f.ws, "authentication/login").value(), "auth/Login");
    EXPECT_EQ(scenarios::ensure_folder_path(f.ws, "").value(), "");
    EXPECT_EQ(scenarios::ensure_folder_path(f.ws, "/").value(), "");

    scenarios::create(f.ws, "auth/Login", scenario("Trash me")).value();
    ASSERT_TRUE(scenarios::trash(f.ws, "auth/Login/Trash me").has_value());
    EXPECT_TRUE(StoreFixture::in_trash("Trash me.yaml"));
    EXPECT_EQ(scenarios::trash(f.ws, "auth/Login/Trash me").error().kind, WorkspaceErrorKind::not_found);
    ASSERT_TRUE(scenarios::trash_folder(f.ws, "ORDERS").has_value());
    EXPECT_TRUE(StoreFixture::in_trash("ORDERS"));
    EXPECT_EQ(scenarios::trash_folder(f.ws, "/").error().message, "This needs a folder of scenarios");
}

}  // namespace scenarios_store_test
}  // namespace tavrel::workspace
