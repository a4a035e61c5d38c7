// The code of each snippet target, written line by line from the prepared request.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text/base64.hpp"
#include "core/text/case.hpp"
#include "core/text/trim.hpp"
#include "formats/export/snippet.hpp"

namespace tavrel::formats::exporters {

namespace {

using Lines = std::vector<std::string>;

bool names_repeat(const std::vector<const core::http::Header*>& headers) {
    for (std::size_t i = 0; i < headers.size(); ++i)
        for (std::size_t k = i + 1; k < headers.size(); ++k)
            if (text::iequals(headers[i]->name, headers[k]->name)) return true;
    return false;
}

bool all_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void python_preamble(Lines& out, const PreparedSnippet& p, std::string_view module, const SnippetRequest& r) {
    if (p.body == SnippetBodyKind::binary) {
        out.push_back("import base64");
        out.emplace_back();
    }
    out.push_back(fmt::format("import {}", module));
    out.emplace_back();
    out.push_back("url = " + json_string_literal(r.url));
}

Lines python(const SnippetRequest& r, const PreparedSnippet& p) {
    Lines out;
    python_preamble(out, p, "requests", r);
    std::string args = "url";
    if (!p.headers.empty()) {
        auto joined = join_repeated_headers(p.headers, "A dict holds one value per header", json_string_literal);
        if (joined.note) out.push_back("# " + *joined.note);
        out.push_back("headers = {");
        for (const auto& [name, value] : joined.pairs)
            out.push_back(fmt::format("    {}: {},", json_string_literal(name), json_string_literal(value)));
        out.push_back("}");
        args += ", headers=headers";
    }
    if (p.body == SnippetBodyKind::text)
        out.push_back("data = " + json_string_literal(r.body) + (all_ascii(r.body) ? "" : ".encode()"));
    else if (p.body == SnippetBodyKind::binary)
        out.push_back("data = base64.b64decode(" + json_string_literal(p.base64) + ")");
    if (p.body != SnippetBodyKind::none) args += ", data=data";
    out.emplace_back();
    for (const auto& n : p.notes) out.push_back("# " + n);
    out.push_back(fmt::format("response = requests.request({}, {})", json_string_literal(r.method), args));
    out.push_back("print(response.status_code, response.text)");
    return out;
}

Lines python_httpx(const SnippetRequest& r, const PreparedSnippet& p) {
    Lines out;
    python_preamble(out, p, "httpx", r);
    std::string args = "url";
    if (!p.headers.empty()) {
        const bool pairs = names_repeat(p.headers);
        out.push_back(pairs ? "headers = [" : "headers = {");
        for (const auto* h : p.headers)
            out.push_back(
                pairs ? fmt::format("    ({}, {}),", json_string_literal(h->name), json_string_literal(h->value))
                      : fmt::format("    {}: {},", json_string_literal(h->name), json_string_literal(h->value)));
        out.push_back(pairs ? "]" : "}");
        args += ", headers=headers";
    }
    if (p.body == SnippetBodyKind::text) out.push_back("content = " + json_string_literal(r.body));
    else if (p.body == SnippetBodyKind::binary)
        out.push_back("content = base64.b64decode(" + json_string_literal(p.base64) + ")");
    if (p.body != SnippetBodyKind::none) args += ", content=content";
    out.emplace_back();
    for (const auto& n : p.notes) out.push_back("# " + n);
    out.push_back(fmt::format("response = httpx.request({}, {})", json_string_literal(r.method), args));
    out.push_back("print(response.status_code, response.text)");
    return out;
}

Lines javascript_fetch(const SnippetRequest& r, const PreparedSnippet& p) {
    Lines options;
    if (r.method != "GET") options.push_back("  method: " + json_string_literal(r.method) + ",");
    if (!p.headers.empty()) {
        const bool pairs = names_repeat(p.headers);
        options.push_back(pairs ? "  headers: [" : "  headers: {");
        for (const auto* h : p.headers)
            options.push_back(
                pairs ? fmt::format("    [{}, {}],", json_string_literal(h->name), json_string_literal(h->value))
                      : fmt::format("    {}: {},", json_string_literal(h->name), json_string_literal(h->value)));
        options.push_back(pairs ? "  ]," : "  },");
    }
    if (p.body == SnippetBodyKind::text) options.push_back("  body: " + json_string_literal(r.body) + ",");
    else if (p.body == SnippetBodyKind::binary)
        options.push_back("  body: Uint8Array.from(atob(" + json_string_literal(p.base64) +
                          "), c => c.charCodeAt(0)),");
    Lines out;
    for (const auto& n : p.notes) out.push_back("// " + n);
    if (options.empty()) {
        out.push_back("const response = await fetch(" + json_string_literal(r.url) + ");");
    } else {
        out.push_back("const response = await fetch(" + json_string_literal(r.url) + ", {");
        out.insert(out.end(), options.begin(), options.end());
        out.push_back("});");
    }
    out.push_back("console.log(response.status, await response.text());");
    return out;
}

constexpr std::string_view continuation = " \\\n  ";

std::string method_word(std::string_view method) {
    const bool bare = !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
    return bare ? std::string(method) : posix_shell_quote(method);
}

std::string joined(const Lines& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += continuation;
        out += args[i];
    }
    return out;
}

// A body the shell cannot carry in a word: not UTF-8, or holding a zero byte.
std::optional<std::string> piped_body(const SnippetRequest& r, const PreparedSnippet& p) {
    if (p.body == SnippetBodyKind::binary) return p.base64;
    if (p.body == SnippetBodyKind::text && r.body.find('\0') != std::string::npos) return text::base64_encode(r.body);
    return std::nullopt;
}

Lines httpie(const SnippetRequest& r, const PreparedSnippet& p) {
    Lines args{method_word(r.method) + " " + posix_shell_quote(r.url)};
    for (const auto* h : p.headers) {
        std::string item;
        if (text::trim(h->value).empty()) item = h->name + ";";
        else if (h->value.starts_with('=')) item = h->name + ":\\" + h->value;
        else item = h->name + ":" + h->value;
        args.push_back(posix_shell_quote(item));
    }
    const auto piped = piped_body(r, p);
    if (p.body == SnippetBodyKind::text && !piped) args.push_back("--raw " + posix_shell_quote(r.body));
    const std::string start =
        piped ? "printf '%s' " + posix_shell_quote(*piped) + " | base64 -d | http" : std::string("http --ignore-stdin");
    Lines out;
    for (const auto& n : p.notes) out.push_back("# " + n);
    out.push_back(start + " " + joined(args));
    return out;
}

Lines wget(const SnippetRequest& r, const PreparedSnippet& p) {
    Lines args{"--quiet --server-response --content-on-error --output-document=-", "--method=" + method_word(r.method)};
    for (const auto* h : p.headers) args.push_back("--header=" + posix_shell_quote(h->name + ": " + h->value));
    const auto piped = piped_body(r, p);
    if (piped) args.push_back("--body-file=\"$body\"");
    else if (p.body == SnippetBodyKind::text) args.push_back("--body-data=" + posix_shell_quote(r.body));
    args.push_back(posix_shell_quote(r.url));
    Lines out;
    for (const auto& n : p.notes) out.push_back("# " + n);
    if (piped) {
        out.push_back("body=$(mktemp)");
        out.push_back("printf '%s' " + posix_shell_quote(*piped) + " | base64 -d > \"$body\"");
    }
    out.push_back("wget " + joined(args));
    if (piped) out.push_back("rm \"$body\"");
    return out;
}

void go_error_check(Lines& out) {
    out.push_back("\tif err != nil {");
    out.push_back("\t\tpanic(err)");
    out.push_back("\t}");
}

Lines go(const SnippetRequest& r, const PreparedSnippet& p) {
    std::vector<std::string> imports = {"fmt", "io", "net/http"};
    if (p.body == SnippetBodyKind::text) imports.push_back("strings");
    if (p.body == SnippetBodyKind::binary) {
        imports.push_back("bytes");
        imports.push_back("encoding/base64");
    }
    std::sort(imports.begin(), imports.end());
    Lines out{"package main", "", "import ("};
    for (const auto& i : imports) out.push_back("\t\"" + i + "\"");
    out.push_back(")");
    out.emplace_back();
    out.push_back("func main() {");
    std::string body_arg = "nil";
    if (p.body == SnippetBodyKind::text) {
        out.push_back("\tbody := strings.NewReader(" + go_string_literal(r.body) + ")");
        body_arg = "body";
    } else if (p.body == SnippetBodyKind::binary) {
        out.push_back("\tbody, err := base64.StdEncoding.DecodeString(" + go_string_literal(p.base64) + ")");
        go_error_check(out);
        body_arg = "bytes.NewReader(body)";
    }
    for (const auto& n : p.notes) out.push_back("\t// " + n);
    out.push_back(fmt::format("\treq, err := http.NewRequest({}, {}, {})", go_string_literal(r.method),
                              go_string_literal(r.url), body_arg));
    go_error_check(out);
    for (const auto* h : p.headers)
        out.push_back(fmt::format("\treq.Header.Add({}, {})", go_string_literal(h->name), go_string_literal(h->value)));
    out.emplace_back();
    out.push_back("\tresp, err := http.DefaultClient.Do(req)");
    go_error_check(out);
    out.push_back("\tdefer resp.Body.Close()");
    out.push_back("\tdata, err := io.ReadAll(resp.Body)");
    go_error_check(out);
    out.push_back("\tfmt.Println(resp.StatusCode, string(data))");
    out.push_back("}");
    return out;
}

Lines java(const SnippetRequest& r, const PreparedSnippet& p) {
    std::string body;
    if (p.body == SnippetBodyKind::text) body = "BodyPublishers.ofString(" + java_string_literal(r.body) + ")";
    else if (p.body == SnippetBodyKind::binary)
        body = "BodyPublishers.ofByteArray(Base64.getDecoder().decode(" + java_string_literal(p.base64) + "))";
    const std::string publisher = body.empty() ? std::string("BodyPublishers.noBody()") : body;
    std::string method_line;
    if (r.method == "GET" && body.empty()) method_line = ".GET()";
    else if (r.method == "DELETE" && body.empty()) method_line = ".DELETE()";
    else if (r.method == "POST" || r.method == "PUT") method_line = "." + r.method + "(" + publisher + ")";
    else method_line = ".method(" + java_string_literal(r.method) + ", " + publisher + ")";

    Lines out{"import java.net.URI;", "import java.net.http.HttpClient;", "import java.net.http.HttpRequest;"};
    if (method_line.find("BodyPublishers") != std::string::npos)
        out.push_back("import java.net.http.HttpRequest.BodyPublishers;");
    out.push_back("import java.net.http.HttpResponse;");
    out.push_back("import java.net.http.HttpResponse.BodyHandlers;");
    if (p.body == SnippetBodyKind::binary) out.push_back("import java.util.Base64;");
    out.emplace_back();
    out.push_back("public class Main {");
    out.push_back("    public static void main(String[] args) throws Exception {");
    out.push_back("        HttpClient client = HttpClient.newHttpClient();");
    for (const auto& n : p.notes) out.push_back("        // " + n);
    out.push_back("        HttpRequest request = HttpRequest.newBuilder()");
    out.push_back("                .uri(URI.create(" + java_string_literal(r.url) + "))");
    out.push_back("                " + method_line);
    for (const auto* h : p.headers)
        out.push_back(fmt::format("                .header({}, {})", java_string_literal(h->name),
                                  java_string_literal(h->value)));
    out.push_back("                .build();");
    out.emplace_back();
    out.push_back("        HttpResponse<String> response = client.send(request, BodyHandlers.ofString());");
    out.push_back("        System.out.println(response.statusCode());");
    out.push_back("        System.out.println(response.body());");
    out.push_back("    }");
    out.push_back("}");
    return out;
}

Lines kotlin(const SnippetRequest& r, const PreparedSnippet& p) {
    auto headers = p.headers;
    std::string body;
    bool media_type = false;
    if (p.body != SnippetBodyKind::none) {
        const std::string raw = p.body == SnippetBodyKind::text
                                    ? kotlin_string_literal(r.body) + ".toByteArray()"
                                    : "java.util.Base64.getDecoder().decode(" + kotlin_string_literal(p.base64) + ")";
        std::string type = "application/octet-stream";
        for (const auto* h : headers)
            if (text::iequals(h->name, "content-type")) {
                type = h->value;
                break;
            }
        body = raw + ".toRequestBody(" + kotlin_string_literal(type) + ".toMediaType())";
        std::erase_if(headers, [](const core::http::Header* h) { return !is_not_content_type(h); });
        media_type = true;
    } else if (r.method == "POST" || r.method == "PUT" || r.method == "PATCH" || r.method == "PROPPATCH" ||
               r.method == "REPORT") {
        body = "ByteArray(0).toRequestBody(null)";
    }
    std::string call;
    if (!body.empty()) {
        if (r.method == "POST" || r.method == "PUT" || r.method == "PATCH" || r.method == "DELETE")
            call = "." + text::ascii_lower(r.method) + "(body)";
        else call = ".method(" + kotlin_string_literal(r.method) + ", body)";
    } else if (r.method == "GET") call = ".get()";
    else if (r.method == "HEAD") call = ".head()";
    else if (r.method == "DELETE") call = ".delete()";
    else call = ".method(" + kotlin_string_literal(r.method) + ", null)";

    Lines out;
    if (media_type) out.push_back("import okhttp3.MediaType.Companion.toMediaType");
    out.push_back("import okhttp3.OkHttpClient");
    out.push_back("import okhttp3.Request");
    if (!body.empty()) out.push_back("import okhttp3.RequestBody.Companion.toRequestBody");
    out.emplace_back();
    out.push_back("val client = OkHttpClient()");
    if (!body.empty()) out.push_back("val body = " + body);
    for (const auto& n : p.notes) out.push_back("// " + n);
    out.push_back("val request = Request.Builder()");
    out.push_back("    .url(" + kotlin_string_literal(r.url) + ")");
    out.push_back("    " + call);
    for (const auto* h : headers)
        out.push_back(
            fmt::format("    .addHeader({}, {})", kotlin_string_literal(h->name), kotlin_string_literal(h->value)));
    out.push_back("    .build()");
    out.emplace_back();
    out.push_back("client.newCall(request).execute().use { response ->");
    out.push_back("    println(response.code)");
    out.push_back("    println(response.body?.string())");
    out.push_back("}");
    return out;
}

Lines swift(const SnippetRequest& r, const PreparedSnippet& p) {
    Lines request_lines;
    if (r.method != "GET") request_lines.push_back("request.httpMethod = " + swift_string_literal(r.method));
    for (std::size_t i = 0; i < p.headers.size(); ++i) {
        const auto* h = p.headers[i];
        const bool later = std::any_of(p.headers.begin(), p.headers.begin() + static_cast<std::ptrdiff_t>(i),
                                       [&](const core::http::Header* e) { return text::iequals(e->name, h->name); });
        request_lines.push_back(fmt::format("request.{}({}, forHTTPHeaderField: {})", later ? "addValue" : "setValue",
                                            swift_string_literal(h->value), swift_string_literal(h->name)));
    }
    if (p.body == SnippetBodyKind::text)
        request_lines.push_back("request.httpBody = Data(" + swift_string_literal(r.body) + ".utf8)");
    else if (p.body == SnippetBodyKind::binary)
        request_lines.push_back("request.httpBody = Data(base64Encoded: " + swift_string_literal(p.base64) + ")!");
    Lines out{"import Foundation", ""};
    for (const auto& n : p.notes) out.push_back("// " + n);
    out.push_back(std::string(request_lines.empty() ? "let" : "var") +
                  " request = URLRequest(url: URL(string: " + swift_string_literal(r.url) + ")!)");
    out.insert(out.end(), request_lines.begin(), request_lines.end());
    out.emplace_back();
    out.push_back("let (data, response) = try await URLSession.shared.data(for: request)");
    out.push_back("if let response = response as? HTTPURLResponse {");
    out.push_back("    print(response.statusCode)");
    out.push_back("}");
    out.push_back("print(String(decoding: data, as: UTF8.self))");
    return out;
}

Lines javascript_axios(const SnippetRequest& r, const PreparedSnippet& p) {
    Lines out{"import axios from \"axios\";", ""};
    for (const auto& n : p.notes) out.push_back("// " + n);
    out.push_back("const response = await axios({");
    out.push_back("  method: " + json_string_literal(r.method) + ",");
    out.push_back("  url: " + json_string_literal(r.url) + ",");
    bool json = false;
    if (!p.headers.empty()) {
        auto joined = join_repeated_headers(p.headers, "An object holds one value per header", json_string_literal);
        if (joined.note) out.push_back("  // " + *joined.note);
        out.push_back("  headers: {");
        for (const auto& [name, value] : joined.pairs)
            out.push_back(fmt::format("    {}: {},", json_string_literal(name), json_string_literal(value)));
        out.push_back("  },");
        for (const auto* h : p.headers)
            if (text::iequals(h->name, "content-type") &&
                text::ascii_lower(h->value).find("application/json") != std::string::npos)
                json = true;
    }
    if (p.body == SnippetBodyKind::text) {
        out.push_back("  data: " + json_string_literal(r.body) + ",");
        if (json) {
            out.push_back("  // Send the text as it is: axios would trim JSON, or quote it when it does not parse.");
            out.push_back("  transformRequest: (data) => data,");
        }
    } else if (p.body == SnippetBodyKind::binary) {
        out.push_back("  data: Buffer.from(" + json_string_literal(p.base64) + ", \"base64\"),");
    }
    out.push_back("  responseType: \"text\",");
    out.push_back("  validateStatus: () => true,");
    out.push_back("});");
    out.push_back("console.log(response.status, response.data);");
    return out;
}

bool is_content_header(std::string_view name) {
    for (std::string_view n :
         {"Allow", "Content-Disposition", "Content-Encoding", "Content-Language", "Content-Location", "Content-MD5",
          "Content-Range", "Content-Type", "Expires", "Last-Modified"})
        if (text::iequals(name, n)) return true;
    return false;
}

Lines csharp(const SnippetRequest& r, const PreparedSnippet& p) {
    std::vector<const core::http::Header*> content, request;
    for (const auto* h : p.headers) (is_content_header(h->name) ? content : request).push_back(h);
    auto notes = p.notes;
    if (p.body == SnippetBodyKind::none && !content.empty()) {
        std::vector<std::string> names;
        for (const auto& g : group_headers_by_name(content)) names.push_back(g.name);
        notes.push_back(fmt::format("HttpClient sends {} only with a body, so {}.", english_list(names),
                                    names.size() == 1 ? "it is left out" : "they are left out"));
    }
    Lines out;
    if (p.body == SnippetBodyKind::text) {
        out.push_back("using System.Text;");
        out.emplace_back();
    }
    out.push_back("using var client = new HttpClient();");
    for (const auto& n : notes) out.push_back("// " + n);
    out.push_back(fmt::format("using var request = new HttpRequestMessage(new HttpMethod({}), {});",
                              csharp_string_literal(r.method), csharp_string_literal(r.url)));
    for (const auto* h : request)
        out.push_back(fmt::format("request.Headers.TryAddWithoutValidation({}, {});", csharp_string_literal(h->name),
                                  csharp_string_literal(h->value)));
    if (p.body != SnippetBodyKind::none) {
        const std::string body = p.body == SnippetBodyKind::text
                                     ? "Encoding.UTF8.GetBytes(" + csharp_string_literal(r.body) + ")"
                                     : "Convert.FromBase64String(" + csharp_string_literal(p.base64) + ")";
        out.push_back("request.Content = new ByteArrayContent(" + body + ");");
        for (const auto* h : content)
            out.push_back(fmt::format("request.Content.Headers.TryAddWithoutValidation({}, {});",
                                      csharp_string_literal(h->name), csharp_string_literal(h->value)));
    }
    out.emplace_back();
    out.push_back("using var response = await client.SendAsync(request);");
    out.push_back("Console.WriteLine((int)response.StatusCode);");
    out.push_back("Console.WriteLine(await response.Content.ReadAsStringAsync());");
    return out;
}

Lines rust(const SnippetRequest& r, const PreparedSnippet& p) {
    std::string call;
    if (r.method == "GET" || r.method == "PUT" || r.method == "POST" || r.method == "HEAD" || r.method == "PATCH" ||
        r.method == "DELETE")
        call = "." + text::ascii_lower(r.method) + "(" + rust_string_literal(r.url) + ")";
    else
        call = ".request(reqwest::Method::from_bytes(" + rust_byte_string_literal(r.method) + ")?, " +
               rust_string_literal(r.url) + ")";
    Lines out{"#[tokio::main]", "async fn main() -> Result<(), Box<dyn std::error::Error>> {"};
    for (const auto& n : p.notes) out.push_back("    // " + n);
    out.push_back("    let response = reqwest::Client::new()");
    out.push_back("        " + call);
    for (const auto* h : p.headers)
        out.push_back(
            fmt::format("        .header({}, {})", rust_string_literal(h->name), rust_string_literal(h->value)));
    if (p.body == SnippetBodyKind::text) out.push_back("        .body(" + rust_string_literal(r.body) + ")");
    else if (p.body == SnippetBodyKind::binary)
        out.push_back("        .body(" + rust_byte_string_literal(r.body) + ".to_vec())");
    out.push_back("        .send()");
    out.push_back("        .await?;");
    out.push_back("    println!(\"{}\", response.status().as_u16());");
    out.push_back("    println!(\"{}\", response.text().await?);");
    out.push_back("    Ok(())");
    out.push_back("}");
    return out;
}

// The header as libcurl takes it: "Name;" sends an empty value.
std::string curl_header_item(const core::http::Header& h) {
    return text::trim(h.value).empty() ? h.name + ";" : h.name + ": " + h.value;
}

bool custom_method(const SnippetRequest& r, const PreparedSnippet& p) {
    return !(p.body == SnippetBodyKind::none && (r.method == "GET" || r.method == "HEAD"));
}

Lines php(const SnippetRequest& r, const PreparedSnippet& p) {
    Lines out{"<?php", ""};
    for (const auto& n : p.notes) out.push_back("// " + n);
    out.push_back("$curl = curl_init();");
    out.push_back("curl_setopt_array($curl, [");
    out.push_back("    CURLOPT_URL => " + php_string_literal(r.url) + ",");
    if (custom_method(r, p)) out.push_back("    CURLOPT_CUSTOMREQUEST => " + php_string_literal(r.method) + ",");
    if (r.method == "HEAD") out.push_back("    CURLOPT_NOBODY => true,");
    if (!p.headers.empty()) {
        out.push_back("    CURLOPT_HTTPHEADER => [");
        for (const auto* h : p.headers) out.push_back("        " + php_string_literal(curl_header_item(*h)) + ",");
        out.push_back("    ],");
    }
    if (p.body == SnippetBodyKind::text) out.push_back("    CURLOPT_POSTFIELDS => " + php_string_literal(r.body) + ",");
    else if (p.body == SnippetBodyKind::binary)
        out.push_back("    CURLOPT_POSTFIELDS => base64_decode(" + php_string_literal(p.base64) + "),");
    out.push_back("    CURLOPT_RETURNTRANSFER => true,");
    out.push_back("]);");
    out.emplace_back();
    out.push_back("$response = curl_exec($curl);");
    out.push_back("if ($response === false) {");
    out.push_back("    exit(curl_error($curl) . \"\\n\");");
    out.push_back("}");
    out.push_back("echo curl_getinfo($curl, CURLINFO_RESPONSE_CODE), \"\\n\";");
    out.push_back("echo $response, \"\\n\";");
    return out;
}

Lines c(const SnippetRequest& r, const PreparedSnippet& p) {
    Lines out{"#include <stdio.h>",
              "#include <curl/curl.h>",
              "",
              "int main(void) {",
              "    CURL *curl = curl_easy_init();",
              "    if (!curl) {",
              "        return 1;",
              "    }"};
    for (const auto& n : p.notes) out.push_back("    // " + n);
    if (p.body == SnippetBodyKind::text) {
        std::vector<std::string_view> pieces;
        std::string_view rest = r.body;
        while (!rest.empty()) {
            auto nl = rest.find('\n');
            const std::size_t len = nl == std::string_view::npos ? rest.size() : nl + 1;
            pieces.push_back(rest.substr(0, len));
            rest.remove_prefix(len);
        }
        if (pieces.size() == 1) {
            out.push_back("    static const char body[] = " + c_string_literal(pieces[0]) + ";");
        } else {
            out.push_back("    static const char body[] =");
            for (std::size_t i = 0; i < pieces.size(); ++i)
                out.push_back("        " + c_string_literal(pieces[i]) + (i + 1 == pieces.size() ? ";" : ""));
        }
    } else if (p.body == SnippetBodyKind::binary) {
        out.push_back("    static const char body[] = " + c_bytes_literal(r.body) + ";");
    }
    if (!p.headers.empty()) {
        out.push_back("    struct curl_slist *headers = NULL;");
        for (const auto* h : p.headers)
            out.push_back("    headers = curl_slist_append(headers, " + c_string_literal(curl_header_item(*h)) + ");");
    }
    out.push_back("    curl_easy_setopt(curl, CURLOPT_URL, " + c_string_literal(r.url) + ");");
    if (custom_method(r, p))
        out.push_back("    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, " + c_string_literal(r.method) + ");");
    if (r.method == "HEAD") out.push_back("    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);");
    if (!p.headers.empty()) out.push_back("    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);");
    if (p.body != SnippetBodyKind::none) {
        out.push_back("    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, (long)(sizeof body - 1));");
        out.push_back("    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);");
    }
    out.emplace_back();
    for (std::string_view line :
         {"    // libcurl writes the response body to standard output.",
          "    CURLcode result = curl_easy_perform(curl);", "    if (result == CURLE_OK) {", "        long status = 0;",
          "        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);", "        printf(\"\\n%ld\\n\", status);",
          "    } else {", "        fprintf(stderr, \"%s\\n\", curl_easy_strerror(result));", "    }"})
        out.emplace_back(line);
    if (!p.headers.empty()) out.push_back("    curl_slist_free_all(headers);");
    out.push_back("    curl_easy_cleanup(curl);");
    out.push_back("    return result == CURLE_OK ? 0 : 1;");
    out.push_back("}");
    return out;
}

Lines ruby(const SnippetRequest& r, const PreparedSnippet& p) {
    Lines out{"require \"net/http\"", "", "uri = URI(" + ruby_string_literal(r.url) + ")"};
    for (const auto& n : p.notes) out.push_back("# " + n);
    out.push_back(fmt::format("request = Net::HTTPGenericRequest.new({}, {}, {}, uri.request_uri)",
                              ruby_string_literal(r.method), p.body != SnippetBodyKind::none ? "true" : "false",
                              r.method == "HEAD" ? "false" : "true"));
    auto joined = join_repeated_headers(p.headers, "Net::HTTP sends one line per header name", ruby_string_literal);
    if (joined.note) out.push_back("# " + *joined.note);
    for (const auto& [name, value] : joined.pairs)
        out.push_back(fmt::format("request[{}] = {}", ruby_string_literal(name), ruby_string_literal(value)));
    if (p.body == SnippetBodyKind::text) out.push_back("request.body = " + ruby_string_literal(r.body));
    else if (p.body == SnippetBodyKind::binary)
        out.push_back("request.body = " + ruby_string_literal(p.base64) + ".unpack1(\"m\")");
    out.emplace_back();
    out.push_back("response = Net::HTTP.start(uri.host, uri.port, use_ssl: uri.scheme == \"https\") do |http|");
    out.push_back("  http.request(request)");
    out.push_back("end");
    out.push_back("puts response.code");
    out.push_back("puts response.body");
    return out;
}

Lines dart(const SnippetRequest& r, const PreparedSnippet& p) {
    Lines out;
    if (p.body != SnippetBodyKind::none) {
        out.push_back("import 'dart:convert';");
        out.emplace_back();
    }
    out.push_back("import 'package:http/http.dart' as http;");
    out.emplace_back();
    out.push_back("Future<void> main() async {");
    for (const auto& n : p.notes) out.push_back("  // " + n);
    out.push_back(fmt::format("  final request = http.Request({}, Uri.parse({}));", dart_string_literal(r.method),
                              dart_string_literal(r.url)));
    auto joined = join_repeated_headers(p.headers, "A Map holds one value per header", dart_string_literal);
    if (joined.note) out.push_back("  // " + *joined.note);
    for (const auto& [name, value] : joined.pairs)
        out.push_back(
            fmt::format("  request.headers[{}] = {};", dart_string_literal(name), dart_string_literal(value)));
    if (p.body == SnippetBodyKind::text)
        out.push_back("  request.bodyBytes = utf8.encode(" + dart_string_literal(r.body) + ");");
    else if (p.body == SnippetBodyKind::binary)
        out.push_back("  request.bodyBytes = base64Decode(" + dart_string_literal(p.base64) + ");");
    out.emplace_back();
    out.push_back("  final response = await request.send();");
    out.push_back("  print(response.statusCode);");
    out.push_back("  print(await response.stream.bytesToString());");
    out.push_back("}");
    return out;
}

Lines power_shell(const SnippetRequest& r, const PreparedSnippet& p) {
    std::vector<std::string_view> types;
    std::size_t at = 0;
    while (auto type = content_type_values(p.headers, at)) types.push_back(*type);
    std::vector<const core::http::Header*> headers;
    for (const auto* h : p.headers)
        if (is_not_content_type(h)) headers.push_back(h);
    Lines out;
    for (const auto& n : p.notes) out.push_back("# " + n);
    out.push_back("$params = @{");
    out.push_back("    Uri = " + powershell_string_literal(r.url));
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> methods{{{"GET", "Get"},
                                                                                           {"PUT", "Put"},
                                                                                           {"HEAD", "Head"},
                                                                                           {"POST", "Post"},
                                                                                           {"TRACE", "Trace"},
                                                                                           {"MERGE", "Merge"},
                                                                                           {"PATCH", "Patch"},
                                                                                           {"DELETE", "Delete"},
                                                                                           {"OPTIONS", "Options"}}};
    auto known = std::find_if(methods.begin(), methods.end(), [&](const auto& m) { return m.first == r.method; });
    out.push_back(known != methods.end() ? "    Method = '" + std::string(known->second) + "'"
                                         : "    CustomMethod = " + powershell_string_literal(r.method));
    if (!headers.empty()) {
        auto joined =
            join_repeated_headers(headers, "A hashtable holds one value per header", powershell_string_literal);
        out.push_back("    Headers = @{");
        if (joined.note) out.push_back("        # " + *joined.note);
        for (const auto& [name, value] : joined.pairs)
            out.push_back(
                fmt::format("        {} = {}", powershell_string_literal(name), powershell_string_literal(value)));
        out.push_back("    }");
    }
    if (!types.empty()) {
        std::string all;
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (i) all += ", ";
            all += types[i];
        }
        out.push_back("    ContentType = " + powershell_string_literal(all));
    }
    if (p.body == SnippetBodyKind::binary)
        out.push_back("    Body = [Convert]::FromBase64String(" + powershell_string_literal(p.base64) + ")");
    else if (p.body == SnippetBodyKind::text)
        out.push_back(all_ascii(r.body) ? "    Body = " + powershell_string_literal(r.body)
                                        : "    Body = [System.Text.Encoding]::UTF8.GetBytes(" +
                                              powershell_string_literal(r.body) + ")");
    out.push_back("    SkipHttpErrorCheck = $true");
    out.push_back("    SkipHeaderValidation = $true");
    out.push_back("}");
    out.push_back("$response = Invoke-WebRequest @params");
    out.push_back("$response.StatusCode");
    out.push_back("$response.Content");
    return out;
}

using Writer = Lines (*)(const SnippetRequest&, const PreparedSnippet&);

// One writer per target, in the order of SnippetTarget.
constexpr std::array<Writer, 17> writers{&kotlin,
                                         &swift,
                                         &javascript_fetch,
                                         &javascript_axios,
                                         &python,
                                         &python_httpx,
                                         &go,
                                         &java,
                                         &csharp,
                                         &php,
                                         &ruby,
                                         &rust,
                                         &dart,
                                         &c,
                                         &power_shell,
                                         &httpie,
                                         &wget};

Writer writer(SnippetTarget t) { return writers[static_cast<std::size_t>(t)]; }

}  // namespace

std::string generate_snippet(const SnippetRequest& request, SnippetTarget target) {
    const Writer w = writer(target);
    const auto prepared = prepare_snippet(request, target);
    std::string out;
    for (const auto& line : w(request, prepared)) {
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace tavrel::formats::exporters
