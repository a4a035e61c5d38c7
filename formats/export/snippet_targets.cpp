// The code of each snippet target, written line by line from the prepared request.
#include <algorithm>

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
            out.push_back(pairs ? fmt::format("    ({}, {}),", json_string_literal(h->name), json_string_literal(h->value))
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
            options.push_back(pairs ? fmt::format("    [{}, {}],", json_string_literal(h->name), json_string_literal(h->value))
                                    : fmt::format("    {}: {},", json_string_literal(h->name), json_string_literal(h->value)));
        options.push_back(pairs ? "  ]," : "  },");
    }
    if (p.body == SnippetBodyKind::text) options.push_back("  body: " + json_string_literal(r.body) + ",");
    else if (p.body == SnippetBodyKind::binary)
        options.push_back("  body: Uint8Array.from(atob(" + json_string_literal(p.base64) + "), c => c.charCodeAt(0)),");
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
    out.push_back(fmt::format("\treq, err := http.NewRequest({}, {}, {})", go_string_literal(r.method), go_string_literal(r.url),
                              body_arg));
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
    if (method_line.find("BodyPublishers") != std::string::npos) out.push_back("import java.net.http.HttpRequest.BodyPublishers;");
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
        out.push_back(fmt::format("                .header({}, {})", java_string_literal(h->name), java_string_literal(h->value)));
    out.push_back("                .build();");
    out.emplace_back();
    out.push_back("        HttpResponse<String> response = client.send(request, BodyHandlers.ofString());");
    out.push_back("        System.out.println(response.statusCode());");
    out.push_back("        System.out.println(response.body());");
    out.push_back("    }");
    out.push_back("}");
    return out;
}

using Writer = Lines (*)(const SnippetRequest&, const PreparedSnippet&);

// The writers built so far; the other targets have none yet.
Writer writer(SnippetTarget t) {
    switch (t) {
        case SnippetTarget::python: return &python;
        case SnippetTarget::python_httpx: return &python_httpx;
        case SnippetTarget::javascript: return &javascript_fetch;
        case SnippetTarget::go: return &go;
        case SnippetTarget::java: return &java;
        case SnippetTarget::httpie: return &httpie;
        case SnippetTarget::wget: return &wget;
        default: return nullptr;
    }
}

}  // namespace

bool snippet_target_available(SnippetTarget target) { return writer(target) != nullptr; }

std::string generate_snippet(const SnippetRequest& request, SnippetTarget target) {
    const Writer w = writer(target);
    if (!w) return {};
    const auto prepared = prepare_snippet(request, target);
    std::string out;
    for (const auto& line : w(request, prepared)) {
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace tavrel::formats::exporters
