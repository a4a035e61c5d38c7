// The "test" argument of save_load_test: a whole load test without its name.
#include "api/agents/tools/builders.hpp"
#include "api/agents/tools/schemas.hpp"

namespace tavrel::api::agents::tools {

using namespace build;

Json load_test_schema() {
    Json capture = schema_object(
        props(
            {{"variable", str("Variable name, used as {{name}} in later requests (no spaces or braces).")},
             {"from", enumerated("string", {"json", "header", "regex"},
                                 "json (default): a JSON path into the body. header: a response header by name (any "
                                 "case). regex: a regular expression over the body; its first group is the value (the "
                                 "whole match without a group).")},
             {"path", str("json: a path like $.id, $.items[0].id, $.items[-1].id (last item) or $['odd key'] (no "
                          "wildcards or filters); strings are taken as they are, numbers and booleans as text, objects "
                          "and arrays as JSON, null counts as a miss. header: the header name, e.g. ETag. regex: e.g. "
                          "token=(\\w+). Only the first 1 MB of a body is searched.")}}),
        {"variable", "path"});
    Json target = schema_object(
        props({{"request", str("Request path as list_requests shows it, e.g. \"Users/List users.yaml\".")},
               {"weight",
                integer("How often, relative to the others (default 1): weight 3 is sent three times as often.")},
               {"enabled", boolean()},
               {"captures",
                list_described(
                    "Values saved from this request's responses as variables for the same virtual user's later "
                    "requests, e.g. create an order, then GET /orders/{{orderId}}. With captures, each user sends the "
                    "requests in order (by weight), so the create comes before the get. A capture that finds nothing "
                    "keeps the variable's old value and counts as a capture miss (in the results, not an error). "
                    "arrivalRate: each request is its own iteration, so captured values are not used by other requests "
                    "(misses are still counted).",
                    capture)}}),
        {"request"});
    Json stage =
        schema_object(props({{"durationSecs", integer()},
                             {"target", integer("Users (virtualUsers) or requests per second (arrivalRate).")}}),
                      {"durationSecs", "target"});
    Json threshold = schema_object(
        props(
            {{"metric",
              enumerated("string", {"p50", "p90", "p95", "p99", "p999", "avg", "max", "errorRate", "rps"},
                         "p50\u2026p999, avg, max: latency in milliseconds (p999 = 99.9th percentile). "
                         "errorRate: failed requests (network errors and HTTP status >= 400) and dropped ones, "
                         "in percent of all requests, 0-100. rps: completed requests per second while requests "
                         "were being started.")},
             {"op", enumerated("string", {"<", "<=", ">", ">="})},
             {"value", number("In the metric's unit: milliseconds, percent (1 = 1 %) or requests per second.")},
             {"target", str("Only this request path (default: the whole test).")},
             {"enabled", boolean()},
             {"abortAfterSecs",
              integer("Stop the run early when this threshold has failed for this many seconds in a row (checked live "
                      "about 4 times a second, after the warm-up); the run then fails. Leave out to never stop early. "
                      "Throughput is low while the load ramps up, so give rps thresholds longer than the ramp.")}}),
        {"metric", "op", "value"});
    return schema_object(
        props(
            {{"targets", list_described("Saved requests to send.", target)},
             {"dataFile",
              str("CSV file with a header row, or a JSON array of objects: path relative to the workspace folder (it "
                  "must be inside the workspace). virtualUsers: user N (in start order) takes row N % rows for its "
                  "whole life. arrivalRate: each request takes the next row. Columns are variables ({{column}}) that "
                  "override environment and workspace variables. Requests using them are rendered for every request.")},
             {"model", enumerated("string", {"virtualUsers", "arrivalRate"},
                                  "virtualUsers (default): each user sends, waits for the answer, thinks, repeats; "
                                  "stage targets are users. arrivalRate: requests start at a fixed rate however slow "
                                  "the server is; stage targets are requests per second.")},
             {"stages", list_described("Ramped linearly from 0, one after the other, e.g. [{durationSecs: 10, target: "
                                       "20}, {durationSecs: 60, target: 20}, {durationSecs: 10, target: 0}]. "
                                       "durationSecs 0 jumps straight to the target.",
                                       stage)},
             {"thinkTimeMs", integer("virtualUsers: pause after each answer, per user.")},
             {"thinkTimeMaxMs", integer("virtualUsers: with it, each pause is random between thinkTimeMs and this (at "
                                        "least thinkTimeMs), so users don't send in lock-step. Leave out for a fixed "
                                        "pause.")},
             {"warmUpSecs", integer("Requests that finish in the first seconds of the run are charted but left out of "
                                    "the numbers and thresholds (caches, JIT and connection pools warm up first). Must "
                                    "end before the stages do.")},
             {"maxInFlight", integer("arrivalRate: most requests in flight at once (default 1000); more are counted as "
                                     "dropped.")},
             {"keepAlive", boolean("Reuse connections (default true). false: a new connection per request.")},
             {"timeoutMs", integer("Per-request timeout (default: the app setting).")},
             {"httpVersion", enumerated("string", {"auto", "http1", "http2"})},
             {"thresholds", list_described("Checks that pass or fail the run, e.g. {metric: \"p95\", op: \"<\", value: "
                                           "300} and {metric: \"errorRate\", op: \"<\", value: 1}.",
                                           threshold)},
             {"docs", str("Markdown notes.")}}),
        {"targets", "stages"});
}

}  // namespace tavrel::api::agents::tools
