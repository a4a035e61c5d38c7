#include "api/params/read_params.hpp"

#include <gtest/gtest.h>

#include "api/params/dns.hpp"
#include "api/params/environment.hpp"
#include "api/params/exports.hpp"
#include "api/params/graphql.hpp"
#include "api/params/grpc.hpp"
#include "api/params/history.hpp"
#include "api/params/imports.hpp"
#include "api/params/live.hpp"
#include "api/params/mcp.hpp"
#include "api/params/mock.hpp"
#include "api/params/scenario.hpp"
#include "api/params/send.hpp"
#include "api/params/tools.hpp"
#include "api/params/workspace.hpp"
#include "api/load/records.hpp"

namespace tavrel::api::params {
namespace {

// A record with one required key, as the item methods have ("path").
struct PathParam {
    std::string path;
    static constexpr std::string_view record_name = "PathParam";
    static constexpr auto fields() { return std::tuple{rec::required("path", &PathParam::path)}; }
};

// A record with one field of each integer kind.
struct Numbers {
    std::optional<std::uint16_t> u16;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> i64;
    bool flag = false;
    static constexpr std::string_view record_name = "Numbers";
    static constexpr auto fields() {
        return std::tuple{rec::field("u16", &Numbers::u16), rec::field("u64", &Numbers::u64),
                          rec::field<rec::OptionalCodec<std::uint64_t, rec::UsizeCodec>>("usize", &Numbers::size),
                          rec::field("i64", &Numbers::i64), rec::field("flag", &Numbers::flag)};
    }
};

// "ok" when the read succeeds, else the message (which must be an "invalidInput" one).
template <class T>
std::string outcome(Json params) {
    auto r = read_params<T>(std::move(params));
    if (r) return "ok";
    EXPECT_EQ(r.error().code, ErrorCode::invalid_input);
    EXPECT_FALSE(r.error().network_kind);
    const std::string& m = r.error().message;
    EXPECT_EQ(m.rfind(kInvalidParams, 0), 0u) << m;
    return m.substr(std::min(m.size(), kInvalidParams.size()));
}

struct Case {
    std::string_view params;  // JSON text
    std::string (*read)(Json);
    std::string_view expect;  // "ok" or the reason after "Invalid parameters: "
};

void run(std::span<const Case> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        auto params = Json::parse(c.params);
        EXPECT_EQ(c.read(std::move(params)), c.expect);
    }
}

TEST(ReadParams, ShapesOfTheParamsValue) {
    const Case cases[] = {
        {"null", outcome<PathParam>, "missing field `path`"},
        {"true", outcome<PathParam>, "invalid type: boolean `true`, expected struct PathParam"},
        {"5", outcome<PathParam>, "invalid type: integer `5`, expected struct PathParam"},
        {R"("a\"b")", outcome<PathParam>, R"(invalid type: string "a\"b", expected struct PathParam)"},
        {"1e2", outcome<PathParam>, "invalid type: floating point `100.0`, expected struct PathParam"},
        {"[]", outcome<PathParam>, "invalid length 0, expected struct PathParam with 1 element"},
        {R"(["a","b"])", outcome<PathParam>, "invalid length 2, expected fewer elements in array"},
        {R"(["a"])", outcome<PathParam>, "ok"},
        {R"({"path":"a","other":{"deep":[1]}})", outcome<PathParam>, "ok"},
        {R"({"Path":"a"})", outcome<PathParam>, "missing field `path`"},
        {R"({"path":null})", outcome<PathParam>, "invalid type: null, expected a string"},
        {R"({"path":5})", outcome<PathParam>, "invalid type: integer `5`, expected a string"},
        {R"({"path":[]})", outcome<PathParam>, "invalid type: sequence, expected a string"},
        {R"({"path":{}})", outcome<PathParam>, "invalid type: map, expected a string"},
        // Of a bad value and a missing key, the bad value is reported.
        {R"({"other":1,"text":5})", outcome<VarsRenderParams>, "invalid type: integer `5`, expected a string"},
        {"null", outcome<Numbers>, "ok"},
        {R"({"flag":null})", outcome<Numbers>, "invalid type: null, expected a boolean"},
        {R"({"u16":70000})", outcome<Numbers>, "invalid value: integer `70000`, expected u16"},
        {R"({"u16":5.0})", outcome<Numbers>, "invalid type: floating point `5.0`, expected u16"},
        {R"({"usize":-1})", outcome<Numbers>, "invalid value: integer `-1`, expected usize"},
        {R"({"u64":1.5})", outcome<Numbers>, "invalid type: floating point `1.5`, expected u64"},
        {R"({"u64":1e-7})", outcome<Numbers>, "invalid type: floating point `0.0000001`, expected u64"},
        {R"({"u64":18446744073709551616})", outcome<Numbers>,
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {R"({"i64":9223372036854775808})", outcome<Numbers>,
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"i64":"5"})", outcome<Numbers>, R"(invalid type: string "5", expected i64)"},
    };
    run(cases);
}

TEST(ReadParams, SendAndStreamRecords) {
    const Case cases[] = {
        {"null", outcome<AuthParams>, "missing field `auth`"},
        {R"({"path":"a"})", outcome<AuthParams>, "missing field `auth`"},
        {R"({"auth":{"token":"t"}})", outcome<AuthParams>, "missing field `type`"},
        {R"({"auth":null})", outcome<AuthParams>, "invalid type: null, expected internally tagged enum Auth"},
        {R"({"auth":{"type":"none"}})", outcome<AuthParams>, "ok"},
        {R"([{"type":"none"}])", outcome<AuthParams>, "invalid length 1, expected struct AuthParams with 2 elements"},
        {R"([{"type":"none"},null])", outcome<AuthParams>, "ok"},
        {"{}", outcome<SendParams>, "missing field `requestId`"},
        {R"({"requestId":"r","request":null})", outcome<SendParams>, "invalid type: null, expected struct Request"},
        {R"({"requestId":"r","request":{}})", outcome<SendParams>, "missing field `name`"},
        {R"({"requestId":"r","request":{"name":"n"},"standalone":null})", outcome<SendParams>,
         "invalid type: null, expected a boolean"},
        {R"({"requestId":"r","request":{"name":"n"},"path":7})", outcome<SendParams>,
         "invalid type: integer `7`, expected a string"},
        {R"(["r",{"name":"n"},null])", outcome<SendParams>, "ok"},
        {R"(["r",{"name":"n"}])", outcome<SendParams>, "invalid length 2, expected struct SendParams with 4 elements"},
        {R"(["r"])", outcome<SendParams>, "invalid length 1, expected struct SendParams with 4 elements"},
        {R"(["r",{"name":"n"},null,false,1])", outcome<SendParams>,
         "invalid length 5, expected fewer elements in array"},
        {"[]", outcome<StreamParams>, "invalid length 0, expected struct StreamParams with 3 elements"},
        {R"({"request":{"name":"n"}})", outcome<StreamParams>, "missing field `connId`"},
        {R"(["c",{"name":"n"}])", outcome<StreamParams>,
         "invalid length 2, expected struct StreamParams with 3 elements"},
        {"null", outcome<CancelSendParams>, "missing field `requestId`"},
        {R"({"requestId":7})", outcome<CancelSendParams>, "invalid type: integer `7`, expected a string"},
        {R"({"requestId":"r","x":1})", outcome<CancelSendParams>, "ok"},
        {"true", outcome<CancelSendParams>, "invalid type: boolean `true`, expected struct P"},
        {"null", outcome<CloseStreamParams>, "missing field `connId`"},
        {R"(["c"])", outcome<CloseStreamParams>, "ok"},
    };
    run(cases);
}

// A positional form that runs out is reported at the first element that must stand: a required
// field's, or an optional field's that the record does not let be left off the end. Defaulted
// fields before it may be missing; a wrong element before that place is reported first.
TEST(ReadParams, PositionalFormsRunOutAtTheFirstNeededElement) {
    using load::LoadExportParams;
    using load::LoadRunParams;
    using load::LoadSaveParams;
    using load::LoadStartParams;
    using load::LoadStopParams;
    const Case cases[] = {
        {"[]", outcome<ImportUrlParams>, "invalid length 0, expected struct ImportUrlParams with 3 elements"},
        {R"(["u"])", outcome<ImportUrlParams>, "invalid length 2, expected struct ImportUrlParams with 3 elements"},
        {R"(["u",""])", outcome<ImportUrlParams>, "invalid length 2, expected struct ImportUrlParams with 3 elements"},
        {R"(["u","",null])", outcome<ImportUrlParams>, "ok"},
        {R"({"url":"u","parent":null})", outcome<ImportUrlParams>, "invalid type: null, expected a string"},
        {"null", outcome<ImportFileParams>, "ok"},
        {"[]", outcome<ImportFileParams>, "invalid length 0, expected struct ImportFileParams with 4 elements"},
        {R"(["p"])", outcome<ImportFileParams>, "invalid length 1, expected struct ImportFileParams with 4 elements"},
        {R"(["p","t"])", outcome<ImportFileParams>,
         "invalid length 3, expected struct ImportFileParams with 4 elements"},
        {R"(["p","t",""])", outcome<ImportFileParams>,
         "invalid length 3, expected struct ImportFileParams with 4 elements"},
        {R"([null,null,"",null])", outcome<ImportFileParams>, "ok"},
        {R"(["e"])", outcome<CatalogImportParams>, "ok"},
        {"[]", outcome<ScenarioStartParams>, "invalid length 0, expected struct StartParams with 5 elements"},
        {R"(["s"])", outcome<ScenarioStartParams>, "invalid length 1, expected struct StartParams with 5 elements"},
        {R"(["s",null,null])", outcome<ScenarioStartParams>,
         "invalid length 3, expected struct StartParams with 5 elements"},
        {R"(["s",null,null,null])", outcome<ScenarioStartParams>, "ok"},
        {"[]", outcome<ScenarioMoveParams>, "invalid length 0, expected struct P with 4 elements"},
        {R"(["s"])", outcome<ScenarioMoveParams>, "invalid length 3, expected struct P with 4 elements"},
        {R"(["s",true,"f"])", outcome<ScenarioMoveParams>, "invalid length 3, expected struct P with 4 elements"},
        {R"(["s",7])", outcome<ScenarioMoveParams>, "invalid type: integer `7`, expected a boolean"},
        {R"(["s",false,"",null])", outcome<ScenarioMoveParams>, "ok"},
        {"[]", outcome<ScenarioCreateFolderParams>, "invalid length 1, expected struct P with 2 elements"},
        {R"(["p"])", outcome<FileSaveParams>, "ok"},
        {R"(["p",null])", outcome<FileSaveParams>, "ok"},
        {"[]", outcome<HistoryListParams>, "invalid length 1, expected struct P with 3 elements"},
        {R"(["x",10])", outcome<HistoryListParams>, "invalid length 2, expected struct P with 3 elements"},
        {R"({"runId":"r"})", outcome<LoadRunParams>, "missing field `id`"},
        {R"(["t"])", outcome<LoadRunParams>, "invalid length 1, expected struct RunParam with 2 elements"},
        {R"({"test":{"name":"n"}})", outcome<LoadSaveParams>, "missing field `id`"},
        {"7", outcome<LoadSaveParams>, "invalid type: integer `7`, expected struct P"},
        {R"(["t"])", outcome<LoadStartParams>, "invalid length 1, expected struct P with 3 elements"},
        {R"({"format":"json"})", outcome<LoadExportParams>, "missing field `id`"},
        {R"(["t","r","/f"])", outcome<LoadExportParams>, "invalid length 3, expected struct P with 4 elements"},
        {"null", outcome<LoadStopParams>, "missing field `runId`"},
        {"[]", outcome<LoadStopParams>, "invalid length 0, expected struct P with 1 element"},
        {"7", outcome<LoadStopParams>, "invalid type: integer `7`, expected struct P"},
        {R"(["r"])", outcome<LoadStopParams>, "ok"},
    };
    run(cases);
}

// The records of import, export and the catalogue: null params fail on each record's first
// required key (only "import.file" reads from null), enum names compare exactly, a boolean key
// refuses null, and a list of names is a sequence of strings.
TEST(ReadParams, ImportExportAndCatalogueRecords) {
    const Case cases[] = {
        {"null", outcome<ImportUrlParams>, "missing field `url`"},
        {"null", outcome<ImportCurlParams>, "missing field `text`"},
        {"[]", outcome<ImportCurlParams>, "invalid length 0, expected struct P with 1 element"},
        {"null", outcome<SpecUpdateParams>, "missing field `folder`"},
        {"[]", outcome<SpecUpdateParams>, "invalid length 0, expected struct SpecUpdateParams with 4 elements"},
        {R"(["f"])", outcome<SpecUpdateParams>, "invalid length 1, expected struct SpecUpdateParams with 4 elements"},
        {R"(["f",null,null])", outcome<SpecUpdateParams>,
         "invalid length 3, expected struct SpecUpdateParams with 4 elements"},
        {R"(["f",null,null,null])", outcome<SpecUpdateParams>, "ok"},
        {"null", outcome<ExportCurlParams>, "missing field `request`"},
        {R"({"request":{"name":"a"}})", outcome<ExportCurlParams>, "missing field `flavor`"},
        {R"({"request":{"name":"a"},"flavor":"Bash"})", outcome<ExportCurlParams>,
         "unknown variant `Bash`, expected one of `bash`, `cmd`, `powerShell`"},
        {R"({"request":{"name":"a"},"flavor":"bash","resolveVariables":null})", outcome<ExportCurlParams>,
         "invalid type: null, expected a boolean"},
        {"[]", outcome<ExportCurlParams>, "invalid length 0, expected struct ExportCurlParams with 4 elements"},
        {R"([{"name":"a"}])", outcome<ExportCurlParams>,
         "invalid length 1, expected struct ExportCurlParams with 4 elements"},
        {R"([{"name":"a"},null])", outcome<ExportCurlParams>,
         "invalid length 2, expected struct ExportCurlParams with 4 elements"},
        {R"([{"name":"a"},null,"cmd"])", outcome<ExportCurlParams>, "ok"},
        {R"([{"name":"a"},"p","powerShell",false])", outcome<ExportCurlParams>, "ok"},
        {"null", outcome<ExportSnippetParams>, "missing field `request`"},
        {R"({"request":{"name":"a"}})", outcome<ExportSnippetParams>, "missing field `language`"},
        {R"([{"name":"a"},null])", outcome<ExportSnippetParams>,
         "invalid length 2, expected struct ExportSnippetParams with 4 elements"},
        {R"([{"name":"a"},null,"wget"])", outcome<ExportSnippetParams>, "ok"},
        {"null", outcome<CatalogPreviewParams>, "missing field `id`"},
        {"[]", outcome<CatalogPreviewParams>, "invalid length 0, expected struct P with 1 element"},
        {"null", outcome<CatalogImportParams>, "missing field `id`"},
        {"[]", outcome<CatalogImportParams>, "invalid length 0, expected struct CatalogImportParams with 3 elements"},
        {R"(["e","p"])", outcome<CatalogImportParams>, "ok"},
        {R"({"id":"e","groups":null})", outcome<CatalogImportParams>, "ok"},
        {R"({"id":"e","groups":"g"})", outcome<CatalogImportParams>,
         R"(invalid type: string "g", expected a sequence)"},
        {R"({"id":"e","groups":[1]})", outcome<CatalogImportParams>, "invalid type: integer `1`, expected a string"},
    };
    run(cases);

    // A nested request is read as a request: null is not an empty one.
    EXPECT_NE(outcome<ExportCurlParams>(Json::parse(R"({"request":null,"flavor":"bash"})")), "ok");
    // curl is a flavor of its own, not a snippet language.
    EXPECT_NE(outcome<ExportSnippetParams>(Json::parse(R"({"request":{"name":"a"},"language":"curl"})")), "ok");

    auto url = read_params<ImportUrlParams>(Json::parse(R"({"url":"u"})"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->parent, "");
    EXPECT_FALSE(url->base_url);
    auto file = read_params<ImportFileParams>(Json::object());
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->path || file->text || file->base_url);
    EXPECT_EQ(file->parent, "");
    auto update = read_params<SpecUpdateParams>(Json::parse(R"({"folder":"f"})"));
    ASSERT_TRUE(update);
    EXPECT_FALSE(update->text || update->path || update->url);
    auto curl = read_params<ExportCurlParams>(Json::parse(R"({"request":{"name":"a"},"flavor":"bash"})"));
    ASSERT_TRUE(curl);
    EXPECT_TRUE(curl->resolve_variables);
    EXPECT_FALSE(curl->path);
    auto snippet = read_params<ExportSnippetParams>(Json::parse(R"([{"name":"a"},null,"go"])"));
    ASSERT_TRUE(snippet);
    EXPECT_TRUE(snippet->resolve_variables);
    EXPECT_EQ(snippet->language, workspace::SnippetTarget::go);
    // An empty list of groups is a choice of its own, not the catalogue's default.
    auto none = read_params<CatalogImportParams>(Json::parse(R"(["e"])"));
    auto empty = read_params<CatalogImportParams>(Json::parse(R"({"id":"e","groups":[]})"));
    ASSERT_TRUE(none && empty);
    EXPECT_EQ(none->parent, "");
    EXPECT_FALSE(none->groups);
    ASSERT_TRUE(empty->groups);
    EXPECT_TRUE(empty->groups->empty());
}

// The scenario records: a run takes a null scenario as none but a save refuses it, the run's
// values must be a map of texts, a move's index is a usize or null, and a null params value fails
// on each record's first required key.
TEST(ReadParams, ScenarioRecords) {
    const Case cases[] = {
        {R"({"id":"s","scenario":null})", outcome<ScenarioStartParams>, "ok"},
        {R"({"id":"s","scenario":null})", outcome<ScenarioSaveParams>, "invalid type: null, expected struct Scenario"},
        {R"({"id":"s"})", outcome<ScenarioSaveParams>, "missing field `scenario`"},
        {R"({"id":"s","variables":{}})", outcome<ScenarioStartParams>, "ok"},
        {R"({"id":"s","variables":null})", outcome<ScenarioStartParams>, "invalid type: null, expected a map"},
        {R"({"id":"s","variables":{"a":1}})", outcome<ScenarioStartParams>,
         "invalid type: integer `1`, expected a string"},
        {R"(["s",null,null,null,{"a":"b"}])", outcome<ScenarioStartParams>, "ok"},
        {R"({"id":"s","index":null})", outcome<ScenarioMoveParams>, "ok"},
        {R"({"id":"s","index":0})", outcome<ScenarioMoveParams>, "ok"},
        {R"({"id":"s","index":-1})", outcome<ScenarioMoveParams>, "invalid value: integer `-1`, expected usize"},
        {R"({"id":"s","index":"2"})", outcome<ScenarioMoveParams>, R"(invalid type: string "2", expected usize)"},
        {R"({"name":"n"})", outcome<ScenarioCreateFolderParams>, "ok"},
        {R"(["p"])", outcome<ScenarioCreateFolderParams>, "invalid length 1, expected struct P with 2 elements"},
        {R"(["p","n"])", outcome<ScenarioCreateFolderParams>, "ok"},
        {R"({"runId":"r","value":null})", outcome<ScenarioAnswerParams>, "ok"},
        {R"({"id":"s"})", outcome<ScenarioClearValuesParams>, "ok"},
        {"null", outcome<ScenarioIdParam>, "missing field `id`"},
        {"[]", outcome<ScenarioIdParam>, "invalid length 0, expected struct IdParam with 1 element"},
        {"null", outcome<ScenarioCreateFolderParams>, "missing field `name`"},
        {"null", outcome<ScenarioAnswerParams>, "missing field `runId`"},
        {"null", outcome<ScenarioRenameFolderParams>, "missing field `id`"},
        {"null", outcome<ScenarioClearValuesParams>, "missing field `id`"},
        {"7", outcome<ScenarioStartParams>, "invalid type: integer `7`, expected struct StartParams"},
    };
    run(cases);
}
// The item and workspace records: the first required key in declaration order is named, the
// nested settings and request readers answer in their own words, and "index" must stand in the
// positional form of a move.
TEST(ReadParams, WorkspaceItemRecords) {
    const Case cases[] = {
        {"null", outcome<WorkspaceSaveMetaParams>, "missing field `meta`"},
        {"[]", outcome<WorkspaceSaveMetaParams>, "invalid length 0, expected struct P with 1 element"},
        {R"({"meta":{}})", outcome<WorkspaceSaveMetaParams>, "missing field `version`"},
        {R"({"meta":null})", outcome<WorkspaceSaveMetaParams>, "invalid type: null, expected struct WorkspaceMeta"},
        {"null", outcome<RequestCreateParams>, "missing field `parent`"},
        {R"({"request":null,"parent":""})", outcome<RequestCreateParams>,
         "invalid type: null, expected struct Request"},
        {R"(["a",{"name":"n"}])", outcome<RequestSaveParams>, "ok"},
        {R"({"name":"Reports"})", outcome<FolderCreateParams>, "missing field `parent`"},
        {R"(["x"])", outcome<FolderCreateParams>, "invalid length 1, expected struct P with 2 elements"},
        {R"({"path":"a","meta":{}})", outcome<FolderSaveParams>, "ok"},
        {R"({"path":"a","meta":null})", outcome<FolderSaveParams>, "invalid type: null, expected struct FolderMeta"},
        {"null", outcome<ItemRenameParams>, "missing field `path`"},
        {R"({"parent":"b"})", outcome<ItemMoveParams>, "missing field `path`"},
        {R"(["a","b"])", outcome<ItemMoveParams>, "invalid length 2, expected struct P with 3 elements"},
        {R"(["a","b",null])", outcome<ItemMoveParams>, "ok"},
        {R"({"path":"a","parent":"b","index":-1})", outcome<ItemMoveParams>,
         "invalid value: integer `-1`, expected usize"},
        {R"({"path":"a","parent":"b","index":1.5})", outcome<ItemMoveParams>,
         "invalid type: floating point `1.5`, expected usize"},
        {R"({"path":"a","parent":"b","index":"1"})", outcome<ItemMoveParams>,
         R"(invalid type: string "1", expected usize)"},
        {"null", outcome<WorkspaceCreateParams>, "missing field `path`"},
        {R"({"path":""})", outcome<PathParam>, "ok"},
    };
    run(cases);
}

TEST(ReadParams, SendParamsValues) {
    auto r = read_params<SendParams>(Json::parse(R"({"requestId":"r1","request":{"name":"n","url":"u"}})"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->request_id, "r1");
    EXPECT_EQ(r->request.url, "u");
    EXPECT_FALSE(r->path);
    EXPECT_FALSE(r->standalone);
    auto p = read_params<SendParams>(Json::parse(R"(["r",{"name":"n"},"a/b",true])"));
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_EQ(p->path, "a/b");
    EXPECT_TRUE(p->standalone);
}

TEST(ReadParams, EnvironmentVariableAndHistoryRecords) {
    const Case cases[] = {
        {R"({"settings":null})", outcome<SettingsSaveParams>, "invalid type: null, expected struct Settings"},
        {R"({"settings":{}})", outcome<SettingsSaveParams>, "ok"},
        {R"({"environment":null})", outcome<EnvCreateParams>, "invalid type: null, expected struct Environment"},
        {"{}", outcome<EnvSaveParams>, "missing field `id`"},
        {R"(["e1"])", outcome<EnvSaveParams>, "invalid length 1, expected struct P with 2 elements"},
        {R"([{"name":"x"},"e1"])", outcome<EnvSaveParams>, "invalid type: map, expected a string"},
        {R"({"id":5})", outcome<EnvSetActiveParams>, "invalid type: integer `5`, expected a string"},
        {"null", outcome<EnvSetActiveParams>, "ok"},
        {R"({"id":null})", outcome<EnvSetActiveParams>, "ok"},
        {"[]", outcome<EnvSetActiveParams>, "invalid length 0, expected struct P with 1 element"},
        {R"(["globals"])", outcome<ClearLocalParams>,
         "invalid length 1, expected struct ClearLocalParams with 3 elements"},
        {R"(["globals",null,null])", outcome<ClearLocalParams>, "ok"},
        {R"({"scope":"environment"})", outcome<ClearLocalParams>, "ok"},
        {R"({"scope":null})", outcome<ClearLocalParams>, "invalid type: null, expected a string"},
        {"null", outcome<HistoryListParams>, "ok"},
        {R"(["",null,null])", outcome<HistoryListParams>, "ok"},
        {"[]", outcome<HistoryListParams>, "invalid length 1, expected struct P with 3 elements"},
        {R"(["x"])", outcome<HistoryListParams>, "invalid length 1, expected struct P with 3 elements"},
        {R"(["x",10])", outcome<HistoryListParams>, "invalid length 2, expected struct P with 3 elements"},
        {R"([5])", outcome<HistoryListParams>, "invalid type: integer `5`, expected a string"},
        {R"({"limit":-1})", outcome<HistoryListParams>, "invalid value: integer `-1`, expected u32"},
        {R"({"limit":4294967296})", outcome<HistoryListParams>, "invalid value: integer `4294967296`, expected u32"},
        {R"({"search":null})", outcome<HistoryListParams>, "invalid type: null, expected a string"},
        {R"({"id":true})", outcome<HistoryDeleteParams>, "invalid type: boolean `true`, expected i64"},
        {R"({"id":-1})", outcome<HistoryDeleteParams>, "ok"},
        {R"({"id":-1})", outcome<ConsoleDetailsParams>, "invalid value: integer `-1`, expected u64"},
        {"{}", outcome<DeleteCookieParams>, "missing field `domain`"},
        {R"({"domain":"d","name":"n"})", outcome<DeleteCookieParams>, "missing field `path`"},
    };
    run(cases);
}

TEST(ReadParams, HistoryPageIsClamped) {
    auto none = read_params<HistoryListParams>(Json());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->search, "");
    EXPECT_EQ(none->page_size(), 200u);
    EXPECT_EQ(none->skip(), 0u);
    auto big = read_params<HistoryListParams>(Json::parse(R"({"limit":5000,"offset":3})"));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->limit, 5000u);  // read as given; the method clamps
    EXPECT_EQ(big->page_size(), 1000u);
    EXPECT_EQ(big->skip(), 3u);
}

TEST(ReadParams, ResponseAndToolRecords) {
    const Case cases[] = {
        {R"({"runId":"r","host":"h"})", outcome<PingParams>, "ok"},
        {R"(["r","h"])", outcome<PingParams>, "ok"},
        {"[]", outcome<PingParams>, "invalid length 0, expected struct PingParams with 7 elements"},
        {R"(["r"])", outcome<PingParams>, "invalid length 1, expected struct PingParams with 7 elements"},
        {"null", outcome<PingParams>, "missing field `runId`"},
        {R"({"host":"h"})", outcome<PingParams>, "missing field `runId`"},
        {R"({"runId":"r","host":"h","mode":null})", outcome<PingParams>, "invalid type: null, expected string or map"},
        {R"({"runId":"r","host":"h","mode":"ICMP"})", outcome<PingParams>,
         "unknown variant `ICMP`, expected one of `auto`, `icmp`, `tcp`"},
        {R"({"runId":"r","host":"h","mode":{"tcp":null}})", outcome<PingParams>, "ok"},
        {R"({"runId":"r","host":"h","mode":{"tcp":1}})", outcome<PingParams>,
         "invalid type: integer `1`, expected unit"},
        {R"({"runId":"r","host":"h","mode":{"tcp":1e-7}})", outcome<PingParams>,
         "invalid type: floating point `0.0000001`, expected unit"},
        {R"({"runId":"r","host":"h","mode":{"tcp":1e2}})", outcome<PingParams>,
         "invalid type: floating point `100.0`, expected unit"},
        {R"({"runId":"r","host":"h","mode":{}})", outcome<PingParams>,
         "invalid value: map, expected map with a single key"},
        {R"({"runId":"r","host":"h","port":70000})", outcome<PingParams>,
         "invalid value: integer `70000`, expected u16"},
        {R"({"runId":"r","host":"h","count":2.5})", outcome<PingParams>,
         "invalid type: floating point `2.5`, expected u32"},
        {R"({"runId":"r","host":"h","count":null})", outcome<PingParams>, "ok"},
        {R"({"runId":"r","host":"h","intervalMs":-5})", outcome<PingParams>,
         "invalid value: integer `-5`, expected u64"},
        {R"({"language":"jq","expression":"."})", outcome<FilterParams>, "ok"},
        {R"({"language":"JQ","expression":"."})", outcome<FilterParams>,
         "unknown variant `JQ`, expected `jsonPath` or `jq`"},
        {R"({"language":"jsonpath","expression":"."})", outcome<FilterParams>,
         "unknown variant `jsonpath`, expected `jsonPath` or `jq`"},
        {R"({"language":null,"expression":"."})", outcome<FilterParams>, "invalid type: null, expected string or map"},
        {"{}", outcome<FilterParams>, "missing field `language`"},
        {R"([null,"a text","jq","."])", outcome<FilterParams>, "ok"},
        {R"([null])", outcome<FilterParams>, "invalid length 2, expected struct P with 4 elements"},
        {R"(["id","t","jq"])", outcome<FilterParams>, "invalid length 3, expected struct P with 4 elements"},
        {R"({"responseId":"x"})", outcome<ResponseTextParams>, "ok"},
        {R"(["x"])", outcome<ResponseTextParams>, "ok"},
        {R"({"responseId":"x","pretty":null})", outcome<ResponseTextParams>, "invalid type: null, expected a boolean"},
        {R"(["x"])", outcome<SaveResponseParams>, "invalid length 1, expected struct P with 2 elements"},
        {R"({"path":"p"})", outcome<SaveResponseParams>, "missing field `responseId`"},
        {R"({"historyId":"5"})", outcome<HistoryIdParam>, R"(invalid type: string "5", expected i64)"},
        {R"({"historyId":-1})", outcome<HistoryIdParam>, "ok"},
        {R"({"pattern":"a","text":"b"})", outcome<RegexTestParams>, "ok"},
        {R"({"pattern":"a","text":"b","flags":{}})", outcome<RegexTestParams>, "ok"},
        {R"({"pattern":"a","text":"b","flags":null})", outcome<RegexTestParams>,
         "invalid type: null, expected struct RegexFlags"},
        {R"({"pattern":"a","text":"b","flags":[true,false,false,false,true]})", outcome<RegexTestParams>,
         "invalid length 5, expected fewer elements in array"},
        {R"(["a"])", outcome<RegexTestParams>, "invalid length 2, expected struct RegexTestParams with 3 elements"},
        {R"(["a",{}])", outcome<RegexTestParams>, "invalid length 2, expected struct RegexTestParams with 3 elements"},
        {R"(["a","b"])", outcome<RegexTestParams>, R"(invalid type: string "b", expected struct RegexFlags)"},
        {"null", outcome<CertDecodeParams>, "ok"},
        {"{}", outcome<CertDecodeParams>, "ok"},
        {"[]", outcome<CertDecodeParams>, "ok"},
        {R"({"path":7})", outcome<CertDecodeParams>, "invalid type: integer `7`, expected a string"},
        {"{}", outcome<RunParam>, "missing field `runId`"},
    };
    run(cases);
}

// The records of the request kinds' methods (gRPC, MCP, DNS, GraphQL, export, mocks, the TLS tool
// and file streams), each named in its errors as its method has always named it.
TEST(ReadParams, RequestKindAndToolRecords) {
    const Case cases[] = {
        {"7", outcome<GrpcDescribeParams>, "invalid type: integer `7`, expected struct DescribeParams"},
        {"{}", outcome<GrpcDescribeParams>, "missing field `request`"},
        {"7", outcome<GrpcInvokeParams>, "invalid type: integer `7`, expected struct InvokeParams"},
        {"7", outcome<GrpcStartParams>, "invalid type: integer `7`, expected struct StartParams"},
        {R"(["s","{}"])", outcome<GrpcSendParams>, "ok"},
        {R"({"sessionId":"s"})", outcome<GrpcSendParams>, "missing field `message`"},
        {"{}", outcome<GrpcSessionParam>, "missing field `sessionId`"},
        {"7", outcome<McpConnectParams>, "invalid type: integer `7`, expected struct McpConnectParams"},
        {"[]", outcome<McpRequestParam>, "invalid length 0, expected struct RequestParam with 2 elements"},
        {"7", outcome<DnsQueryParams>, "invalid type: integer `7`, expected struct QueryParams"},
        {"{}", outcome<DnsQueryParams>, "missing field `request`"},
        // Two keys, or two values in order; any other key (the saved path the front end sends) is passed over.
        {R"({"request":{"name":"a"},"requestId":"r","path":5})", outcome<DnsQueryParams>, "ok"},
        {R"([{"name":"a"},"r"])", outcome<DnsQueryParams>, "ok"},
        {R"([{"name":"a"},"r",null])", outcome<DnsQueryParams>, "invalid length 3, expected fewer elements in array"},
        {"7", outcome<GraphqlSchemaParams>, "invalid type: integer `7`, expected struct SchemaParams"},
        {"{}", outcome<ImportCurlParams>, "missing field `text`"},
        {"7", outcome<ExportCurlParams>, "invalid type: integer `7`, expected struct ExportCurlParams"},
        {"7", outcome<ExportSnippetParams>, "invalid type: integer `7`, expected struct ExportSnippetParams"},
        {R"({"name":"M"})", outcome<MockFromOpenApiParams>, "ok"},
        {R"(["t",null,null,"M"])", outcome<MockFromOpenApiParams>, "ok"},
        {R"(["t"])", outcome<MockFromOpenApiParams>, "invalid length 1, expected struct P with 4 elements"},
        {"{}", outcome<MockFromOpenApiParams>, "missing field `name`"},
        {R"([null,"M"])", outcome<MockFromFolderParams>, "ok"},
        {R"(["f"])", outcome<MockFromFolderParams>, "invalid length 1, expected struct P with 2 elements"},
        {"{}", outcome<MockAddRouteParams>, "missing field `serverId`"},
        {R"(["h"])", outcome<TlsInspectParams>, "ok"},
        {R"({"host":"h","port":70000})", outcome<TlsInspectParams>, "invalid value: integer `70000`, expected u16"},
        {"7", outcome<TlsInspectParams>, "invalid type: integer `7`, expected struct TlsInspectParams"},
        {R"({"connId":"c","path":"/f","chunkSize":1,"intervalMs":2})", outcome<FileStreamStartParams>, "ok"},
        {R"(["c","/f",1])", outcome<FileStreamStartParams>,
         "invalid length 3, expected struct StartParams with 8 elements"},
        // A gRPC chunk names the message field that carries the bytes as "field".
        {R"({"connId":"c","path":"/f","chunkSize":1,"intervalMs":2,"message":{"type":"grpc","field":"a.b"}})",
         outcome<FileStreamStartParams>, "ok"},
        {R"({"connId":"c","path":"/f","chunkSize":1,"intervalMs":2,"message":{"type":"grpc","chunkField":"a.b"}})",
         outcome<FileStreamStartParams>, "missing field `field`"},
    };
    run(cases);
}

TEST(ReadParams, PingLeavesDefaultsToTheMethod) {
    auto r = read_params<PingParams>(Json::parse(R"(["r","h"])"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mode, PingMode::auto_);
    EXPECT_FALSE(r->count);
    EXPECT_FALSE(r->port);
    EXPECT_EQ(r->count_or_default(), 4u);
    EXPECT_EQ(r->interval_ms_or_default(), 1000u);
    EXPECT_EQ(r->timeout_ms_or_default(), 2000u);
    EXPECT_EQ(r->port_or_default(), 443u);
}

TEST(ReadParams, RegexFlagsPositionally) {
    auto r = read_params<RegexTestParams>(Json::parse(R"({"pattern":"a","text":"b","flags":[true]})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->flags, (RegexFlags{true, false, false, false}));
}

TEST(ReadParams, JsonDiffReadsTheFlagFromTheLeftoverKeys) {
    const Case cases[] = {
        {"[]", outcome<JsonDiffParams>, "invalid type: sequence, expected struct JsonDiffParams"},
        {"null", outcome<JsonDiffParams>, "missing field `left`"},
        {R"({"left":"1","right":"2"})", outcome<JsonDiffParams>, "ok"},
        {R"({"left":"1","right":"2","ignoreArrayOrder":"yes"})", outcome<JsonDiffParams>,
         R"(invalid type: string "yes", expected a boolean)"},
        {R"({"left":{},"right":"2"})", outcome<JsonDiffParams>, "invalid type: map, expected a string"},
        {R"({"right":"2"})", outcome<JsonDiffParams>, "missing field `left`"},
        {R"({"left":"1"})", outcome<JsonDiffParams>, "missing field `right`"},
        // The flag is looked at only once both texts are in hand.
        {R"({"ignoreArrayOrder":"yes","right":"2"})", outcome<JsonDiffParams>, "missing field `left`"},
        {R"({"ignoreArrayOrder":"yes","left":"1","right":2.0})", outcome<JsonDiffParams>,
         "invalid type: floating point `2.0`, expected a string"},
    };
    run(cases);
    auto r = read_params<JsonDiffParams>(Json::parse(R"({"x":1,"right":"b","ignoreArrayOrder":true,"left":"a"})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->left, "a");
    EXPECT_EQ(r->right, "b");
    EXPECT_TRUE(r->ignore_array_order);
}

}  // namespace
}  // namespace tavrel::api::params
