// The Smithy and OpenAPI imports of models whose work is in one place: the time must grow with
// the size of the model, not with its square.
// - Smithy: one restJson1 operation whose input structure has n members (every second one
//   required, so half have samples and half are left out), a mixin bringing n/4 more, and a
//   second operation with the same input and an example giving a value to every member; at
//   10,000 and 40,000 members (the larger model 4 MB).
// - OpenAPI: n paths, each with its own path template (and so its own path variable) and its own
//   tag, at 20,000 and 80,000: the import, and the listing of the tags (`list_openapi_tags`, what
//   the catalogue shows before an import) of the parsed document.
// `bench_import_members smithy` or `bench_import_members openapi` runs one of the two. Each
// import is timed whole (parse included), best of five. The goal is the time per member (per
// path, per tag) at the larger size at most 1.5x the time at the smaller; a square would give
// 4x. The lookups' hash tables outgrow the caches as the model grows, so some growth is left
// where the instructions are linear: counted with callgrind (generating and parsing the text
// included), the Smithy import takes about 41,600 instructions a member at 5,000, 36,000 at
// 20,000 and 35,100 at 40,000; the OpenAPI import 56,000 a path at 20,000 and 56,700 at 80,000,
// the tag listing 18,000 and 17,900.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "bench/ratio_reporter.hpp"
#include "formats/openapi/import.hpp"
#include "formats/smithy/import.hpp"

namespace {

using namespace tavrel;

std::string smithy_model(int members) {
    std::string out;
    out.reserve(static_cast<std::size_t>(members) * 90 + 1000);
    out += R"({"smithy": "2.0", "shapes": {
"bench#Service": {"type": "service", "version": "2024-01-01",
  "operations": [{"target": "bench#PutItems"}, {"target": "bench#PutExample"}],
  "traits": {"aws.protocols#restJson1": {}}},
"bench#PutItems": {"type": "operation", "input": {"target": "bench#Input"},
  "traits": {"smithy.api#http": {"method": "POST", "uri": "/items"}}},
"bench#Base": {"type": "structure", "traits": {"smithy.api#mixin": {}}, "members": {)";
    for (int i = 0; i < members / 4; ++i)
        out += fmt::format(R"({}"base{}": {{"target": "smithy.api#Integer"}})", i ? "," : "", i);
    out += R"(}},
"bench#Input": {"type": "structure", "mixins": [{"target": "bench#Base"}], "members": {)";
    for (int i = 0; i < members; ++i)
        out += fmt::format(R"({}"member{}": {{"target": "smithy.api#String"{}}})", i ? "," : "", i,
                           i % 2 ? "" : R"(, "traits": {"smithy.api#required": {}})");
    out += R"(}},
"bench#PutExample": {"type": "operation", "input": {"target": "bench#Input"},
  "traits": {"smithy.api#http": {"method": "POST", "uri": "/example"},
             "smithy.api#examples": [{"title": "all", "input": {)";
    for (int i = 0; i < members; ++i) out += fmt::format(R"({}"member{}": "v{}")", i ? "," : "", i, i);
    out += "}}]}}}}";
    return out;
}

std::string openapi_document(int paths) {
    std::string out;
    out.reserve(static_cast<std::size_t>(paths) * 120 + 200);
    out += R"({"openapi": "3.0.3", "info": {"title": "Paths", "version": "1"},
"servers": [{"url": "https://api.test"}], "paths": {)";
    for (int p = 0; p < paths; ++p)
        out += fmt::format(
            R"({0}"/r{1}/{{id{1}}}": {{"get": {{"tags": ["t{1}"], "responses": {{"200": {{"description": "ok"}}}}}}}})",
            p ? "," : "", p);
    out += "}}";
    return out;
}

template <class F>
double best_of_five(F&& run) {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

double smithy_seconds(const std::string& model) {
    return best_of_five([&] {
        auto c = formats::smithy::import_smithy(model);
        if (!c || c->items.size() != 2) {
            std::fprintf(stderr, "Smithy import failed\n");
            std::exit(1);
        }
    });
}

double tag_listing_seconds(const std::string& text, std::uint32_t paths) {
    auto doc = formats::openapi::parse_api_document(text);
    if (!doc) std::exit(1);
    return best_of_five([&] {
        auto listing = formats::openapi::list_openapi_tags(*doc);
        if (listing.tags.size() != paths) {
            std::fprintf(stderr, "tag listing failed\n");
            std::exit(1);
        }
    });
}

double openapi_seconds(const std::string& doc, std::size_t paths) {
    return best_of_five([&] {
        auto c = formats::openapi::import_api_document(doc);
        if (!c || c->variables.size() != paths + 1) {
            std::fprintf(stderr, "OpenAPI import failed\n");
            std::exit(1);
        }
    });
}

void run_smithy() {
    constexpr int small_members = 10'000, large_members = 40'000;
    const std::string small_model = smithy_model(small_members), large_model = smithy_model(large_members);
    const double ss = smithy_seconds(small_model), sl = smithy_seconds(large_model);
    std::printf("Smithy, %d members (%.1f MB): %.3f s\n", small_members, double(small_model.size()) / 1e6, ss);
    std::printf("Smithy, %d members (%.1f MB): %.3f s\n", large_members, double(large_model.size()) / 1e6, sl);
    bench::print_figure("Smithy time per member, 40,000 to 10,000", (sl / large_members) / (ss / small_members),
                        bench::Goal::at_most, 1.5);
}

void run_openapi() {
    constexpr int small_paths = 20'000, large_paths = 80'000;
    const std::string small_doc = openapi_document(small_paths), large_doc = openapi_document(large_paths);
    const double os = openapi_seconds(small_doc, small_paths), ol = openapi_seconds(large_doc, large_paths);
    std::printf("OpenAPI, %d path templates (%.1f MB): %.3f s\n", small_paths, double(small_doc.size()) / 1e6, os);
    std::printf("OpenAPI, %d path templates (%.1f MB): %.3f s\n", large_paths, double(large_doc.size()) / 1e6, ol);
    bench::print_figure("OpenAPI time per path, 80,000 to 20,000", (ol / large_paths) / (os / small_paths),
                        bench::Goal::at_most, 1.5);
    const double ts = tag_listing_seconds(small_doc, small_paths), tl = tag_listing_seconds(large_doc, large_paths);
    std::printf("OpenAPI tag listing, %d tags: %.3f s\n", small_paths, ts);
    std::printf("OpenAPI tag listing, %d tags: %.3f s\n", large_paths, tl);
    bench::print_figure("OpenAPI tag listing time per tag, 80,000 to 20,000", (tl / large_paths) / (ts / small_paths),
                        bench::Goal::at_most, 1.5);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    if (only != "openapi") run_smithy();
    if (only != "smithy") run_openapi();
    return 0;
}
