// The flat views of a request that scripts work on, and what comes back of their edits: only the
// parts a script changed are written, so unchanged parts keep their references, descriptions and
// disabled rows.
#include "api/script/request_view.hpp"

#include <gtest/gtest.h>

#include "api/script/script_state.hpp"

namespace tavrel::api::script {
namespace {

using workspace::BodyType;
using workspace::KeyValue;
using workspace::MultipartField;

workspace::Request saved() {
    workspace::Request r;
    r.name = "Get user";
    r.method = "POST";
    r.url = "{{base}}/users/:id";
    r.headers = {{"Accept", "application/json", true, "what we take"},
                 {"X-Off", "1", false, "switched off"},
                 {"X-Trace", "{{trace}}", true, ""}};
    r.path_params = {{"id", "{{userId}}", true, "the user"}, {"old", "x", false, ""}};
    r.docs = "Reads a user";
    r.body.type = BodyType::xml;
    r.body.text = "<a/>";
    return r;
}

TEST(ScriptRequestView, BodyFormByType) {
    workspace::Request r;
    struct Case {
        BodyType type;
        std::string_view mode;
        std::size_t fields;
        bool body;
    };
    r.body.text = "{}";
    r.body.form = {{"a", "{{x}}", true, ""}, {"off", "1", false, ""}};
    r.body.multipart = {{"f", "/tmp/a.png", true, "image/png", true},
                        {"t", "v", false, std::nullopt, true},
                        {"gone", "v", false, std::nullopt, false}};
    const Case cases[] = {{BodyType::none, "", 0, false},
                          {BodyType::json, "raw", 0, true},
                          {BodyType::xml, "raw", 0, true},
                          {BodyType::form_urlencoded, "urlencoded", 1, false},
                          {BodyType::multipart, "formdata", 2, false},
                          {BodyType::binary, "file", 0, false},
                          {BodyType::graphql, "graphql", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        r.body.type = c.type;
        const auto form = script_body_form(r);
        EXPECT_EQ(form.mode, c.mode);
        EXPECT_EQ(form.form.size(), c.fields);
        EXPECT_EQ(form.body, c.body ? "{}" : "");
    }
    r.body.type = BodyType::form_urlencoded;
    EXPECT_EQ(script_body_form(r).form[0], (sc::ScriptField{"a", "{{x}}", "text", ""}));
    r.body.type = BodyType::multipart;
    const auto mp = script_body_form(r).form;
    EXPECT_EQ(mp[0], (sc::ScriptField{"f", "", "file", "/tmp/a.png"}));
    EXPECT_EQ(mp[1], (sc::ScriptField{"t", "v", "text", ""}));
}

TEST(ScriptRequestView, UnchangedViewChangesNothing) {
    auto r = saved();
    const auto given = script_request_view(r);
    EXPECT_EQ(given.url, "{{base}}/users/:id");
    EXPECT_EQ(given.headers.size(), 2u);
    EXPECT_EQ(given.path_variables.size(), 1u);
    EXPECT_EQ(given.description, "Reads a user");
    apply_script_request_edits(r, given, given);
    EXPECT_EQ(r, saved());
}

TEST(ScriptRequestView, EditsWriteOnlyWhatChanged) {
    auto r = saved();
    const auto given = script_request_view(r);
    auto reported = given;
    reported.headers.push_back({"X-New", "1"});
    reported.path_variables[0].value = "42";
    reported.path_variables.push_back({"extra", "e"});
    reported.description = "changed";
    apply_script_request_edits(r, given, reported);

    EXPECT_EQ(r.url, "{{base}}/users/:id");
    EXPECT_EQ(r.docs, "Reads a user");
    const std::vector<KeyValue> headers = {{"Accept", "application/json", true, ""},
                                           {"X-Trace", "{{trace}}", true, ""},
                                           {"X-New", "1", true, ""},
                                           {"X-Off", "1", false, "switched off"}};
    EXPECT_EQ(r.headers, headers);
    const std::vector<KeyValue> params = {
        {"id", "42", true, "the user"}, {"extra", "e", true, ""}, {"old", "x", false, ""}};
    EXPECT_EQ(r.path_params, params);
}

TEST(ScriptRequestView, RawBodyTypeRules) {
    struct Case {
        BodyType saved;
        std::string given_mode;
        std::string mode;
        std::string body;
        BodyType type;
    };
    const Case cases[] = {
        {BodyType::xml, "raw", "raw", "<b/>", BodyType::xml},
        {BodyType::none, "", "raw", "  [1]", BodyType::json},
        {BodyType::none, "", "", "hello", BodyType::text},  // an empty mode with a body is raw
        {BodyType::none, "", "raw", "   ", BodyType::text},
        {BodyType::json, "raw", "", "", BodyType::none},  // mode and body cleared
        {BodyType::json, "raw", "graphql", "{}", BodyType::json},
        {BodyType::json, "raw", "file", "x", BodyType::json},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + "/" + c.mode);
        workspace::Request r;
        r.body.type = c.saved;
        r.body.text = "{\"saved\":1}";
        auto given = script_request_view(r);
        given.mode = c.given_mode;
        auto reported = given;
        reported.mode = c.mode;
        reported.body = c.body;
        apply_script_request_edits(r, given, reported);
        EXPECT_EQ(r.body.type, c.type);
        if (c.mode == "raw" || (c.mode.empty() && !c.body.empty())) EXPECT_EQ(r.body.text, c.body);
        else EXPECT_EQ(r.body.text, "{\"saved\":1}");
    }
}

TEST(ScriptRequestView, FormDataKeepsUntouchedFieldsWhole) {
    workspace::Request r;
    r.body.type = BodyType::multipart;
    r.body.multipart = {{"pic", "/data/a.png", true, "image/png", true},
                        {"name", "Ann", false, "text/plain", true},
                        {"off", "x", false, std::nullopt, false}};
    const auto given = script_request_view(r);
    auto reported = given;
    reported.form[1].value = "Bob";
    apply_script_request_edits(r, given, reported);
    const std::vector<MultipartField> want = {{"pic", "/data/a.png", true, "image/png", true},
                                              {"name", "Bob", false, std::nullopt, true},
                                              {"off", "x", false, std::nullopt, false}};
    EXPECT_EQ(r.body.multipart, want);

    // urlencoded from a script: enabled rows, type and src dropped, disabled rows after.
    r.body.form = {{"z", "1", false, "kept"}};
    reported.mode = "urlencoded";
    reported.form = {{"a", "1", "text", ""}};
    apply_script_request_edits(r, given, reported);
    EXPECT_EQ(r.body.type, BodyType::form_urlencoded);
    const std::vector<KeyValue> form = {{"a", "1", true, ""}, {"z", "1", false, "kept"}};
    EXPECT_EQ(r.body.form, form);
}

TEST(ScriptRequestView, PostResponseViewAddsHostAndCutsTheBody) {
    auto r = saved();
    engine::http::EngineRequest sent;
    sent.method = "POST";
    sent.url = "http://api.example.com:8080/users/7";
    sent.headers = {{"Accept", "application/json"}};
    sent.body = std::make_shared<const std::string>(std::string(2 * 1'048'576, 'b'));
    engine::http::HttpResponse resp;
    resp.head.connection.request_headers = {{"accept", "*/*"}, {"User-Agent", "tavrel"}};
    ScriptState state;
    state.variables.environment["userId"] = "7";
    auto view = post_response_request_view(sent, resp, r, script_values(state));
    ASSERT_EQ(view.headers.size(), 3u);
    EXPECT_EQ(view.headers[1], (sc::ScriptHeader{"User-Agent", "tavrel"}));
    EXPECT_EQ(view.headers[2], (sc::ScriptHeader{"Host", "api.example.com:8080"}));
    EXPECT_EQ(view.body.size(), 1'048'576u);
    EXPECT_EQ(view.path_variables[0].value, "7");

    // The default port is left out; after a redirect only the rendered headers stay.
    sent.url = "https://api.example.com/users/7";
    resp.head.redirects.push_back({});
    view = post_response_request_view(sent, resp, r, script_values(state));
    ASSERT_EQ(view.headers.size(), 2u);
    EXPECT_EQ(view.headers[1], (sc::ScriptHeader{"Host", "api.example.com"}));

    // A host header in any case counts.
    sent.headers.push_back({"HOST", "x"});
    EXPECT_EQ(post_response_request_view(sent, resp, r, script_values(state)).headers.size(), 2u);
}

// The views take the first bytes up to their cap, whole or not: a character the cut splits is
// shown as U+FFFD, while the size counts the whole body.
TEST(ScriptRequestView, BodyCutInsideACharacterEndsInAReplacement) {
    engine::http::EngineRequest sent;
    sent.method = "POST";
    sent.url = "http://127.0.0.1/";
    sent.body = std::make_shared<const std::string>(std::string(1'048'575, 'b') + "\xC3\xA9tail");
    engine::http::HttpResponse resp;
    const auto view = post_response_request_view(sent, resp, saved(), script_values(ScriptState{}));
    EXPECT_EQ(view.body.size(), 1'048'578u);
    EXPECT_EQ(view.body.substr(1'048'574), "b\xEF\xBF\xBD");

    resp.body = "abc\xC3\xA9";
    const auto response = script_response_view(resp, 4);
    EXPECT_EQ(response.body, "abc\xEF\xBF\xBD");
    EXPECT_EQ(response.response_size, 5u);
    EXPECT_EQ(script_response_view(resp, 5).body, "abc\xC3\xA9");
}

TEST(ScriptValues, ScopeOrderAndDataText) {
    ScriptState state;
    auto& v = state.variables;
    v.local["name"] = "local";
    v.environment["name"] = "env";
    v.environment["only"] = "env-only";
    v.data["n"] = 3;
    v.data["obj"] = Json{{"a", 1}};
    v.data["nil"] = nullptr;
    v.local[" spaced "] = "trimmed";
    v.local["   "] = "blank";
    v.typed["local:typed"] = 5;
    const auto ctx = script_values(state);
    ASSERT_EQ(ctx.layers.size(), 6u);
    workspace::Unresolved left;
    EXPECT_EQ(workspace::render_template(ctx, "{{name}} {{only}} {{n}} {{obj}} [{{nil}}] {{spaced}}", left),
              "local env-only 3 {\"a\":1} [] trimmed");
    EXPECT_TRUE(left.empty());
    workspace::render_template(ctx, "{{typed}}", left);
    EXPECT_EQ(left, (workspace::Unresolved{"typed"}));
}

// Which scopes go in as they stand: overrides and local, and only when environment changes are
// accepted; data, environment, collection and globals never.
TEST(ScriptValues, OnlyOverridesAndLocalAreMarked) {
    for (const bool accept : {false, true}) {
        ScriptState state;
        state.accept_environment_changes = accept;
        state.variables.local["greeting"] = "hi";
        const auto ctx = script_values(state);
        ASSERT_EQ(ctx.layers.size(), 6u);
        const std::vector<bool> marks{ctx.layers[0].structured, ctx.layers[1].structured, ctx.layers[2].structured,
                                      ctx.layers[3].structured, ctx.layers[4].structured, ctx.layers[5].structured};
        EXPECT_EQ(marks, (std::vector<bool>{accept, accept, false, false, false, false})) << accept;
    }
    // A data value holding a reference is expanded like an environment value.
    ScriptState state;
    state.variables.environment["host"] = "example.test";
    state.variables.data["url"] = "https://{{host}}/";
    workspace::Unresolved left;
    EXPECT_EQ(workspace::render_template(script_values(state), "{{url}}", left), "https://example.test/");
    EXPECT_TRUE(left.empty());
}

}  // namespace
}  // namespace tavrel::api::script
