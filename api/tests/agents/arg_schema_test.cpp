// Input schemas made from argument records: the type each member gives, the required list, the
// texts merged in, and the tools that publish them saying what they said before.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>

#include "api/agents/tools/arg_records.hpp"
#include "api/agents/tools/arg_schema.hpp"
#include "api/agents/tools/registry.hpp"
#include "api/agents/tools/tool_args.hpp"
#include "api/tests/agents/schema_samples.hpp"

namespace tavrel::api::agents {
namespace arg_schema_tests {

enum class Shade : std::uint8_t { light, dark };
constexpr std::array<std::string_view, 2> enum_names(Shade) { return {"light", "dark"}; }

struct Inner {
    std::string id;
    std::optional<bool> on;
    static constexpr std::string_view record_name = "Inner";
    static constexpr auto fields() { return std::tuple{rec::required("id", &Inner::id), rec::field("on", &Inner::on)}; }
};

struct Every {
    std::string text;
    std::int32_t count = 0;
    std::uint64_t size = 0;
    double ratio = 0;
    bool flag = false;
    std::vector<std::string> names;
    std::optional<std::int64_t> maybe;
    Json anything;
    Inner inner;
    Shade shade = Shade::light;
    rec::StringMap<std::string> labels;
    std::vector<Inner> rows;
    std::optional<std::vector<Shade>> shades;

    static constexpr std::string_view record_name = "Every";
    static constexpr auto fields() {
        using E = Every;
        return std::tuple{rec::field("text", &E::text),     rec::field("count", &E::count),
                          rec::required("size", &E::size),  rec::field("ratio", &E::ratio),
                          rec::field("flag", &E::flag),     rec::field("names", &E::names),
                          rec::field("maybe", &E::maybe),   rec::required("anything", &E::anything),
                          rec::field("inner", &E::inner),   rec::field("shade", &E::shade),
                          rec::field("labels", &E::labels), rec::required("rows", &E::rows),
                          rec::field("shades", &E::shades)};
    }
};

TEST(ArgSchema, EachMemberTypeGivesItsPropertyAndRequiredKeepsFieldOrder) {
    const auto schema = tools::args_schema<Every>({});
    EXPECT_EQ(schema.dump(), Json::parse(R"({"type":"object","properties":{
        "text":{"type":"string"},
        "count":{"type":"integer"},
        "size":{"type":"integer"},
        "ratio":{"type":"number"},
        "flag":{"type":"boolean"},
        "names":{"type":"array","items":{"type":"string"}},
        "maybe":{"type":"integer"},
        "anything":{},
        "inner":{"type":"object","properties":{"id":{"type":"string"},"on":{"type":"boolean"}},"required":["id"]},
        "shade":{"type":"string","enum":["light","dark"]},
        "labels":{"type":"object","additionalProperties":{"type":"string"}},
        "rows":{"type":"array","items":{"type":"object","properties":{"id":{"type":"string"},
                "on":{"type":"boolean"}},"required":["id"]}},
        "shades":{"type":"array","items":{"type":"string","enum":["light","dark"]}}},
        "required":["size","anything","rows"]})")
                                 .dump());
}

TEST(ArgSchema, TextsMergeAfterTheGeneratedKeysAtAnyDepth) {
    Json row = Json::parse(R"({"description":"One row.","items":{"properties":{"on":{"description":"Lit."}}}})");
    Json any = Json::parse(R"({"type":"object","description":"Free form."})");
    const tools::PropertyTexts texts = {tools::described("names", "Who."), {"rows", row}, {"anything", any}};
    const auto schema = tools::args_schema<Every>(texts);
    const auto& p = schema["properties"];
    EXPECT_EQ(p["names"].dump(), R"({"type":"array","items":{"type":"string"},"description":"Who."})");
    EXPECT_EQ(p["rows"].dump(),
              R"({"type":"array","items":{"type":"object","properties":{"id":{"type":"string"},)"
              R"("on":{"type":"boolean","description":"Lit."}},"required":["id"]},"description":"One row."})");
    EXPECT_EQ(p["anything"].dump(), R"({"type":"object","description":"Free form."})");
    EXPECT_EQ(p["text"].dump(), R"({"type":"string"})");
    EXPECT_TRUE(tools::unknown_text_keys<Every>(texts).empty());
}

std::vector<std::string> keys_of(const Json& o) {
    std::vector<std::string> out;
    for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
    return out;
}

TEST(ArgSchema, AnOrderedTextSetsTheKeyOrderAndAWholeSchemaTextTheRequiredList) {
    // A null keeps the generated value at that place; keys the text does not name come after.
    Json labels = Json::parse(R"({"type":null,"description":"Tags."})");
    Json rows = Json::parse(R"({"items":{"properties":{"on":{"type":null,"description":"Lit."},"id":null},
                                         "required":["id","on"]}})");
    const tools::PropertyTexts texts = {tools::in_order("labels", labels),
                                        tools::in_order("rows", rows),
                                        {"", Json::parse(R"({"required":["size"]})")}};
    const auto schema = tools::args_schema<Every>(texts);
    const auto& p = schema["properties"];
    EXPECT_EQ(p["labels"].dump(),
              R"({"type":"object","description":"Tags.","additionalProperties":{"type":"string"}})");
    EXPECT_EQ(p["rows"].dump(),
              R"({"items":{"properties":{"on":{"type":"boolean","description":"Lit."},"id":{"type":"string"}},)"
              R"("required":["id","on"],"type":"object"},"type":"array"})");
    EXPECT_EQ(schema["required"].dump(), R"(["size"])");
    EXPECT_EQ(keys_of(schema), (std::vector<std::string>{"type", "properties", "required"}));
    EXPECT_TRUE(tools::unknown_text_keys<Every>(texts).empty());
    // A null for a key the record lacks adds nothing, and is named all the same.
    const tools::PropertyTexts stray = {tools::in_order("inner", Json::parse(R"({"properties":{"of":null}})"))};
    EXPECT_FALSE(tools::args_schema<Every>(stray)["properties"]["inner"]["properties"].contains("of"));
    EXPECT_EQ(tools::unknown_text_keys<Every>(stray), std::vector<std::string>{"inner.of"});
}

TEST(ArgSchema, TextsForKeysTheRecordLacksAreNamed) {
    struct Case {
        tools::PropertyTexts texts;
        std::vector<std::string> unknown;
    };
    const Case cases[] = {
        {{tools::described("nmes", "Who.")}, {"nmes"}},
        {{tools::described("text", "x"), tools::described("Text", "y")}, {"Text"}},
        {{{"inner", Json::parse(R"({"properties":{"id":{},"of":{}}})")}}, {"inner.of"}},
        {{{"rows", Json::parse(R"({"items":{"properties":{"on":{},"off":{}}}})")}}, {"rows[].off"}},
        {{{"text", Json::parse(R"({"properties":{"a":{}}})")}}, {"text.a"}},
        {{tools::described("inner", "x"), tools::described("rows", "y")}, {}},
        // A `Json` member's text is its whole schema, with properties of its own.
        {{{"anything", Json::parse(R"({"properties":{"free":{}}})")}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.unknown));
        EXPECT_EQ(tools::unknown_text_keys<Every>(c.texts), c.unknown);
    }
    // The schema itself leaves such a text out rather than inventing a property.
    const auto schema = tools::args_schema<Every>({tools::described("nmes", "Who.")});
    EXPECT_FALSE(schema["properties"].contains("nmes"));
}

// The tools whose schema is made from their record, with that record and its texts.
template <class A>
struct Converted {
    using record_type = A;
    std::string_view tool;
    tools::PropertyTexts (*texts)();
    bool reads_nothing = false;  // takes no arguments and ignores any key given
};

tools::PropertyTexts no_texts() { return {}; }

template <class F>
void for_each_converted(F&& f) {
    namespace a = tools::args;
    f(Converted<tools::NoToolArgs>{"get_workspace", no_texts});
    f(Converted<tools::NoToolArgs>{"list_environments", no_texts});
    f(Converted<tools::NoToolArgs>{"list_load_tests", no_texts});
    f(Converted<tools::NoToolArgs>{"get_variables", no_texts});
    f(Converted<a::ListRequests>{"list_requests", a::list_requests_texts});
    f(Converted<a::ReadRequest>{"read_request", a::read_request_texts});
    f(Converted<a::MoveItem>{"move_item", a::move_item_texts});
    f(Converted<a::DeleteItems>{"delete_items", a::delete_items_texts});
    f(Converted<a::SearchCatalog>{"search_catalog", a::search_catalog_texts});
    f(Converted<a::RunStatus>{"get_run_status", a::run_status_texts});
    f(Converted<a::StopRun>{"stop_collection_run", a::stop_run_texts});
    f(Converted<a::LoadTestName>{"read_load_test", a::load_test_name_texts});
    f(Converted<a::LoadStatus>{"get_load_test_status", a::load_status_texts});
    f(Converted<a::OpenWorkspace>{"open_workspace", a::open_workspace_texts});
    f(Converted<a::ScenarioName>{"read_scenario", a::scenario_name_texts});
    f(Converted<a::WriteFile>{"write_file", a::write_file_texts});
    f(Converted<a::ImportFrom>{"import", a::import_texts});
    f(Converted<a::CatalogImport>{"import_from_catalog", a::catalog_import_texts});
    f(Converted<a::OpenapiUpdate>{"update_from_openapi", a::openapi_update_texts});
    f(Converted<a::CreateMock>{"create_mock", a::create_mock_texts});
    f(Converted<a::SaveServer>{"save_server", a::save_server_texts});
    f(Converted<a::ServerName>{"read_server", a::server_name_texts});
    f(Converted<a::ServerName>{"stop_server", a::server_name_texts});
    f(Converted<a::StartServer>{"start_server", a::start_server_texts});
    f(Converted<a::MoveScenario>{"move_scenario", a::move_scenario_texts});
    f(Converted<a::RunCollection>{"run_collection", a::run_collection_texts});
    f(Converted<a::SaveLoadTest>{"save_load_test", a::save_load_test_texts});
    f(Converted<a::RunLoadTest>{"run_load_test", a::run_load_test_texts});
    f(Converted<a::ExportRequest>{"export_request", a::export_request_texts});
    f(Converted<a::SaveScenario>{"save_scenario", a::save_scenario_texts});
    f(Converted<a::SaveRequests>{"save_requests", a::save_requests_texts});
    f(Converted<a::OpenInApp>{"open_in_app", a::open_in_app_texts});
    f(Converted<a::History>{"read_history", a::history_texts});
    f(Converted<a::CloseConnection>{"close_connection", a::close_connection_texts});
    f(Converted<tools::NoToolArgs>{"list_scenarios", no_texts, true});
    f(Converted<tools::NoToolArgs>{"list_servers", no_texts, true});
    f(Converted<tools::NoToolArgs>{"stop_load_test", no_texts, true});
    f(Converted<a::ServerTraffic>{"get_server_traffic", a::server_traffic_texts});
    f(Converted<a::ReadConsole>{"read_console", a::read_console_texts});
    f(Converted<a::OpenConnection>{"open_connection", a::open_connection_texts});
    f(Converted<a::SendMessage>{"send_message", a::send_message_texts});
    f(Converted<a::WaitForMessage>{"wait_for_message", a::wait_for_message_texts});
    f(Converted<a::ReadMessages>{"read_messages", a::read_messages_texts});
    f(Converted<a::RunScenario>{"run_scenario", a::run_scenario_texts});
    f(Converted<a::SaveEnvironment>{"save_environment", a::save_environment_texts});
    f(Converted<a::ActiveEnvironment>{"set_active_environment", a::active_environment_texts});
    f(Converted<a::FolderSettings>{"save_folder_settings", a::folder_settings_texts});
}

Json published_schema(std::string_view tool) {
    for (const auto& e : tools::tools_list_result())
        if (e["name"] == tool) return e["inputSchema"];
    return nullptr;
}

template <class A>
std::vector<std::string> record_keys(bool required_only) {
    std::vector<std::string> out;
    std::apply(
        [&](const auto&... f) { ((required_only && !f.required ? void() : out.push_back(std::string(f.key))), ...); },
        A::fields());
    return out;
}

TEST(ArgSchema, ConvertedToolsPublishWhatTheyPublishedBefore) {
    // Their input schemas as "tools/list" gave them while they were written by hand.
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "tool_input_schemas.json");
    ASSERT_TRUE(in) << "tool_input_schemas.json beside this test";
    const auto before = Json::parse(in);
    int seen = 0;
    for_each_converted([&](const auto& c) {
        SCOPED_TRACE(std::string(c.tool));
        ++seen;
        ASSERT_TRUE(before.contains(std::string(c.tool)));
        // Key order included: the catalogue reads the same byte for byte.
        EXPECT_EQ(published_schema(c.tool).dump(), before[std::string(c.tool)].dump());
    });
    EXPECT_EQ(seen, 47);
}

TEST(ArgSchema, ConvertedToolsDescribeExactlyTheirRecord) {
    for_each_converted([&](const auto& c) {
        using A = typename std::decay_t<decltype(c)>::record_type;
        SCOPED_TRACE(std::string(c.tool));
        EXPECT_TRUE(tools::unknown_text_keys<A>(c.texts()).empty())
            << ::testing::PrintToString(tools::unknown_text_keys<A>(c.texts()));
        const auto schema = published_schema(c.tool);
        EXPECT_EQ(keys_of(schema["properties"]), record_keys<A>(false));
        // The required list is the record's unless a text for the whole schema sets it.
        auto required = record_keys<A>(true);
        for (const auto& t : c.texts())
            if (t.key.empty() && t.extra.contains("required"))
                required = t.extra["required"].template get<std::vector<std::string>>();
        EXPECT_EQ(schema["required"].template get<std::vector<std::string>>(), required);
    });
}

using agents_testing::sample_of;

TEST(ArgSchema, ConvertedToolsReadEveryPropertyTheyPublishAndRefuseAnyOther) {
    for_each_converted([&](const auto& c) {
        using A = typename std::decay_t<decltype(c)>::record_type;
        SCOPED_TRACE(std::string(c.tool));
        const auto schema = published_schema(c.tool);
        if (c.reads_nothing) {
            // Its body reads no argument (tool_args_test runs it with keys it ignores).
            EXPECT_TRUE(schema["properties"].empty());
            return;
        }
        for (const bool required_only : {false, true}) {
            const auto args = sample_of(schema, required_only);
            SCOPED_TRACE(args.dump());
            auto read = tools::read_tool_args<A>(args, c.tool);
            EXPECT_TRUE(read) << read.error().message;
            // A key the schema does not list is refused, by its name, whatever else is given.
            auto more = args;
            more["zzUnlisted"] = args.empty() ? Json("x") : args.begin().value();
            auto refused = tools::read_tool_args<A>(more, c.tool);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().kind, ToolErrorKind::Invalid);
            EXPECT_TRUE(refused.error().message.starts_with("Invalid arguments: unknown field `zzUnlisted`"))
                << refused.error().message;
        }
        // Each property given alone with a value of another type is refused: the type the agent
        // reads is the one the reader takes (a `Json` member takes any value).
        const auto made = tools::record_schema<A>();
        for (const auto& [key, property] : schema["properties"].items()) {
            const auto type = property.value("type", std::string());
            if (type.empty() || !made["properties"][key].contains("type")) continue;
            auto args = sample_of(schema, true);
            args[key] = type == "object" || type == "array" ? Json(7) : Json::object();
            SCOPED_TRACE(args.dump());
            EXPECT_FALSE(tools::read_tool_args<A>(args, c.tool));
        }
    });
}

// Where the published schema `have` and the record's own `made` disagree on property names,
// their order or the required list, at any depth the record describes (a `Json` member is the
// published text's alone).
void schema_drift(const Json& have, const Json& made, const std::string& at, std::vector<std::string>& out) {
    if (!made.is_object() || made.empty() || !have.is_object()) return;
    const auto where = at.empty() ? std::string() : at + ": ";
    if (made.contains("properties") && have.contains("properties")) {
        const auto h = keys_of(have["properties"]), m = keys_of(made["properties"]);
        const std::set<std::string> hs(h.begin(), h.end()), ms(m.begin(), m.end());
        for (const auto& k : h)
            if (!ms.contains(k)) out.push_back(where + "`" + k + "` only in the schema");
        for (const auto& k : m)
            if (!hs.contains(k)) out.push_back(where + "`" + k + "` only in the record");
        if (hs == ms && h != m) out.push_back(where + "another order");
        if (have.value("required", Json::array()) != made.value("required", Json::array()))
            out.push_back(where + "required " + have.value("required", Json::array()).dump() + " in the schema, " +
                          made.value("required", Json::array()).dump() + " in the record");
        for (const auto& k : m)
            if (hs.contains(k))
                schema_drift(have["properties"][k], made["properties"][k], at.empty() ? k : at + "." + k, out);
    }
    for (const char* key : {"items", "additionalProperties"})
        if (made.contains(key) && have.contains(key)) schema_drift(have[key], made[key], at + "[]", out);
}

template <class A>
struct KnownDrift {
    using record_type = A;
    std::string_view tool;
    std::vector<std::string> drift;  // what the schema says that the record does not
};

// The published form is kept where it says more than the body holds the agent to.
TEST(ArgSchema, PublishedSchemasDifferFromTheirRecordOnlyAsKnown) {
    namespace a = tools::args;
    const auto check = [](const auto& c) {
        using A = typename std::decay_t<decltype(c)>::record_type;
        SCOPED_TRACE(std::string(c.tool));
        std::vector<std::string> found;
        schema_drift(published_schema(c.tool), tools::record_schema<A>(), "", found);
        EXPECT_EQ(found, c.drift);
    };
    // A missing name is read as none (no environment), as "" is.
    check(KnownDrift<a::ActiveEnvironment>{"set_active_environment",
                                           {R"(required ["name"] in the schema, [] in the record)"}});
    // A variable without "value" is read as "".
    check(KnownDrift<a::SaveEnvironment>{
        "save_environment",
        {"variables[]: another order",
         R"(variables[]: required ["key","value"] in the schema, ["key"] in the record)"}});
    check(KnownDrift<a::FolderSettings>{
        "save_folder_settings",
        {"variables[]: another order",
         R"(variables[]: required ["key","value"] in the schema, ["key"] in the record)"}});
    check(KnownDrift<a::RunScenario>{"run_scenario", {}});
    // Every other converted tool publishes its record's names, order and required lists.
    for_each_converted([&](const auto& c) {
        using A = typename std::decay_t<decltype(c)>::record_type;
        if (c.tool == "set_active_environment" || c.tool == "save_environment" || c.tool == "save_folder_settings")
            return;
        check(KnownDrift<A>{c.tool, {}});
    });
}

}  // namespace arg_schema_tests
}  // namespace tavrel::api::agents
