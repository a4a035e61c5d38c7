// A very large description imported whole into a workspace: 60,000 paths of two operations each
// (about 52 MB of JSON, made here) parsed, turned into requests and written as request files. The
// goal is the whole import, disk writes included, in at most 30 s; the figure is its time and the
// ratio to that goal. A second, smaller document (15,000 paths) shows that the time grows with the
// size, not faster: the ratio of time per path between the two is printed too (goal at most
// 1.5x). Measured here on a loaded machine: 3.6 s and 11.5 s, 0.38x of the goal, 0.81x per path.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "bench/ratio_reporter.hpp"
#include "formats/openapi/import.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/store/import_writer.hpp"
#include "workspace/store/secret_key.hpp"
#include "workspace/store/secrets.hpp"
#include "workspace/store/workspace.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrel;

// Paths of two operations each in 200 tags (every tenth path untagged), with parameters, a
// request body and responses that refer to shared schemas.
std::string large_document(int paths) {
    std::string out;
    out.reserve(static_cast<std::size_t>(paths) * 720);
    out += R"({"openapi": "3.0.3", "info": {"title": "Large API", "version": "1"},
"servers": [{"url": "https://api.test/v1"}],
"components": {"schemas": {
  "Item": {"type": "object", "required": ["id", "name"], "properties": {"id": {"type": "integer"},
           "name": {"type": "string"}, "tags": {"type": "array", "items": {"type": "string"}}}},
  "Error": {"type": "object", "properties": {"code": {"type": "integer"}, "message": {"type": "string"}}}}},
"paths": {)";
    for (int p = 0; p < paths; ++p) {
        const std::string tag = p % 10 == 9 ? "" : fmt::format(R"("tags": ["group{}"], )", p % 200);
        if (p) out += ",\n";
        out += fmt::format(
            R"("/resources{0}/items/{{itemId}}": {{
  "parameters": [{{"name": "itemId", "in": "path", "required": true, "schema": {{"type": "integer"}}}}],
  "get": {{{1}"operationId": "getItem{0}", "summary": "Get item {0}",
          "parameters": [{{"name": "expand", "in": "query", "schema": {{"type": "boolean"}}}}],
          "responses": {{"200": {{"description": "ok", "content": {{"application/json": {{"schema": {{"$ref": "#/components/schemas/Item"}}}}}}}},
                        "404": {{"description": "missing", "content": {{"application/json": {{"schema": {{"$ref": "#/components/schemas/Error"}}}}}}}}}}}},
  "put": {{{1}"operationId": "putItem{0}", "summary": "Replace item {0}",
          "requestBody": {{"content": {{"application/json": {{"schema": {{"$ref": "#/components/schemas/Item"}}}}}}}},
          "responses": {{"204": {{"description": "replaced"}}}}}}}})",
            p, tag);
    }
    out += "}}";
    return out;
}

struct Measured {
    double seconds = 0;
    std::uint32_t requests = 0;
};

Measured import_into_workspace(const std::string& text) {
    const testsupport::TempDir dir("tavrel-bench-import");
    auto ws = workspace::Workspace::create(dir.path / "w", "Bench").value();
    auto secrets = workspace::Secrets::load(dir.path / "data" / "secrets.json",
                                            workspace::file_key_source(dir.path / "data" / "key"));
    const auto start = std::chrono::steady_clock::now();
    auto collection = formats::openapi::import_api_document(text);
    if (!collection) {
        std::fprintf(stderr, "import failed: %s\n", collection.error().c_str());
        std::exit(1);
    }
    auto summary = workspace::import_collection(ws, *secrets, "", *collection);
    if (!summary) {
        std::fprintf(stderr, "writing failed: %s\n", summary.error().message.c_str());
        std::exit(1);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {seconds, summary->requests};
}

}  // namespace

int main() {
    const std::string small = large_document(15'000);
    const std::string large = large_document(60'000);
    const Measured s = import_into_workspace(small);
    const Measured l = import_into_workspace(large);
    std::printf("import of 15,000 paths (%.1f MB, %u requests): %.2f s\n", double(small.size()) / 1e6, s.requests,
                s.seconds);
    std::printf("import of 60,000 paths (%.1f MB, %u requests): %.2f s\n", double(large.size()) / 1e6, l.requests,
                l.seconds);
    bench::print_figure("60,000 path import, time to goal of 30 s", l.seconds / 30.0, bench::Goal::at_most, 1.0);
    bench::print_figure("time per path, 60,000 paths to 15,000", (l.seconds / 60'000) / (s.seconds / 15'000),
                        bench::Goal::at_most, 1.5);
    return 0;
}
