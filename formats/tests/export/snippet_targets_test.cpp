// The snippet targets without a runtime here (Kotlin, Swift, axios, C#, Rust, PHP, C, Ruby, Dart,
// PowerShell): each case names lines the code must hold, and lines it must not.
#include <gtest/gtest.h>

#include "formats/export/snippet.hpp"

namespace tavrel::formats::exporters {
namespace {

using core::http::Headers;

std::vector<std::string> lines_of(const std::string& code) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (auto nl = code.find('\n'); nl != std::string::npos; nl = code.find('\n', from)) {
        out.push_back(code.substr(from, nl - from));
        from = nl + 1;
    }
    return out;
}

struct Case {
    SnippetTarget target;
    SnippetRequest request;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
};

TEST(SnippetTargets, LinesOfEachTarget) {
    const std::string u = "https://a.test/";
    const std::vector<Case> cases = {
        {SnippetTarget::kotlin,
         {"POST", u, {{"Content-Type", "text/plain"}}, "", {}},
         {"val body = ByteArray(0).toRequestBody(null)", "    .post(body)",
          "import okhttp3.RequestBody.Companion.toRequestBody", "    .addHeader(\"Content-Type\", \"text/plain\")"},
         {"import okhttp3.MediaType.Companion.toMediaType"}},
        {SnippetTarget::kotlin,
         {"PUT", u, {{"X-A", "a$b"}, {"content-type", "application/json"}}, "{}", {}},
         {"import okhttp3.MediaType.Companion.toMediaType",
          "val body = \"{}\".toByteArray().toRequestBody(\"application/json\".toMediaType())", "    .put(body)",
          "    .addHeader(\"X-A\", \"a\\$b\")"},
         {"    .addHeader(\"content-type\", \"application/json\")"}},
        {SnippetTarget::kotlin, {"OPTIONS", u, {}, "", {}}, {"    .method(\"OPTIONS\", null)"}, {}},
        {SnippetTarget::kotlin,
         {"GET", u, {}, "x", {}},
         {"// OkHttp cannot send a body with GET, so it is left out.", "    .get()"},
         {"val body = "}},
        {SnippetTarget::swift,
         {"GET", u, {}, "", {}},
         {"let request = URLRequest(url: URL(string: \"https://a.test/\")!)"},
         {"request.httpMethod = \"GET\""}},
        {SnippetTarget::swift,
         {"POST", u, {{"X-A", "1"}, {"x-a", "2"}}, "\xFF", {}},
         {"var request = URLRequest(url: URL(string: \"https://a.test/\")!)", "request.httpMethod = \"POST\"",
          "request.setValue(\"1\", forHTTPHeaderField: \"X-A\")",
          "request.addValue(\"2\", forHTTPHeaderField: \"x-a\")", "request.httpBody = Data(base64Encoded: \"/w==\")!"},
         {}},
        {SnippetTarget::javascript_axios,
         {"POST", u, {{"Content-Type", "application/json"}, {"X-A", "1"}, {"x-a", "2"}}, " [1] ", {}},
         {"  // An object holds one value per header, so repeated headers are joined: \"X-A\".",
          "    \"X-A\": \"1, 2\",", "  data: \" [1] \",", "  transformRequest: (data) => data,",
          "  validateStatus: () => true,"},
         {}},
        {SnippetTarget::csharp,
         {"GET", u, {{"Content-Type", "a"}, {"content-type", "b"}, {"Expires", "0"}}, "", {}},
         {"// HttpClient sends Content-Type and Expires only with a body, so they are left out."},
         {"request.Content.Headers.TryAddWithoutValidation(\"Content-Type\", \"a\");"}},
        {SnippetTarget::csharp,
         {"POST", u, {{"X-A", "1"}, {"Content-Type", "text/plain"}}, "h\xC3\xA9\xE2\x80\xA8", {}},
         {"using System.Text;", "request.Headers.TryAddWithoutValidation(\"X-A\", \"1\");",
          "request.Content = new ByteArrayContent(Encoding.UTF8.GetBytes(\"h\xC3\xA9\\u2028\"));",
          "request.Content.Headers.TryAddWithoutValidation(\"Content-Type\", \"text/plain\");"},
         {}},
        {SnippetTarget::rust,
         {"get",
          u,
          {},
          std::string("\xFF\x00"
                      "A",
                      3),
          {}},
         {"        .request(reqwest::Method::from_bytes(b\"get\")?, \"https://a.test/\")",
          "        .body(b\"\\xff\\0A\".to_vec())"},
         {}},
        {SnippetTarget::rust,
         {"PATCH", u, {{"X", "\xE2\x80\xAE"}}, "", {}},
         {"        .patch(\"https://a.test/\")", "        .header(\"X\", \"\\u{202e}\")"},
         {}},
        {SnippetTarget::php,
         {"HEAD", u, {{"E", "  "}, {"P", " x "}}, "", {}},
         {"<?php", "    CURLOPT_NOBODY => true,", "        \"E;\",", "        \"P:  x \","},
         {"    CURLOPT_CUSTOMREQUEST => \"HEAD\","}},
        {SnippetTarget::php,
         {"PUT", u + "$x", {}, "\xFF", {}},
         {"    CURLOPT_URL => \"https://a.test/\\$x\",", "    CURLOPT_CUSTOMREQUEST => \"PUT\",",
          "    CURLOPT_POSTFIELDS => base64_decode(\"/w==\"),"},
         {"    CURLOPT_HTTPHEADER => ["}},
        {SnippetTarget::c,
         {"POST", u + "a???b", {{"X", "1"}}, "one\ntwo", {}},
         {"    curl_easy_setopt(curl, CURLOPT_URL, \"https://a.test/a?\\?\\?b\");", "    static const char body[] =",
          "        \"one\\n\"", "        \"two\";", "    curl_slist_free_all(headers);"},
         {}},
        {SnippetTarget::c,
         {"GET", u, {}, std::string("\0\xFF", 2), {}},
         {"    static const char body[] = \"\\000\\377\";",
          "    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, \"GET\");"},
         {"    struct curl_slist *headers = NULL;"}},
        {SnippetTarget::ruby,
         {"HEAD", u, {{"Cookie", "a=1"}, {"cookie", "b=2"}}, "", {}},
         {"request = Net::HTTPGenericRequest.new(\"HEAD\", false, false, uri.request_uri)",
          "# Net::HTTP sends one line per header name, so repeated headers are joined: \"Cookie\".",
          "request[\"Cookie\"] = \"a=1; b=2\""},
         {}},
        {SnippetTarget::ruby,
         {"POST", u, {}, "#{x}\v", {}},
         {"request = Net::HTTPGenericRequest.new(\"POST\", true, true, uri.request_uri)",
          "request.body = \"\\#{x}\\u{b}\""},
         {}},
        {SnippetTarget::dart,
         {"GET", u, {{"Accept-Encoding", "gzip"}, {"X", "it's $5"}}, "", {}},
         {"  // Accept-Encoding is left out: package:http adds it and then decompresses the response itself.",
          "  request.headers['X'] = 'it\\'s \\$5';"},
         {"import 'dart:convert';"}},
        {SnippetTarget::power_shell,
         {"patch", u, {{"Content-Type", "a"}, {"content-type", "b"}}, "caf\xC3\xA9", {}},
         {"    CustomMethod = 'patch'", "    ContentType = 'a, b'",
          "    Body = [System.Text.Encoding]::UTF8.GetBytes('caf\xC3\xA9')"},
         {"    Headers = @{"}},
        {SnippetTarget::power_shell,
         {"GET", u, {{"X", "it's\ttab"}}, "x", {}},
         {"# Invoke-WebRequest cannot send a body with GET, so it is left out.", "    Method = 'Get'",
          "        'X' = \"it's`ttab\""},
         {"    Body = 'x'"}},
    };
    for (const auto& c : cases) {
        const auto code = generate_snippet(c.request, c.target);
        SCOPED_TRACE(code);
        ASSERT_TRUE(code.ends_with("\n") && !code.ends_with("\n\n"));
        const auto lines = lines_of(code);
        for (const auto& l : c.has) EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
        for (const auto& l : c.lacks) EXPECT_EQ(std::find(lines.begin(), lines.end(), l), lines.end()) << l;
    }
    // Each target opens with its imports (and the blank line after them) before the request.
    const std::pair<SnippetTarget, std::string> openings[] = {
        {SnippetTarget::swift,
         "import Foundation\n\nlet request = URLRequest(url: URL(string: \"https://a.test/\")!)\n"},
        {SnippetTarget::javascript_axios, "import axios from \"axios\";\n\nconst response = await axios({\n"},
        {SnippetTarget::rust,
         "#[tokio::main]\nasync fn main() -> Result<(), Box<dyn std::error::Error>> {\n    let response = "
         "reqwest::Client::new()\n"},
        {SnippetTarget::php, "<?php\n\n$curl = curl_init();\n"},
        {SnippetTarget::c,
         "#include <stdio.h>\n#include <curl/curl.h>\n\nint main(void) {\n    CURL *curl = curl_easy_init();\n    if "
         "(!curl) {\n        return 1;\n    }\n"},
        {SnippetTarget::ruby, "require \"net/http\"\n\nuri = URI(\"https://a.test/\")\n"},
    };
    for (const auto& [target, opening] : openings) {
        const auto code = generate_snippet({"GET", u, {}, "", {}}, target);
        EXPECT_TRUE(code.starts_with(opening)) << code;
    }
    // Each method Invoke-WebRequest knows by name goes by that name; another goes as a custom one.
    const std::pair<std::string, std::string> methods[] = {
        {"GET", "    Method = 'Get'"},         {"PUT", "    Method = 'Put'"},
        {"HEAD", "    Method = 'Head'"},       {"POST", "    Method = 'Post'"},
        {"TRACE", "    Method = 'Trace'"},     {"MERGE", "    Method = 'Merge'"},
        {"PATCH", "    Method = 'Patch'"},     {"DELETE", "    Method = 'Delete'"},
        {"OPTIONS", "    Method = 'Options'"}, {"CONNECT", "    CustomMethod = 'CONNECT'"},
    };
    for (const auto& [method, line] : methods) {
        const auto lines = lines_of(generate_snippet({method, u, {}, "", {}}, SnippetTarget::power_shell));
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << method;
    }
}

TEST(SnippetTargets, MoreLiteralStyles) {
    struct Case {
        LiteralStyle style;
        std::string text;
        std::string literal;
    };
    const std::vector<Case> cases = {
        {csharp_string_literal, "\x1B\xC3\xA9\xE2\x80\xA8", "\"\\u001b\xC3\xA9\\u2028\""},
        {rust_string_literal, "\t\xE2\x80\xAE", "\"\\t\\u{202e}\""},
        {php_string_literal, "$\x1B\x01\xC2\x85", "\"\\$\\e\\x01\\u{85}\""},
        {c_string_literal, "a??b\xC2\x85", "\"a?\\?b\\302\\205\""},
        {ruby_string_literal, "#\v", "\"\\#\\u{b}\""},
        {dart_string_literal, "$'", "'\\$\\''"},
        {powershell_string_literal, "it's\n", "'it''s\n'"},
        {powershell_string_literal, "\t$\"", "\"`t`$`\"\""},
        // Each single quote of PowerShell's range is doubled in a single-quoted string; the
        // neighbours U+2017 and U+201C are not.
        {powershell_string_literal, "\xE2\x80\x98\xE2\x80\x99", "'\xE2\x80\x98\xE2\x80\x98\xE2\x80\x99\xE2\x80\x99'"},
        {powershell_string_literal, "\xE2\x80\x9A\xE2\x80\x9B", "'\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B'"},
        {powershell_string_literal, "\xE2\x80\x97\xE2\x80\x9C", "'\xE2\x80\x97\xE2\x80\x9C'"},
        // A control character makes the literal double-quoted: there each double quote of the range
        // U+201C..U+201E takes a backtick, and U+201B and U+201F stay plain.
        {powershell_string_literal, "\t\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x9E",
         "\"`t`\xE2\x80\x9C`\xE2\x80\x9D`\xE2\x80\x9E\""},
        {powershell_string_literal, "\t\xE2\x80\x9B\xE2\x80\x9F`", "\"`t\xE2\x80\x9B\xE2\x80\x9F``\""},
        // Each control character with an escape of its own takes it; the others are numbered.
        {powershell_string_literal, std::string("\0\a\b\t\n\v\f\r\x1B\x01\x7F", 11),
         "\"`0`a`b`t`n`v`f`r`e`u{1}`u{7f}\""},
        // The control characters end at U+001F and run from U+007F to U+009F.
        {kotlin_string_literal, "\x1F \x7E\x7F\xC2\x9F\xC2\xA0", "\"\\u001f ~\\u007f\\u009f\xC2\xA0\""},
        {json_string_literal, "\x1F \x7F", "\"\\u001f \x7F\""},
        {go_string_literal, "\x1F \xC2\x80\xC2\x9F\xC2\xA0", "\"\\x1f \\u0080\\u009f\xC2\xA0\""},
        // Each escape of its own, and each end of the ranges escaped by number.
        {csharp_string_literal, std::string("\0\a\v\b\f", 5) + "\xE2\x80\xA9\xE2\x80\xA7\xE2\x80\xAA",
         "\"\\0\\a\\v\\b\\f\\u2029\xE2\x80\xA7\xE2\x80\xAA\""},
        {rust_string_literal,
         std::string("\0", 1) + "\xE2\x80\xAA\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xA5\xE2\x81\xAA",
         "\"\\0\\u{202a}\xE2\x80\xA9\xE2\x80\xAF\\u{2066}\\u{2069}\xE2\x81\xA5\xE2\x81\xAA\""},
        {rust_byte_string_literal, std::string("\0\t\n\r\"\\\x1F \x7E\x7F\xFF", 11),
         "b\"\\0\\t\\n\\r\\\"\\\\\\x1f ~\\x7f\\xff\""},
        {php_string_literal, "\"\\\t\n\v\f\r\x1F\x7F\xC2\x80\xC2\x9F\xC2\xA0 ",
         "\"\\\"\\\\\\t\\n\\v\\f\\r\\x1f\\x7f\\u{80}\\u{9f}\xC2\xA0 \""},
        {c_bytes_literal, "\t\n\r\"\\??\x1F \x7E\x7F\xFF", "\"\\t\\n\\r\\\"\\\\?\\?\\037 ~\\177\\377\""},
        {ruby_string_literal, "\x1B\"", "\"\\e\\\"\""},
        {dart_string_literal, "\\\t\n\r\x01\"", "'\\\\\\t\\n\\r\\u{1}\"'"},
        {posix_shell_quote, "\r\n\x1F ~\x7F", "$'\\r\\n\\x1f ~\\x7f'"},
        // Each character a style escapes by name, all in one text per style.
        {kotlin_string_literal, "\"\\\t\n\r\b", "\"\\\"\\\\\\t\\n\\r\\u0008\""},
        {swift_string_literal, "\"\\\n\r\b", "\"\\\"\\\\\\n\\r\\u{8}\""},
        {go_string_literal, "\"\\\t\n\r", "\"\\\"\\\\\\t\\n\\r\""},
        {java_string_literal, "\\\t\n\r\f", "\"\\\\\\t\\n\\r\\f\""},
        {csharp_string_literal, std::string("\"\\\t\n\r\b\f\0\a\v\x01", 11),
         "\"\\\"\\\\\\t\\n\\r\\b\\f\\0\\a\\v\\u0001\""},
        {rust_string_literal, std::string("\"\\\n\r\0", 5), "\"\\\"\\\\\\n\\r\\0\""},
        {rust_byte_string_literal, std::string("\0\t\n\r\"\\\x01\x7F~", 9), "b\"\\0\\t\\n\\r\\\"\\\\\\x01\\x7f~\""},
        {php_string_literal, "\"\\\t\n\v\f\r\x7F\xC2\x9F", "\"\\\"\\\\\\t\\n\\v\\f\\r\\x7f\\u{9f}\""},
        {c_string_literal, "\"\\\t\n\r\x01", "\"\\\"\\\\\\t\\n\\r\\001\""},
        {c_bytes_literal, "\t\n\r\"\\a??b\x01\x7F~", "\"\\t\\n\\r\\\"\\\\a?\\?b\\001\\177~\""},
        {ruby_string_literal, "\"\\\t\n\r\x1B\x01", "\"\\\"\\\\\\t\\n\\r\\e\\u{1}\""},
        {dart_string_literal, "\\\t\n\r\x01", "'\\\\\\t\\n\\r\\u{1}'"},
        {posix_shell_quote, "\x01\n\r", "$'\\x01\\n\\r'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.style(c.text), c.literal);
    }
}

}  // namespace
}  // namespace tavrel::formats::exporters
