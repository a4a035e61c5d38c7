// Reading a large Postman collection into memory: 5,000 requests in format 2.1 (the requests of
// formats/tests/fixtures/postman/shop.v21.json repeated in folders of 100), imported without
// writing anything. Goal: at least 5 times the speed of the postman-collection SDK's
// `new Collection()` plus a walk of every request under node, when node and the SDK (installed
// with Newman under testsupport/newman by scripts/bootstrap) are there.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "bench/ratio_reporter.hpp"
#include "core/json/json.hpp"
#include "formats/postman/import.hpp"

namespace {

namespace fs = std::filesystem;
using tavrel::Json;

const fs::path source_root = fs::absolute(fs::path(__FILE__)).parent_path().parent_path();
constexpr int total_requests = 5000;

std::string large_collection() {
    std::ifstream in(source_root / "formats/tests/fixtures/postman/shop.v21.json");
    Json shop = Json::parse(in);
    std::vector<Json> requests;
    for (const auto& item : shop["item"]) {
        if (item.contains("item"))
            for (const auto& inner : item["item"]) requests.push_back(inner);
        else requests.push_back(item);
    }
    Json folders = Json::array();
    for (int f = 0; f < total_requests / 100; ++f) {
        Json items = Json::array();
        for (int i = 0; i < 100; ++i) {
            Json r = requests[static_cast<std::size_t>(i) % requests.size()];
            r["name"] = fmt::format("{} {}", r["name"].get<std::string>(), f * 100 + i);
            items.push_back(std::move(r));
        }
        folders.push_back(Json{{"name", fmt::format("Folder {}", f)}, {"item", std::move(items)}});
    }
    shop["item"] = std::move(folders);
    return shop.dump();
}

template <class F>
double best_of_five_ms(F&& f) {
    double best = 1e18;
    for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        f();
        best =
            std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main() {
    const std::string text = large_collection();
    std::size_t count = 0;
    const double ours = best_of_five_ms([&] {
        auto c = tavrel::formats::postman::import_postman_collection(text);
        count = c ? c->items.size() : 0;
    });
    std::printf("Postman import, %d requests (%zu KB) in 2.1: %.1f ms (best of five, %zu folders)\n", total_requests,
                text.size() / 1024, ours, count);

    const fs::path sdk = source_root / "testsupport/newman/node_modules/postman-collection";
    if (!fs::exists(sdk) || std::system("command -v node >/dev/null") != 0) {
        std::printf("postman-collection SDK: not measured (needs node and testsupport/newman) (goal: at least 5x)\n");
        return 0;
    }
    const fs::path dir = fs::temp_directory_path() / fmt::format("tavrel-postman-bench-{}", ::getpid());
    fs::create_directories(dir);
    std::ofstream(dir / "collection.json") << text;
    std::ofstream(dir / "sdk.js") << fmt::format(R"(
const fs = require('fs');
const {{ Collection }} = require({});
const text = fs.readFileSync(process.argv[2], 'utf8');
let best = Infinity;
for (let i = 0; i < 5; i++) {{
  const start = process.hrtime.bigint();
  let n = 0;
  new Collection(JSON.parse(text)).forEachItem(() => {{ n += 1; }});
  best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
  if (n !== {}) throw new Error('walked ' + n);
}}
console.log(best);
)",
                                                 Json(sdk.string()).dump(), total_requests);
    const std::string cmd = fmt::format("node {} {} > {}", (dir / "sdk.js").string(),
                                        (dir / "collection.json").string(), (dir / "out.txt").string());
    double theirs = 0;
    if (std::system(cmd.c_str()) == 0) std::ifstream(dir / "out.txt") >> theirs;
    fs::remove_all(dir);
    if (theirs <= 0) {
        std::printf("postman-collection SDK: the node run failed (goal: at least 5x)\n");
        return 0;
    }
    std::printf("postman-collection SDK, parse, new Collection() and a walk: %.1f ms\n", theirs);
    tavrel::bench::print_figure("speed against the SDK", theirs / ours, tavrel::bench::Goal::at_least, 5);
    return 0;
}
