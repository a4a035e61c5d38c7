// The course's readers against Python: loading and checking a course of 97 files (17 units, 80
// lessons with labs and quizzes) against PyYAML's C loader reading the same texts into
// dictionaries, and the text of a full-course progress record written and read back against
// json.dumps(indent=2) and json.loads. Goals: at least 3x and 5x Python's speed.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "academy/catalogue.hpp"
#include "academy/progress.hpp"
#include "bench/ratio_reporter.hpp"
#include "testsupport/temp_dir.hpp"

namespace {

using namespace tavrel;

constexpr int kLessonsPerUnit[] = {3, 4, 4, 5, 6, 7, 4, 4, 7, 5, 6, 4, 7, 4, 3, 5, 2};

struct CourseTexts {
    std::vector<std::pair<std::string, std::string>> files;  // ascending path order
};

std::string lesson_text(const std::string& id, int n) {
    return fmt::format(R"(---
id: {0}
title: Lesson {1}
summary: What lesson {1} teaches, in one sentence.
minutes: 6
added: 0.2.0
lab:
  title: Practise {1}
  goal: Send one request and read the answer.
  minutes: 5
  servers:
    api:
      name: Lab API {1}
      kind: http
      http:
        routes:
          - method: GET
            path: /hello
            headers:
              - {{ key: content-type, value: application/json }}
            body: &body '{{"word": "{{{{secret.word}}}}", "n": {1}}}'
          - method: POST
            path: /items
            status: 201
            body: '{{"ok": true}}'
  playground: true
  vars:
    token: "{{{{secret.token}}}}"
  steps:
    - text: Send GET {{{{api}}}}/hello.
      hints: [Use the send button., The method is GET.]
      check:
        request: {{ server: api, method: GET, path: /hello, status: 2xx }}
      solution:
        - send: {{ method: GET, url: "{{{{api}}}}/hello" }}
    - text: Create an item.
      check:
        all:
          - request: {{ server: api, method: POST, path: /items }}
          - send: {{ status: ">= 200", json: {{ ok: true }} }}
      solution:
        - send: {{ method: POST, url: "{{{{api}}}}/items", body: *body }}
    - text: Type the word.
      check:
        answer: "{{{{secret.word}}}}"
      solution:
        - answer: "{{{{secret.word}}}}"
quiz:
  - question: Which method reads?
    options: [GET, POST, DELETE]
    answer: 0
    explain: GET reads without changing anything.
  - question: Which status means created?
    options: ["200", "201", "404"]
    answer: 1
    explain: 201 Created.
  - question: Where does `{{{{api}}}}` point?
    options: [the lab server, the internet]
    answer: 0
    explain: To the lab's own server.
---
## Lesson {1}

Some text with **Markdown**, a list:

- one
- two

```json
{{"a": 1}}
```
)",
                       id, n);
}

CourseTexts make_course() {
    CourseTexts c;
    int lesson = 0;
    for (int u = 0; u < 17; ++u) {
        const std::string folder = fmt::format("{:02}-unit{}", u, u);
        c.files.emplace_back(folder + "/unit.yaml",
                             fmt::format("id: unit{0}\ntitle: Unit {0}\nsummary: The unit {0}.\ncolor: \"#4A90C2\"\n"
                                         "image: unit{0}\nbadge:\n  id: badge-{0}\n  name: Badge {0}\n"
                                         "  description: Finish unit {0}.\ncapstone: {1}\n",
                                         u, u == 16 ? "true" : "false"));
        for (int l = 0; l < kLessonsPerUnit[u]; ++l, ++lesson)
            c.files.emplace_back(fmt::format("{}/{:02}-lesson.md", folder, l + 1),
                                 lesson_text(fmt::format("lesson-{}", lesson), lesson));
    }
    std::sort(c.files.begin(), c.files.end());
    return c;
}

const CourseTexts& course_texts() {
    static const CourseTexts c = make_course();
    return c;
}

academy::Progress full_progress() {
    academy::Progress p;
    p.xp = 9000;
    for (int i = 0; i < 80; ++i) {
        const auto id = fmt::format("lesson-{}", i);
        auto& l = p.lessons[id];
        l.completed_at = 1700000000000 + i;
        l.steps = {0, 1, 2};
        l.lab_done = true;
        l.quiz_best = 3;
        l.quiz_tried = true;
        l.read = true;
        p.known_lessons.insert(id);
    }
    for (int u = 0; u < 17; ++u) p.units[fmt::format("unit{}", u)] = 1700000000000 + u;
    for (int b = 0; b < 25; ++b) p.badges[fmt::format("badge-{}", b)] = 1700000000000 + b;
    p.streak = {12, 30, "2024-05-01"};
    p.last_lesson = "lesson-79";
    p.graduated_at = 1700000009999;
    return p;
}

void BM_LoadCourse(benchmark::State& state) {
    std::vector<academy::CourseFile> table;
    for (const auto& [path, text] : course_texts().files) table.push_back({path, text});
    for (auto _ : state) {
        auto course = academy::load_course(table);
        if (!course) state.SkipWithError(course.error().c_str());
        benchmark::DoNotOptimize(course);
    }
}
BENCHMARK(BM_LoadCourse)->Unit(benchmark::kMillisecond);

void BM_ProgressTextRoundTrip(benchmark::State& state) {
    const auto record = full_progress();
    for (auto _ : state) {
        auto text = record.pretty_text();
        auto back = academy::Progress::from_json(*text);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_ProgressTextRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_ProgressText(benchmark::State& state) {
    const auto record = full_progress();
    for (auto _ : state) benchmark::DoNotOptimize(record.pretty_text());
}
BENCHMARK(BM_ProgressText)->Unit(benchmark::kMicrosecond);

void BM_ProgressRead(benchmark::State& state) {
    const auto text = *full_progress().pretty_text();
    state.SetBytesProcessed(0);
    for (auto _ : state) benchmark::DoNotOptimize(academy::Progress::from_json(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ProgressRead)->Unit(benchmark::kMicrosecond);

// Python's time for one round, in nanoseconds, or 0 when it cannot run.
double python_ns(const std::string& script, const std::filesystem::path& arg) {
    const std::string command = "/usr/bin/python3 -c '" + script + "' '" + arg.string() + "'";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return 0;
    char buf[128] = {};
    const bool read = std::fgets(buf, sizeof buf, p) != nullptr;
    const int status = ::pclose(p);
    return read && status == 0 ? std::atof(buf) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    testsupport::TempDir dir("academy-bench");
    for (const auto& [path, text] : course_texts().files) {
        std::filesystem::create_directories((dir.path / path).parent_path());
        std::ofstream(dir.path / path, std::ios::binary) << text;
    }
    std::ofstream(dir.path / "progress.json", std::ios::binary) << *full_progress().pretty_text();

    const std::string load_script =
        "import os, sys, time, yaml\n"
        "root = sys.argv[1]\n"
        "files = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs if f != \"progress.json\")\n"
        "texts = [open(f, encoding=\"utf-8\").read() for f in files]\n"
        "def once():\n"
        "    for t in texts:\n"
        "        if t.startswith(\"---\\n\"):\n"
        "            t = t[4:].split(\"\\n---\\n\", 1)[0]\n"
        "        yaml.load(t, Loader=yaml.CSafeLoader)\n"
        "once()\n"
        "n = 20\n"
        "start = time.perf_counter()\n"
        "for _ in range(n): once()\n"
        "print((time.perf_counter() - start) / n * 1e9)\n";
    const std::string progress_script =
        "import json, sys, time\n"
        "obj = json.load(open(sys.argv[1], encoding=\"utf-8\"))\n"
        "n = 2000\n"
        "start = time.perf_counter()\n"
        "for _ in range(n): json.loads(json.dumps(obj, indent=2, ensure_ascii=False))\n"
        "print((time.perf_counter() - start) / n * 1e9)\n";

    const double py_load = python_ns(load_script, dir.path);
    const double py_progress = python_ns(progress_script, dir.path / "progress.json");
    const double ours_load = reporter.time("BM_LoadCourse") * 1e6;                 // ms -> ns
    const double ours_progress = reporter.time("BM_ProgressTextRoundTrip") * 1e3;  // us -> ns
    if (py_load > 0 && ours_load > 0)
        bench::print_figure("course load, Python (PyYAML C loader) / ours", py_load / ours_load, bench::Goal::at_least,
                            3);
    else std::printf("course load: not measured (goal: at least 3x Python)\n");
    if (py_progress > 0 && ours_progress > 0)
        bench::print_figure("progress text and read back, Python / ours", py_progress / ours_progress,
                            bench::Goal::at_least, 5);
    else std::printf("progress text: not measured (goal: at least 5x Python)\n");
    benchmark::Shutdown();
    return 0;
}
