// Reading a large Postman collection into memory: 5,000 requests in format 2.1 (the requests of
// formats/tests/fixtures/postman/shop.v21.json repeated in folders of 100), imported without
// writing anything, beside a plain parse of the same text into a JSON value (the floor any import
// of it stands on).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/json/json.hpp"
#include "bench/source_tree.hpp"
#include "formats/postman/import.hpp"

namespace {

namespace fs = std::filesystem;
using tavrel::Json;

const fs::path source_root = tavrel::bench::source_tree(__FILE__);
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

    const double parse = best_of_five_ms([&] { (void)Json::parse(text); });
    std::printf("the same text parsed into a JSON value: %.1f ms (the import takes %.1fx that)\n", parse, ours / parse);
    return 0;
}
