// The workspace store on real files: the request tree of 5,000 request files (50 folders of 100)
// against only reading those files' bytes, and the request history at 100,000 rows: adding a
// row that trims the oldest one, and a search that matches nothing (a scan of every row).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "testsupport/temp_dir.hpp"
#include "workspace/files/request_text.hpp"
#include "workspace/store/history.hpp"
#include "workspace/store/request_tree.hpp"

namespace {

using namespace tavrel;
using namespace tavrel::workspace;
namespace fs = std::filesystem;

constexpr int folders = 50, per_folder = 100;
constexpr int history_rows = 100'000;

using tavrel::testsupport::TempDir;

TempDir& temp() {
    static TempDir t;
    return t;
}

struct Tree {
    Workspace ws;
    std::vector<fs::path> files;
};

const Tree& tree() {
    static const Tree t = [] {
        Tree out{Workspace::create(temp().path / "w", "Bench").value(), {}};
        for (int f = 0; f < folders; ++f) {
            const auto dir = out.ws.requests_dir() / ("Folder " + std::to_string(f));
            fs::create_directories(dir);
            FolderMeta meta;
            meta.name = "Folder " + std::to_string(f);
            meta.seq = static_cast<std::uint32_t>(f + 1);
            write_folder_file(dir / "_folder.yaml", meta).value();
            for (int r = 0; r < per_folder; ++r) {
                Request req;
                req.name = "Get order " + std::to_string(r);
                req.seq = static_cast<std::uint32_t>(r + 1);
                req.method = r % 3 ? "GET" : "POST";
                req.url = "{{base}}/shops/" + std::to_string(f) + "/orders/" + std::to_string(r) + "?expand=items";
                req.headers = {{"Accept", "application/json", true, ""}, {"X-Trace", "{{$guid}}", true, "trace id"}};
                req.docs = "Reads one order with its items.";
                const auto path = dir / ("Get order " + std::to_string(r) + ".yaml");
                write_request_file(path, req).value();
                out.files.push_back(path);
            }
        }
        return out;
    }();
    return t;
}

void BM_RequestTree(benchmark::State& state) {
    const auto& t = tree();
    for (auto _ : state) {
        auto nodes = t.ws.request_tree();
        if (!nodes || nodes->size() != static_cast<std::size_t>(folders)) state.SkipWithError("request tree failed");
        benchmark::DoNotOptimize(nodes);
    }
    state.SetItemsProcessed(state.iterations() * folders * per_folder);
}

void BM_ReadFileBytes(benchmark::State& state) {
    const auto& t = tree();
    std::string buf(1 << 16, '\0');
    for (auto _ : state) {
        std::size_t total = 0;
        for (const auto& p : t.files) {
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(n);
            ::close(fd);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * folders * per_folder);
}

NewHistoryEntry history_row(int i) {
    Request request;
    request.name = "Get order";
    request.method = i % 3 ? "GET" : "POST";
    request.url = "https://shop.test/orders/1";
    return NewHistoryEntry{"bench-ws",
                           "Folder 1/Get order " + std::to_string(i % 100) + ".yaml",
                           std::move(request),
                           "https://shop.test/orders/" + std::to_string(i),
                           200,
                           std::nullopt,
                           12.5,
                           2048};
}

History& history() {
    static const std::unique_ptr<History> h = [] {
        const auto path = temp().path / "history.sqlite3";
        auto opened = History::open(path).value();
        // Filled in one transaction beside the store (one add per row would time the disk).
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO history (workspace, request_path, method, url, status, error, duration_ms, "
                           "size, created_at, request_json) VALUES (?1, ?2, ?3, ?4, 200, NULL, 12.5, 2048, ?5, ?6)",
                           -1, &ins, nullptr);
        for (int i = 0; i < history_rows; ++i) {
            const auto row = history_row(i);
            sqlite3_bind_text(ins, 1, row.workspace.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 2, row.request_path->c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 3, row.request.method.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 4, row.url.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(ins, 5, 1'765'000'000'000 + i);
            const auto text = files::write_request_text(row.request, [](std::string_view v) { return std::string(v); });
            sqlite3_bind_text(ins, 6, text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return opened;
    }();
    return *h;
}

void BM_HistoryAddAtLimit(benchmark::State& state) {
    auto& h = history();
    int i = history_rows;
    for (auto _ : state) {
        auto id = h.add(history_row(i++), history_rows);  // keeps 100,000: one row trimmed per add
        if (!id) state.SkipWithError(id.error().message.c_str());
    }
}

void BM_HistorySearchNoMatch(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state) {
        auto page = h.search("bench-ws", "no-such-order", 50, 0);
        if (!page || !page->empty()) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(page);
    }
}

void BM_HistorySearchFirstPage(benchmark::State& state) {
    auto& h = history();
    for (auto _ : state) {
        auto page = h.search("bench-ws", "orders/9", 50, 0);
        if (!page || page->size() != 50) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(page);
    }
}

BENCHMARK(BM_RequestTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistoryAddAtLimit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistorySearchNoMatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HistorySearchFirstPage)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("request tree: %d files in %d folders; history: %d rows\n", folders * per_folder, folders,
                history_rows);
    tavrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratio("request tree / reading the files' bytes", "BM_RequestTree", "BM_ReadFileBytes",
                   tavrel::bench::Goal::at_most, 5.0);
    // Times come in each benchmark's own unit.
    std::printf("history at %d rows: add with trimming %.1f us, search without a match %.2f ms, first page %.1f us\n",
                history_rows, reporter.time("BM_HistoryAddAtLimit"), reporter.time("BM_HistorySearchNoMatch"),
                reporter.time("BM_HistorySearchFirstPage"));
    benchmark::Shutdown();
    return 0;
}
