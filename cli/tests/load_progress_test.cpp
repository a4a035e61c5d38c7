// The live line of `tavrel load`: what each output form writes for a sequence of live statuses,
// and the line's text for both load models.
#include "cli/load_progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tavrel::cli::LoadProgress;
using tavrel::load::metrics::LoadLiveStatus;
using tavrel::load::metrics::LoadPhase;
using tavrel::workspace::LoadModel;

LoadLiveStatus status(std::uint64_t elapsed_ms, LoadPhase phase = LoadPhase::running) {
    LoadLiveStatus s;
    s.phase = phase;
    s.elapsed_ms = elapsed_ms;
    s.planned_ms = 90'000;
    s.active = 4;
    s.target = 5;
    s.totals.requests = elapsed_ms / 10;
    s.totals.errors = 2;
    s.totals.error_rate = 0.5;
    s.totals.rps = 100;
    s.totals.latency.p95 = 12.34;
    return s;
}

TEST(LoadProgressLine, SaysTheTimeTheLoadTheCountsAndTheLatency) {
    const struct {
        LoadLiveStatus s;
        LoadModel model;
        std::optional<double> current;
        std::string text;
    } cases[] = {
        {status(12'400), LoadModel::virtual_users, std::nullopt,
         "running 12s/1m30s  VUs 4/5  requests 1240  rps 100.0  errors 2 (0.50 %)  p95 12.3 ms"},
        {status(75'000), LoadModel::arrival_rate, 42.0,
         "running 1m15s/1m30s  rate 5.0/s, 4 in flight  requests 7500  rps 42.0  errors 2 (0.50 %)  p95 12.3 ms"},
        {status(59'999), LoadModel::virtual_users, std::nullopt,
         "running 59s/1m30s  VUs 4/5  requests 5999  rps 100.0  errors 2 (0.50 %)  p95 12.3 ms"},
        {status(60'000), LoadModel::virtual_users, std::nullopt,
         "running 1m00s/1m30s  VUs 4/5  requests 6000  rps 100.0  errors 2 (0.50 %)  p95 12.3 ms"},
        {status(0, LoadPhase::starting), LoadModel::virtual_users, std::nullopt,
         "starting 0s/1m30s  VUs 4/5  requests 0  rps 100.0  errors 2 (0.50 %)  p95 -"},
    };
    for (const auto& c : cases) EXPECT_EQ(tavrel::cli::progress_text(c.s, c.model, c.current), c.text);
}

// Feeds statuses of these elapsed times and gives what each one wrote, then what the end wrote.
std::vector<std::string> feed(LoadProgress::Output output, const std::vector<std::uint64_t>& elapsed) {
    LoadProgress p(output, LoadModel::virtual_users);
    std::vector<std::string> out;
    for (auto ms : elapsed) out.push_back(p.on_status(status(ms)));
    out.push_back(p.on_end());
    return out;
}

std::string plain(std::uint64_t ms) { return tavrel::cli::progress_text(status(ms), LoadModel::virtual_users, {}); }

TEST(LoadProgressPacing, ATerminalEachSecondALogEachTenSecondsQuietNever) {
    using O = LoadProgress::Output;
    const std::string erase = "\x1b[K";
    const struct {
        std::string name;
        O output;
        std::vector<std::uint64_t> elapsed;
        std::vector<std::string> written;  // one per status, then the end
    } cases[] = {
        {"terminal: rewritten once a second, the last state kept at the end",
         O::terminal,
         {0, 250, 999, 1000, 1700},
         {"\r" + plain(0) + erase, "", "", "\r" + plain(1000) + erase, "", "\r" + plain(1700) + erase + "\n"}},
        {"log: nothing before 10 s, a line at 10 s, the end's state",
         O::log,
         {250, 9999, 10'000, 12'000},
         {"", "", plain(10'000) + "\n", "", plain(12'000) + "\n"}},
        {"log: one line per 10 s step even when statuses skip ahead",
         O::log,
         {19'999, 20'000, 20'250, 41'000},
         {plain(19'999) + "\n", plain(20'000) + "\n", "", plain(41'000) + "\n", ""}},
        {"log: a short run writes its end once", O::log, {250, 500}, {"", "", plain(500) + "\n"}},
        {"quiet", O::quiet, {0, 1000, 10'000}, {"", "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(feed(c.output, c.elapsed), c.written);
    }
}

TEST(LoadProgressPacing, APhaseChangeRewritesTheTerminalLineAtOnce) {
    LoadProgress p(LoadProgress::Output::terminal, LoadModel::virtual_users);
    EXPECT_FALSE(p.on_status(status(3000)).empty());
    EXPECT_EQ(p.on_status(status(3100)), "");
    const auto stopping = p.on_status(status(3200, LoadPhase::stopping));
    EXPECT_TRUE(stopping.starts_with("\rstopping 3s/1m30s")) << stopping;
    EXPECT_EQ(p.on_end(), "\n");
}

}  // namespace
