#include "load/report/report.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <functional>

#include "core/record/record.hpp"
#include "core/text/base64.hpp"

namespace tavrel::load::report {
namespace {

std::string csv_cell(std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string u(std::uint64_t v) { return std::to_string(v); }

std::string esc(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    return out;
}

std::string ms(double v) { return std::isfinite(v) ? number_text(v) + " ms" : "–"; }

struct Series {
    std::string name;
    std::string color;
    std::function<double(const metrics::TimePoint&)> value;
};

// One line chart of the per-second points.
std::string chart(std::string_view title, const std::vector<metrics::TimePoint>& points,
                  const std::vector<Series>& series) {
    constexpr double w = 720, h = 200, left = 56, right = 12, top = 12, bottom = 28;
    double max_y = 0;
    for (const auto& p : points)
        for (const auto& s : series) {
            const double v = s.value(p);
            if (std::isfinite(v)) max_y = std::max(max_y, v);
        }
    if (max_y <= 0) max_y = 1;
    const double max_x = points.empty() ? 1.0 : std::max(1.0, static_cast<double>(points.back().second));
    auto x = [&](double s) { return left + (w - left - right) * s / max_x; };
    auto y = [&](double v) { return top + (h - top - bottom) * (1.0 - v / max_y); };
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number_text(w) + "\" height=\"" +
                      number_text(h) + "\" viewBox=\"0 0 " + number_text(w) + " " + number_text(h) + "\">\n";
    out += "<line x1=\"" + number_text(left) + "\" y1=\"" + number_text(h - bottom) + "\" x2=\"" +
           number_text(w - right) + "\" y2=\"" + number_text(h - bottom) + "\" stroke=\"#999\"/>\n";
    out += "<line x1=\"" + number_text(left) + "\" y1=\"" + number_text(top) + "\" x2=\"" + number_text(left) +
           "\" y2=\"" + number_text(h - bottom) + "\" stroke=\"#999\"/>\n";
    out += "<text x=\"4\" y=\"" + number_text(top + 10) + "\" font-size=\"11\">" +
           esc(number_text(std::round(max_y * 1000) / 1000)) + "</text>\n<text x=\"4\" y=\"" + number_text(h - bottom) +
           "\" font-size=\"11\">0</text>\n";
    out += "<text x=\"" + number_text(w - right - 40) + "\" y=\"" + number_text(h - 8) + "\" font-size=\"11\">" +
           number_text(max_x) + " s</text>\n";
    double legend_x = left + 8;
    for (const auto& s : series) {
        std::string pts;
        for (const auto& p : points) {
            const double v = s.value(p);
            if (!std::isfinite(v)) continue;
            if (!pts.empty()) pts += ' ';
            pts += number_text(std::round(x(p.second) * 10) / 10) + "," + number_text(std::round(y(v) * 10) / 10);
        }
        out += "<polyline fill=\"none\" stroke=\"" + s.color + "\" stroke-width=\"1.5\" points=\"" + pts + "\"/>\n";
        out += "<text x=\"" + number_text(legend_x) + "\" y=\"" + number_text(h - 8) + "\" font-size=\"11\" fill=\"" +
               s.color + "\">" + esc(s.name) + "</text>\n";
        legend_x += 80;
    }
    out += "</svg>\n";
    // The picture travels inside the page as a data URL: no outside resource, and the page
    // stays plain HTML for any reader.
    return "<h3>" + esc(title) + "</h3>\n<p><img width=\"" + number_text(w) + "\" height=\"" + number_text(h) +
           "\" alt=\"" + esc(title) + " chart\" src=\"data:image/svg+xml;base64," + text::base64_encode(out) +
           "\"></p>\n";
}

std::string metrics_rows(const metrics::MetricsSummary& m) {
    std::string out;
    auto row = [&](std::string_view k, const std::string& v) {
        out += "<tr><th>" + esc(k) + "</th><td>" + esc(v) + "</td></tr>\n";
    };
    row("Requests", u(m.requests));
    row("Errors", u(m.errors));
    row("Error rate", number_text(m.error_rate) + " %");
    row("Requests per second", number_text(m.rps));
    row("Dropped", u(m.dropped));
    row("Connections", u(m.connections));
    row("Bytes in", u(m.bytes_in));
    row("Bytes out", u(m.bytes_out));
    row("Capture misses", u(m.capture_misses));
    const auto& l = m.latency;
    row("Latency min / avg / max", ms(l.min) + " / " + ms(l.avg) + " / " + ms(l.max));
    row("Latency p50 / p90 / p95", ms(l.p50) + " / " + ms(l.p90) + " / " + ms(l.p95));
    row("Latency p99 / p99.9", ms(l.p99) + " / " + ms(l.p999));
    std::string codes;
    for (const auto& [status, count] : m.status_codes)
        codes += (codes.empty() ? "" : ", ") + u(status) + ": " + u(count);
    row("Status codes", codes.empty() ? "–" : codes);
    std::string kinds;
    for (const auto& [kind, count] : m.error_kinds) kinds += (kinds.empty() ? "" : ", ") + kind + ": " + u(count);
    row("Failures", kinds.empty() ? "–" : kinds);
    return out;
}

}  // namespace

std::string number_text(double v) {
    if (!std::isfinite(v)) return "";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc{} ? std::string(buf, end) : std::string();
}

std::string requests_csv_report(const metrics::Summary& s) {
    std::string out =
        "name,request,requests,errors,errorRate,rps,bytesIn,bytesOut,dropped,connections,captureMisses,"
        "minMs,avgMs,p50Ms,p90Ms,p95Ms,p99Ms,p999Ms,maxMs,statusCodes,errorKinds\r\n";
    for (const auto& t : s.targets) {
        const auto& m = t.metrics;
        const auto& l = m.latency;
        std::string codes, kinds;
        for (const auto& [status, count] : m.status_codes)
            codes += (codes.empty() ? "" : " ") + u(status) + ":" + u(count);
        for (const auto& [kind, count] : m.error_kinds) kinds += (kinds.empty() ? "" : " ") + kind + ":" + u(count);
        out += csv_cell(t.name) + "," + csv_cell(t.request) + "," + u(m.requests) + "," + u(m.errors) + "," +
               number_text(m.error_rate) + "," + number_text(m.rps) + "," + u(m.bytes_in) + "," + u(m.bytes_out) + "," +
               u(m.dropped) + "," + u(m.connections) + "," + u(m.capture_misses) + "," + number_text(l.min) + "," +
               number_text(l.avg) + "," + number_text(l.p50) + "," + number_text(l.p90) + "," + number_text(l.p95) +
               "," + number_text(l.p99) + "," + number_text(l.p999) + "," + number_text(l.max) + "," + csv_cell(codes) +
               "," + csv_cell(kinds) + "\r\n";
    }
    return out;
}

std::string seconds_csv_report(const metrics::Summary& s) {
    std::string out = "second,rps,errors,p50Ms,p95Ms,p99Ms,active,target\r\n";
    for (const auto& p : s.points)
        out += u(p.second) + "," + number_text(p.rps) + "," + u(p.errors) + "," + number_text(p.p50) + "," +
               number_text(p.p95) + "," + number_text(p.p99) + "," + u(p.active) + "," + number_text(p.target) + "\r\n";
    return out;
}

std::string html_report(const metrics::Summary& s, std::string_view title) {
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + esc(title) +
                      " – load test report</title>\n<style>\n"
                      "body{font-family:sans-serif;margin:2em;color:#222}table{border-collapse:collapse;margin:1em 0}"
                      "th,td{border:1px solid #ccc;padding:4px 8px;text-align:left}"
                      ".passed{color:#176c2f}.failed{color:#b3261e}\n</style>\n</head>\n<body>\n";
    out += "<h1>" + esc(title) + "</h1>\n";
    const bool passed = s.passed;
    out += std::string("<p class=\"") + (passed ? "passed" : "failed") + "\">" + (passed ? "Passed" : "Failed");
    if (s.stopped_early) out += " (stopped early)";
    out += "</p>\n";
    std::time_t started = static_cast<std::time_t>(s.started_at / 1000.0);
    char when[64] = "";
    if (std::tm tm{}; gmtime_r(&started, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &tm);
    out += "<table>\n<tr><th>Started</th><td>" + esc(when) + "</td></tr>\n<tr><th>Duration</th><td>" +
           number_text(static_cast<double>(s.duration_ms) / 1000.0) + " s</td></tr>\n";
    if (s.warm_up_ms)
        out += "<tr><th>Warm-up</th><td>" + number_text(static_cast<double>(s.warm_up_ms) / 1000.0) + " s</td></tr>\n";
    if (s.peak_cpu_percent && std::isfinite(*s.peak_cpu_percent))
        out +=
            "<tr><th>Peak CPU</th><td>" + number_text(std::round(*s.peak_cpu_percent * 10.0) / 10.0) + " %</td></tr>\n";
    if (s.error) out += "<tr><th>Error</th><td>" + esc(*s.error) + "</td></tr>\n";
    if (s.stopped_by_threshold) out += "<tr><th>Stopped by</th><td>" + esc(*s.stopped_by_threshold) + "</td></tr>\n";
    out += "</table>\n<h2>Totals</h2>\n<table>\n" + metrics_rows(s.totals) + "</table>\n";

    out += "<h2>Thresholds</h2>\n";
    if (s.thresholds.empty()) out += "<p>No thresholds.</p>\n";
    else {
        out += "<table>\n<tr><th>Threshold</th><th>Measured</th><th>Result</th></tr>\n";
        for (const auto& t : s.thresholds)
            out += "<tr><td>" + esc(t.label) + "</td><td>" +
                   (t.actual ? esc(number_text(*t.actual)) : "nothing measured") + "</td><td class=\"" +
                   (t.passed ? "passed\">passed" : "failed\">failed") + "</td></tr>\n";
        out += "</table>\n";
    }

    out +=
        "<h2>Targets</h2>\n<table>\n<tr><th>Name</th><th>Request</th><th>Requests</th><th>Errors</th><th>rps</th>"
        "<th>p50</th><th>p95</th><th>p99</th><th>Max</th></tr>\n";
    for (const auto& t : s.targets) {
        const auto& m = t.metrics;
        out += "<tr><td>" + esc(t.name) + "</td><td>" + esc(t.request) + "</td><td>" + u(m.requests) + "</td><td>" +
               u(m.errors) + "</td><td>" + number_text(m.rps) + "</td><td>" + esc(ms(m.latency.p50)) + "</td><td>" +
               esc(ms(m.latency.p95)) + "</td><td>" + esc(ms(m.latency.p99)) + "</td><td>" + esc(ms(m.latency.max)) +
               "</td></tr>\n";
    }
    out += "</table>\n<h2>Second by second</h2>\n";
    out += chart("Requests per second", s.points, {{"rps", "#1f77b4", [](const auto& p) { return p.rps; }}});
    out += chart("Latency (ms)", s.points,
                 {{"p50", "#2ca02c", [](const auto& p) { return p.p50; }},
                  {"p95", "#ff7f0e", [](const auto& p) { return p.p95; }},
                  {"p99", "#d62728", [](const auto& p) { return p.p99; }}});
    out +=
        chart("Errors per second", s.points, {{"errors", "#d62728", [](const auto& p) { return double(p.errors); }}});
    out += chart("Active against target", s.points,
                 {{"active", "#9467bd", [](const auto& p) { return double(p.active); }},
                  {"target", "#7f7f7f", [](const auto& p) { return p.target; }}});
    out += "</body>\n</html>\n";
    return out;
}

}  // namespace tavrel::load::report
