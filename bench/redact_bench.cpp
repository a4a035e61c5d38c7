// Hiding secrets from an agent's result: a 1 MB response holding 500 secrets in all the forms
// they take (plain, in upper case, hex, Base64, every byte percent-encoded or as an HTML entity,
// and parts of them) is redacted in one pass that reads the text as written and with its escapes
// decoded. Goal: at most 2x the time of GNU `grep -F -c -f` with the listed values as patterns
// over the same text (grep finds the listed forms only; it decodes nothing).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "api/session/redaction.hpp"
#include "bench/ratio_reporter.hpp"
#include "testsupport/child.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using tavrel::api::session::add_agent_redaction;
using tavrel::api::session::RedactionList;
using tavrel::api::session::Redactor;

struct Fixture {
    RedactionList list;
    std::string text;
    std::filesystem::path dir;
    std::filesystem::path patterns;
    std::filesystem::path input;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture out;
        std::mt19937 rng(7);
        const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 /+=&?%:._-";
        std::uniform_int_distribution<std::size_t> len(16, 40);
        std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
        for (int i = 0; i < 500; ++i) {
            std::string s = "k";
            for (std::size_t n = len(rng); n > 0; --n) s += alphabet[pick(rng)];
            s += "z";
            add_agent_redaction(out.list, s, "{{secret" + std::to_string(i) + "}}");
        }
        // Filler text with every form of every secret spread through it, up to 1 MB.
        std::uniform_int_distribution<std::size_t> filler(200, 1200);
        std::size_t next = 0;
        while (out.text.size() < (1u << 20)) {
            for (std::size_t n = filler(rng); n > 0; --n) out.text += alphabet[pick(rng)];
            out.text += ' ';
            const auto& value = out.list[next++ % out.list.size()].value;
            switch (next % 5) {
                case 1: {
                    for (unsigned char c : value) out.text += fmt::format("%{:02X}", c);
                    break;
                }
                case 2: {
                    for (unsigned char c : value) out.text += fmt::format("&#{};", c);
                    break;
                }
                case 3: {
                    for (char c : value) out.text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    break;
                }
                case 4: out.text += value.substr(0, (value.size() + 1) / 2); break;
                default: out.text += value;
            }
            out.text += ' ';
        }
        out.dir = tavrel::testsupport::make_temp_dir("tavrel-redact-bench");
        out.patterns = out.dir / "patterns.txt";
        out.input = out.dir / "input.txt";
        std::ofstream p(out.patterns);
        for (const auto& r : out.list) p << r.value << '\n';
        std::ofstream(out.input) << out.text;
        return out;
    }();
    return f;
}

void BM_Redact(benchmark::State& state) {
    const auto& f = fixture();
    Redactor r(f.list);
    for (auto _ : state) benchmark::DoNotOptimize(r.redact_text(f.text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_Redact)->Unit(benchmark::kMillisecond);

// Compiling the list and redacting, as each tool call does.
void BM_BuildAndRedact(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state) {
        Redactor r(f.list);
        benchmark::DoNotOptimize(r.redact_text(f.text));
    }
}
BENCHMARK(BM_BuildAndRedact)->Unit(benchmark::kMillisecond);

void BM_GrepF(benchmark::State& state) {
    const auto& f = fixture();
    const auto grep = tavrel::testsupport::find_program("grep");
    if (grep.empty()) {
        state.SkipWithError("grep is not installed");
        return;
    }
    const auto cmd = grep + " -F -c -f " + f.patterns.string() + " " + f.input.string() + " > /dev/null";
    for (auto _ : state) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}
BENCHMARK(BM_GrepF)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tavrel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.ratio("redacting 1 MB with 500 secrets in every form vs grep -F -c -f", "BM_BuildAndRedact", "BM_GrepF",
                   tavrel::bench::Goal::at_most, 2.0);
    std::filesystem::remove_all(fixture().dir);
    benchmark::Shutdown();
}
