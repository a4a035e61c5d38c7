#include "workspace/render/body.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "workspace/render/media_type.hpp"
#include "workspace/render/render_request.hpp"
#include "workspace/tests/render/fixtures.hpp"

namespace tavrel::workspace::render {
namespace {

using testing::row;
using testing::TempWorkspace;
using testing::vars;

WsResult<RenderedBody> body_of(const Body& b, const RenderInputs& in = {}, const ResolveContext& ctx = {}) {
    Unresolved names;
    return render_body(b, in, TextRenderer(ctx, names));
}

const std::string kOutsideMessage =
    "' is outside the workspace folder. Move it into the workspace, or allow files outside the workspace in "
    "Settings \u2192 Data & privacy.";

TEST(RenderBody, TextKindsAndFormGiveBytesAndDefaultContentType) {
    struct Case {
        std::string name;
        Body body;
        std::string bytes;
        std::optional<std::string> content_type;
    };
    auto make = [](BodyType t, std::string text, std::optional<std::string> ct = std::nullopt) {
        Body b;
        b.type = t;
        b.text = std::move(text);
        b.content_type = std::move(ct);
        return b;
    };
    Body form;
    form.type = BodyType::form_urlencoded;
    form.form = {row("a b", "x&y"), row("  ", "blank key"), row("off", "1", false), row("{{k}}", "é+/{{v}}")};
    Body empty_form;
    empty_form.type = BodyType::form_urlencoded;
    const std::vector<Case> cases = {
        {"none", make(BodyType::none, "ignored"), "", std::nullopt},
        {"json", make(BodyType::json, R"({"n": {{n}}})", "text/ignored"), R"({"n": 5})", "application/json"},
        {"json renders to nothing", make(BodyType::json, "{{empty}}"), "", "application/json"},
        {"text", make(BodyType::text, " hi {{n}} "), " hi 5 ", "text/plain"},
        {"text with own type", make(BodyType::text, "x", "text/csv"), "x", "text/csv"},
        {"text with blank type", make(BodyType::text, "x", "   "), "x", "text/plain"},
        {"text type is not rendered", make(BodyType::text, "x", "text/{{n}}"), "x", "text/{{n}}"},
        {"xml", make(BodyType::xml, "<a>{{n}}</a>"), "<a>5</a>", "application/xml"},
        {"form", form, "a+b=x%26y&key=%C3%A9%2B%2Fv+1", "application/x-www-form-urlencoded"},
        {"empty form", empty_form, "", "application/x-www-form-urlencoded"},
    };
    const auto ctx = vars({{"n", "5"}, {"empty", ""}, {"k", "key"}, {"v", "v 1"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = body_of(c.body, {}, ctx);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->bytes, c.bytes);
        EXPECT_EQ(out->content_type, c.content_type);
    }
}

TEST(RenderBody, GraphqlDocumentSendsOnlyVariablesThatReadAsJson) {
    struct Case {
        std::string name;
        std::string query;
        std::string variables;
        std::optional<std::string> operation;
        std::string want;  // starts with "!": the error message
    };
    const std::vector<Case> cases = {
        {"plain", "query { a }", "", std::nullopt, R"({"query":"query { a }"})"},
        {"query is a JSON string", "{ a(x: \"{{q}}\") }\n", " ", std::nullopt,
         R"({"query":"{ a(x: \"\"quoted\"\") }\n"})"},
        {"variables kept as written", "q", "  {\"n\": 1.50, \"id\": {{id}}} ", std::nullopt,
         R"({"query":"q","variables":{"n": 1.50, "id": 7}})"},
        {"unresolved reference passes the check and is sent as written", "q", R"({"id": {{missing}}})", std::nullopt,
         R"({"query":"q","variables":{"id": {{missing}}}})"},
        {"unresolved inside a string stays", "q", R"({"id": "{{missing}}"})", std::nullopt,
         R"({"query":"q","variables":{"id": "{{missing}}"}})"},
        {"bad variables", "q", "{id: 1}", std::nullopt, "!GraphQL variables are not valid JSON: "},
        {"operation name", "q", "", "{{op}}", R"({"query":"q","operationName":"Find"})"},
        {"blank operation name", "q", "", "{{blank}}", R"({"query":"q"})"},
    };
    const auto ctx = vars({{"q", "\"quoted\""}, {"id", "7"}, {"op", "Find"}, {"blank", "  "}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Body b;
        b.type = BodyType::graphql;
        b.graphql.query = c.query;
        b.graphql.variables = c.variables;
        b.graphql.operation_name = c.operation;
        auto out = body_of(b, {}, ctx);
        if (c.want.starts_with('!')) {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().kind, WorkspaceErrorKind::invalid_input);
            EXPECT_TRUE(out.error().message.starts_with(c.want.substr(1))) << out.error().message;
            EXPECT_NE(out.error().message.find("line 1 column"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->bytes, c.want);
        EXPECT_EQ(out->content_type, "application/json");
    }
}

TEST(RenderBody, TextHelpersEscapeAndNullReferences) {
    EXPECT_EQ(escape_disposition_param("a\\b\"c\r\nd"), "a\\\\b\\\"c  d");
    const std::pair<std::string, std::string> nulls[] = {
        {R"({"a": {{x}}, "b": {{ y }}})", R"({"a": null, "b": null})"},
        {"[{{a}}{{b}}]", "[nullnull]"},
        {"{{open", "{{open"},
        {"{{a}} {{b", "null {{b"},
        {"no refs", "no refs"},
    };
    for (const auto& [in, want] : nulls) {
        SCOPED_TRACE(in);
        EXPECT_EQ(replace_templates_with_null(in), want);
    }
}

TEST(RenderBody, GuessesMediaTypesFromFileNames) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"photo.PNG", "image/png"}, {"a.b.json", "application/json"},   {"data", kOctetStream},
        {".env", kOctetStream},     {"x.unknownext", kOctetStream},     {"report.pdf", "application/pdf"},
        {"trail.", kOctetStream},   {"caf\xC3\xA9.\xFF", kOctetStream}, {"notes.txt", "text/plain"},
    };
    for (const auto& [name, want] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(media_type_for_file_name(name), want);
    }
}

TEST(RenderBody, EachKnownExtensionGivesItsMediaType) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a.7z", "application/x-7z-compressed"},
        {"a.aac", "audio/aac"},
        {"a.avi", "video/x-msvideo"},
        {"a.avif", "image/avif"},
        {"a.bin", "application/octet-stream"},
        {"a.bmp", "image/bmp"},
        {"a.bz2", "application/x-bzip2"},
        {"a.cer", "application/pkix-cert"},
        {"a.css", "text/css"},
        {"a.csv", "text/csv"},
        {"a.doc", "application/msword"},
        {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"a.eot", "application/vnd.ms-fontobject"},
        {"a.epub", "application/epub+zip"},
        {"a.flac", "audio/flac"},
        {"a.gif", "image/gif"},
        {"a.gz", "application/gzip"},
        {"a.htm", "text/html"},
        {"a.html", "text/html"},
        {"a.ico", "image/vnd.microsoft.icon"},
        {"a.ics", "text/calendar"},
        {"a.jar", "application/java-archive"},
        {"a.jpeg", "image/jpeg"},
        {"a.jpg", "image/jpeg"},
        {"a.js", "text/javascript"},
        {"a.json", "application/json"},
        {"a.jsonld", "application/ld+json"},
        {"a.m4a", "audio/mp4"},
        {"a.md", "text/markdown"},
        {"a.mid", "audio/midi"},
        {"a.midi", "audio/midi"},
        {"a.mjs", "text/javascript"},
        {"a.mov", "video/quicktime"},
        {"a.mp3", "audio/mpeg"},
        {"a.mp4", "video/mp4"},
        {"a.mpeg", "video/mpeg"},
        {"a.odp", "application/vnd.oasis.opendocument.presentation"},
        {"a.ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"a.odt", "application/vnd.oasis.opendocument.text"},
        {"a.oga", "audio/ogg"},
        {"a.ogg", "audio/ogg"},
        {"a.ogv", "video/ogg"},
        {"a.otf", "font/otf"},
        {"a.pdf", "application/pdf"},
        {"a.pem", "application/x-pem-file"},
        {"a.png", "image/png"},
        {"a.ppt", "application/vnd.ms-powerpoint"},
        {"a.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"a.rar", "application/vnd.rar"},
        {"a.rtf", "application/rtf"},
        {"a.svg", "image/svg+xml"},
        {"a.tar", "application/x-tar"},
        {"a.tif", "image/tiff"},
        {"a.tiff", "image/tiff"},
        {"a.toml", "application/toml"},
        {"a.ts", "video/mp2t"},
        {"a.ttf", "font/ttf"},
        {"a.txt", "text/plain"},
        {"a.wasm", "application/wasm"},
        {"a.wav", "audio/wav"},
        {"a.weba", "audio/webm"},
        {"a.webm", "video/webm"},
        {"a.webp", "image/webp"},
        {"a.woff", "font/woff"},
        {"a.woff2", "font/woff2"},
        {"a.xls", "application/vnd.ms-excel"},
        {"a.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"a.xml", "application/xml"},
        {"a.yaml", "application/yaml"},
        {"a.yml", "application/yaml"},
        {"a.zip", "application/zip"},
    };
    for (const auto& [name, want] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(media_type_for_file_name(name), want);
    }
}

class BodyFiles : public ::testing::Test {
protected:
    void SetUp() override {
        TempWorkspace::write(ws.root() / "notes.txt", "inside");
        TempWorkspace::write(ws.root() / "sub" / "photo.PNG", "\x89PNG");
        TempWorkspace::write(ws.root() / "data", std::string("\0\1\2", 3));
        TempWorkspace::write(ws.outside() / "secret.txt", "outside");
        std::filesystem::create_symlink(ws.outside() / "secret.txt", ws.root() / "link.txt");
        std::filesystem::create_symlink(ws.root() / "notes.txt", ws.root() / "inner-link.txt");
        std::filesystem::create_directory_symlink(ws.outside(), ws.root() / "linkdir");
    }
    TempWorkspace ws;
};

TEST_F(BodyFiles, BinaryBodyReadsWorkspaceFilesAndRefusesOthers) {
    const auto root = ws.root().string();
    const auto outside = ws.outside().string();
    struct Case {
        std::string path;
        bool allow_outside;
        std::string bytes;    // when it reads
        std::string type;     // when it reads
        std::string message;  // when it fails
    };
    const std::vector<Case> cases = {
        {"  notes.txt ", false, "inside", "text/plain", ""},
        {"{{dir}}/photo.PNG", false, "\x89PNG", "image/png", ""},
        {root + "/data", false, std::string("\0\1\2", 3), std::string(kOctetStream), ""},
        {"../outside/secret.txt", false, "", "", "Body file '" + root + "/../outside/secret.txt" + kOutsideMessage},
        {outside + "/secret.txt", false, "", "", "Body file '" + outside + "/secret.txt" + kOutsideMessage},
        {"../outside/secret.txt", true, "outside", "text/plain", ""},
        // A link names the file it points to; where it leads decides whether it is outside.
        {"link.txt", false, "", "", "Body file '" + root + "/link.txt" + kOutsideMessage},
        {"link.txt", true, "outside", "text/plain", ""},
        {"inner-link.txt", false, "inside", "text/plain", ""},
        // A linked folder on the way is resolved, and what it reaches outside is refused.
        {"linkdir/secret.txt", false, "", "", "Body file '" + root + "/linkdir/secret.txt" + kOutsideMessage},
        {"linkdir/secret.txt", true, "outside", "text/plain", ""},
        {"sub", false, "", "", "Body file '" + root + "/sub' is not a regular file"},
        {"  ", false, "", "", "No file selected for the request body"},
    };
    const auto ctx = vars({{"dir", "sub"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + (c.allow_outside ? " (outside allowed)" : ""));
        Body b;
        b.type = BodyType::binary;
        b.file = c.path;
        auto out = body_of(b, ws.inputs(c.allow_outside), ctx);
        if (!c.message.empty()) {
            ASSERT_FALSE(out);
            EXPECT_EQ(out.error().kind, WorkspaceErrorKind::invalid_input);
            EXPECT_EQ(out.error().message, c.message);
            continue;
        }
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_EQ(out->bytes, c.bytes);
        EXPECT_EQ(out->content_type, c.type);
    }

    Body missing;
    missing.type = BodyType::binary;
    missing.file = "gone.bin";
    auto out = body_of(missing, ws.inputs());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, WorkspaceErrorKind::not_found);
    EXPECT_TRUE(out.error().message.starts_with("Body file '" + root + "/gone.bin': ")) << out.error().message;
}

// An agent's send (hidden files off) reads no body file below a name that starts with ".", as the
// path is given and where its links lead; "." and ".." are no such names, and a hidden folder the
// workspace itself lies in is not below it.
TEST_F(BodyFiles, AnAgentsSendRefusesHiddenNamesBelowTheWorkspace) {
    TempWorkspace::write(ws.root() / ".env", "TOKEN=1");
    TempWorkspace::write(ws.root() / "conf" / ".git" / "config", "[core]");
    TempWorkspace::write(ws.root() / ".store" / "inner" / "notes.txt", "below a hidden root");
    TempWorkspace::write(ws.outside() / ".cache" / "file.txt", "hidden outside");
    std::filesystem::create_symlink(ws.root() / ".env", ws.root() / "plain.txt");
    const auto root = ws.root().string();
    const auto refused = [](const std::string& path, std::string_view name) {
        return "Body file '" + path + "': \"" + std::string(name) +
               "\" starts with \".\": agents can't read hidden files or folders";
    };
    struct Case {
        std::string path;
        std::filesystem::path root;  // empty: the workspace's
        bool allow_outside;
        std::string message;  // empty: it reads
    };
    const std::vector<Case> cases = {
        {".env", {}, false, refused(root + "/.env", ".env")},
        {"conf/.git/config", {}, false, refused(root + "/conf/.git/config", ".git")},
        {"plain.txt", {}, false, refused(root + "/plain.txt", ".env")},
        {"../outside/.cache/file.txt", {}, true, refused(root + "/../outside/.cache/file.txt", ".cache")},
        {"./notes.txt", {}, false, ""},
        {"sub/../notes.txt", {}, false, ""},
        {"notes.txt", ws.root() / ".store" / "inner", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Body b;
        b.type = BodyType::binary;
        b.file = c.path;
        auto in = ws.inputs(c.allow_outside);
        in.hidden_files = false;
        if (!c.root.empty()) in.root = c.root;
        auto out = body_of(b, in);
        if (c.message.empty()) {
            EXPECT_TRUE(out) << out.error().message;
            continue;
        }
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message, c.message);
    }
    // The window's own send reads them.
    Body b;
    b.type = BodyType::binary;
    b.file = ".env";
    auto out = body_of(b, ws.inputs());
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->bytes, "TOKEN=1");
}

TEST_F(BodyFiles, ReadsUpToTheSizeLimit) {
    // Sparse files: the size is real, the disk space is not.
    const auto make = [&](const char* name, off_t size) {
        const auto p = ws.root() / name;
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    };
    make("exact.bin", 104'857'600);
    make("over.bin", 104'857'601);
    Body b;
    b.type = BodyType::binary;
    b.file = "exact.bin";
    auto exact = body_of(b, ws.inputs());
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->bytes.size(), 104'857'600u);
    b.file = "over.bin";
    auto over = body_of(b, ws.inputs());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "Body file '" + ws.root().string() + "/over.bin' is larger than 100 MB");
}

TEST_F(BodyFiles, MultipartBuildsPartsAndNamesARefusedFile) {
    Body b;
    b.type = BodyType::multipart;
    b.multipart = {
        {"title", "{{title}}", false, std::nullopt, true},
        {"say \"hi\"\nnow", "text", false, "text/markdown", true},
        {"photo", "sub/photo.PNG", true, std::nullopt, true},
        {"doc", "notes.txt", true, "application/x-notes", true},
        {"off", "../outside/secret.txt", true, std::nullopt, false},
        {"  ", "blank key", false, std::nullopt, true},
    };
    auto out = body_of(b, ws.inputs(), vars({{"title", "A \"b\"\r\n"}}));
    ASSERT_TRUE(out) << out.error().message;
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_TRUE(out->content_type && out->content_type->starts_with(prefix));
    const auto boundary = out->content_type->substr(prefix.size());
    ASSERT_EQ(boundary.size(), std::string("----TavrelBoundary").size() + 32);
    EXPECT_TRUE(boundary.starts_with("----TavrelBoundary"));
    const std::string want = "--" + boundary + "\r\n" +
                             "Content-Disposition: form-data; name=\"title\"\r\n\r\nA \"b\"\r\n\r\n"
                             "--" +
                             boundary + "\r\n" +
                             "Content-Disposition: form-data; name=\"say \\\"hi\\\" now\"\r\n"
                             "Content-Type: text/markdown\r\n\r\ntext\r\n"
                             "--" +
                             boundary + "\r\n" +
                             "Content-Disposition: form-data; name=\"photo\"; filename=\"photo.PNG\"\r\n"
                             "Content-Type: image/png\r\n\r\n\x89PNG\r\n"
                             "--" +
                             boundary + "\r\n" +
                             "Content-Disposition: form-data; name=\"doc\"; filename=\"notes.txt\"\r\n"
                             "Content-Type: application/x-notes\r\n\r\ninside\r\n"
                             "--" +
                             boundary + "--\r\n";
    EXPECT_EQ(out->bytes, want);

    Body none;
    none.type = BodyType::multipart;
    auto closing = body_of(none, ws.inputs());
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->bytes, "--" + closing->content_type->substr(prefix.size()) + "--\r\n");

    for (const std::string path : {"../outside/secret.txt", "link.txt"}) {
        SCOPED_TRACE(path);
        b.multipart[4].value = path;
        b.multipart[4].enabled = true;
        auto refused = body_of(b, ws.inputs());
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().message.find("'" + ws.root().string() + "/" + path + "'"), std::string::npos)
            << refused.error().message;
    }
}

TEST_F(BodyFiles, RequestOfAnotherKindReadsNoBodyFile) {
    Request r;
    r.name = "r";
    r.kind = RequestKind::sse;
    r.url = "https://api.test/events";
    r.body.type = BodyType::binary;
    r.body.file = "../outside/secret.txt";
    auto out = render_request(r, ws.inputs(), {});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_TRUE(out->body.empty());
    EXPECT_TRUE(out->headers.empty());
}

}  // namespace
}  // namespace tavrel::workspace::render
