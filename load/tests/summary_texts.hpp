#pragma once
// The texts of the records of summary_fixture.hpp as the program writes them: the rpc values of a
// run, a list entry and a live status (the summary order, the cpu figure widened), the stored run
// file (the summary order too, the cpu figure in its shortest digits) and the JSON report. Taken from the written forms before they moved onto the record tables; a change here is
// a change every stored file, report reader and front end sees.
#include <string_view>

namespace tavrel::load::testing {

inline constexpr std::string_view kRichValue =
    R"golden({"startedAt":1700000000000.5,"durationMs":12000,"totals":{"requests":120,"errors":3,"errorRate":2.5,"rps":10.0,"bytesIn":4096,"bytesOut":512,"latency":{"min":1.0,"avg":null,"p50":2.5,"p90":null,"p95":7.0,"p99":9.0,"p999":9.5,"max":null},"statusCodes":[[200,117],[503,3]],"errorKinds":[["timeout",2],["reset \"x\"",1]],"dropped":1,"connections":4,"timing":{"connect":{"count":4,"avg":1.5,"p50":1.0,"p95":2.0,"p99":2.0,"max":null},"ttfb":{"count":120,"avg":2.0,"p50":2.0,"p95":3.0,"p99":4.0,"max":5.0},"transfer":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"server":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0}},"captureMisses":2},"targets":[{"name":"Say \"hi\"\tné","request":"a.yaml","metrics":{"requests":0,"errors":0,"errorRate":null,"rps":0.0,"bytesIn":0,"bytesOut":0,"latency":{"min":0.0,"avg":0.0,"p50":0.0,"p90":0.0,"p95":0.0,"p99":0.0,"p999":0.0,"max":0.0},"statusCodes":[],"errorKinds":[],"dropped":0,"connections":0,"timing":{"connect":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"ttfb":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"transfer":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"server":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0}},"captureMisses":0}}],"points":[{"second":0,"rps":9.5,"errors":1,"p50":2.0,"p95":null,"p99":3.0,"active":5,"target":5.0},{"second":1,"rps":null,"errors":0,"p50":0.0,"p95":0.0,"p99":0.0,"active":0,"target":2.5}],"thresholds":[{"label":"p95 < 5ms","metric":"p95","op":"<","value":5.0,"target":null,"actual":7.0,"passed":false},{"label":"errors","metric":"errorRate","op":">=","value":null,"target":"a.yaml","actual":null,"passed":true}],"passed":false,"stoppedEarly":true,"error":"boom","peakCpuPercent":12.300000190734863,"warmUpMs":1500,"stoppedByThreshold":"p95 < 5ms"})golden";

inline constexpr std::string_view kPlainValue =
    R"golden({"startedAt":0.0,"durationMs":0,"totals":{"requests":0,"errors":0,"errorRate":0.0,"rps":0.0,"bytesIn":0,"bytesOut":0,"latency":{"min":0.0,"avg":0.0,"p50":0.0,"p90":0.0,"p95":0.0,"p99":0.0,"p999":0.0,"max":0.0},"statusCodes":[],"errorKinds":[],"dropped":0,"connections":0,"timing":{"connect":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"ttfb":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"transfer":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"server":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0}},"captureMisses":0},"targets":[],"points":[],"thresholds":[],"passed":true,"stoppedEarly":false,"error":null,"peakCpuPercent":null})golden";

inline constexpr std::string_view kRichRecord =
    R"golden({"runId":"r-1","startedAt":1700000000000.5,"durationMs":12000,"passed":false,"stoppedEarly":true,"requests":120,"rps":10.0,"p95":7.0,"errorRate":2.5,"error":"boom"})golden";

inline constexpr std::string_view kPlainRecord =
    R"golden({"runId":"r-2","startedAt":0.0,"durationMs":0,"passed":true,"stoppedEarly":false,"requests":0,"rps":0.0,"p95":0.0,"errorRate":0.0,"error":null})golden";

inline constexpr std::string_view kLiveValue =
    R"golden({"phase":"stopping","elapsedMs":3000,"plannedMs":10000,"active":7,"target":null,"totals":{"requests":120,"errors":3,"errorRate":2.5,"rps":10.0,"bytesIn":4096,"bytesOut":512,"latency":{"min":1.0,"avg":null,"p50":2.5,"p90":null,"p95":7.0,"p99":9.0,"p999":9.5,"max":null},"statusCodes":[[200,117],[503,3]],"errorKinds":[["timeout",2],["reset \"x\"",1]],"dropped":1,"connections":4,"timing":{"connect":{"count":4,"avg":1.5,"p50":1.0,"p95":2.0,"p99":2.0,"max":null},"ttfb":{"count":120,"avg":2.0,"p50":2.0,"p95":3.0,"p99":4.0,"max":5.0},"transfer":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"server":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0}},"captureMisses":2},"targets":[],"points":[{"second":0,"rps":9.5,"errors":1,"p50":2.0,"p95":null,"p99":3.0,"active":5,"target":5.0}],"thresholds":[{"label":"p95 < 5ms","metric":"p95","op":"<","value":5.0,"target":null,"actual":7.0,"passed":false}],"cpuPercent":33.29999923706055,"warmUpMs":500,"stoppedByThreshold":"p95 < 5ms"})golden";

inline constexpr std::string_view kLivePlainValue =
    R"golden({"phase":"starting","elapsedMs":0,"plannedMs":0,"active":0,"target":0.0,"totals":{"requests":0,"errors":0,"errorRate":0.0,"rps":0.0,"bytesIn":0,"bytesOut":0,"latency":{"min":0.0,"avg":0.0,"p50":0.0,"p90":0.0,"p95":0.0,"p99":0.0,"p999":0.0,"max":0.0},"statusCodes":[],"errorKinds":[],"dropped":0,"connections":0,"timing":{"connect":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"ttfb":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"transfer":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"server":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0}},"captureMisses":0},"targets":[],"points":[],"thresholds":[],"cpuPercent":null})golden";

inline constexpr std::string_view kRichStored =
    R"golden({"record":{"runId":"r-1","startedAt":1700000000000.5,"durationMs":12000,"passed":false,"stoppedEarly":true,"requests":120,"rps":10.0,"p95":7.0,"errorRate":2.5,"error":"boom"},"summary":{"startedAt":1700000000000.5,"durationMs":12000,"totals":{"requests":120,"errors":3,"errorRate":2.5,"rps":10.0,"bytesIn":4096,"bytesOut":512,"latency":{"min":1.0,"avg":null,"p50":2.5,"p90":null,"p95":7.0,"p99":9.0,"p999":9.5,"max":null},"statusCodes":[[200,117],[503,3]],"errorKinds":[["timeout",2],["reset \"x\"",1]],"dropped":1,"connections":4,"timing":{"connect":{"count":4,"avg":1.5,"p50":1.0,"p95":2.0,"p99":2.0,"max":null},"ttfb":{"count":120,"avg":2.0,"p50":2.0,"p95":3.0,"p99":4.0,"max":5.0},"transfer":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"server":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0}},"captureMisses":2},"targets":[{"name":"Say \"hi\"\tné","request":"a.yaml","metrics":{"requests":0,"errors":0,"errorRate":null,"rps":0.0,"bytesIn":0,"bytesOut":0,"latency":{"min":0.0,"avg":0.0,"p50":0.0,"p90":0.0,"p95":0.0,"p99":0.0,"p999":0.0,"max":0.0},"statusCodes":[],"errorKinds":[],"dropped":0,"connections":0,"timing":{"connect":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"ttfb":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"transfer":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"server":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0}},"captureMisses":0}}],"points":[{"second":0,"rps":9.5,"errors":1,"p50":2.0,"p95":null,"p99":3.0,"active":5,"target":5.0},{"second":1,"rps":null,"errors":0,"p50":0.0,"p95":0.0,"p99":0.0,"active":0,"target":2.5}],"thresholds":[{"label":"p95 < 5ms","metric":"p95","op":"<","value":5.0,"target":null,"actual":7.0,"passed":false},{"label":"errors","metric":"errorRate","op":">=","value":null,"target":"a.yaml","actual":null,"passed":true}],"passed":false,"stoppedEarly":true,"error":"boom","peakCpuPercent":12.3,"warmUpMs":1500,"stoppedByThreshold":"p95 < 5ms"}})golden";

inline constexpr std::string_view kPlainStored =
    R"golden({"record":{"runId":"r-2","startedAt":0.0,"durationMs":0,"passed":true,"stoppedEarly":false,"requests":0,"rps":0.0,"p95":0.0,"errorRate":0.0,"error":null},"summary":{"startedAt":0.0,"durationMs":0,"totals":{"requests":0,"errors":0,"errorRate":0.0,"rps":0.0,"bytesIn":0,"bytesOut":0,"latency":{"min":0.0,"avg":0.0,"p50":0.0,"p90":0.0,"p95":0.0,"p99":0.0,"p999":0.0,"max":0.0},"statusCodes":[],"errorKinds":[],"dropped":0,"connections":0,"timing":{"connect":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"ttfb":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"transfer":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"server":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0}},"captureMisses":0},"targets":[],"points":[],"thresholds":[],"passed":true,"stoppedEarly":false,"error":null,"peakCpuPercent":null}})golden";

// Stored files as earlier versions wrote them, the thresholds before the timeline: they still read.
inline constexpr std::string_view kRichStoredEarlier =
    R"golden({"record":{"runId":"r-1","startedAt":1700000000000.5,"durationMs":12000,"passed":false,"stoppedEarly":true,"requests":120,"rps":10.0,"p95":7.0,"errorRate":2.5,"error":"boom"},"summary":{"startedAt":1700000000000.5,"durationMs":12000,"totals":{"requests":120,"errors":3,"errorRate":2.5,"rps":10.0,"bytesIn":4096,"bytesOut":512,"latency":{"min":1.0,"avg":null,"p50":2.5,"p90":null,"p95":7.0,"p99":9.0,"p999":9.5,"max":null},"statusCodes":[[200,117],[503,3]],"errorKinds":[["timeout",2],["reset \"x\"",1]],"dropped":1,"connections":4,"timing":{"connect":{"count":4,"avg":1.5,"p50":1.0,"p95":2.0,"p99":2.0,"max":null},"ttfb":{"count":120,"avg":2.0,"p50":2.0,"p95":3.0,"p99":4.0,"max":5.0},"transfer":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"server":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0}},"captureMisses":2},"targets":[{"name":"Say \"hi\"\tné","request":"a.yaml","metrics":{"requests":0,"errors":0,"errorRate":null,"rps":0.0,"bytesIn":0,"bytesOut":0,"latency":{"min":0.0,"avg":0.0,"p50":0.0,"p90":0.0,"p95":0.0,"p99":0.0,"p999":0.0,"max":0.0},"statusCodes":[],"errorKinds":[],"dropped":0,"connections":0,"timing":{"connect":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"ttfb":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"transfer":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"server":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0}},"captureMisses":0}}],"thresholds":[{"label":"p95 < 5ms","metric":"p95","op":"<","value":5.0,"target":null,"actual":7.0,"passed":false},{"label":"errors","metric":"errorRate","op":">=","value":null,"target":"a.yaml","actual":null,"passed":true}],"points":[{"second":0,"rps":9.5,"errors":1,"p50":2.0,"p95":null,"p99":3.0,"active":5,"target":5.0},{"second":1,"rps":null,"errors":0,"p50":0.0,"p95":0.0,"p99":0.0,"active":0,"target":2.5}],"passed":false,"stoppedEarly":true,"error":"boom","peakCpuPercent":12.3,"warmUpMs":1500,"stoppedByThreshold":"p95 < 5ms"}})golden";

inline constexpr std::string_view kPlainStoredEarlier =
    R"golden({"record":{"runId":"r-2","startedAt":0.0,"durationMs":0,"passed":true,"stoppedEarly":false,"requests":0,"rps":0.0,"p95":0.0,"errorRate":0.0,"error":null},"summary":{"startedAt":0.0,"durationMs":0,"totals":{"requests":0,"errors":0,"errorRate":0.0,"rps":0.0,"bytesIn":0,"bytesOut":0,"latency":{"min":0.0,"avg":0.0,"p50":0.0,"p90":0.0,"p95":0.0,"p99":0.0,"p999":0.0,"max":0.0},"statusCodes":[],"errorKinds":[],"dropped":0,"connections":0,"timing":{"connect":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"ttfb":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"transfer":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0},"server":{"count":0,"avg":0.0,"p50":0.0,"p95":0.0,"p99":0.0,"max":0.0}},"captureMisses":0},"targets":[],"thresholds":[],"points":[],"passed":true,"stoppedEarly":false,"error":null,"peakCpuPercent":null}})golden";

inline constexpr std::string_view kRichReport = R"golden({
  "startedAt": 1700000000000.5,
  "durationMs": 12000,
  "totals": {
    "requests": 120,
    "errors": 3,
    "errorRate": 2.5,
    "rps": 10.0,
    "bytesIn": 4096,
    "bytesOut": 512,
    "latency": {
      "min": 1.0,
      "avg": null,
      "p50": 2.5,
      "p90": null,
      "p95": 7.0,
      "p99": 9.0,
      "p999": 9.5,
      "max": null
    },
    "statusCodes": [
      [
        200,
        117
      ],
      [
        503,
        3
      ]
    ],
    "errorKinds": [
      [
        "timeout",
        2
      ],
      [
        "reset \"x\"",
        1
      ]
    ],
    "dropped": 1,
    "connections": 4,
    "timing": {
      "connect": {
        "count": 4,
        "avg": 1.5,
        "p50": 1.0,
        "p95": 2.0,
        "p99": 2.0,
        "max": null
      },
      "ttfb": {
        "count": 120,
        "avg": 2.0,
        "p50": 2.0,
        "p95": 3.0,
        "p99": 4.0,
        "max": 5.0
      },
      "transfer": {
        "count": 0,
        "avg": 0.0,
        "p50": 0.0,
        "p95": 0.0,
        "p99": 0.0,
        "max": 0.0
      },
      "server": {
        "count": 0,
        "avg": 0.0,
        "p50": 0.0,
        "p95": 0.0,
        "p99": 0.0,
        "max": 0.0
      }
    },
    "captureMisses": 2
  },
  "targets": [
    {
      "name": "Say \"hi\"\tné",
      "request": "a.yaml",
      "metrics": {
        "requests": 0,
        "errors": 0,
        "errorRate": null,
        "rps": 0.0,
        "bytesIn": 0,
        "bytesOut": 0,
        "latency": {
          "min": 0.0,
          "avg": 0.0,
          "p50": 0.0,
          "p90": 0.0,
          "p95": 0.0,
          "p99": 0.0,
          "p999": 0.0,
          "max": 0.0
        },
        "statusCodes": [],
        "errorKinds": [],
        "dropped": 0,
        "connections": 0,
        "timing": {
          "connect": {
            "count": 0,
            "avg": 0.0,
            "p50": 0.0,
            "p95": 0.0,
            "p99": 0.0,
            "max": 0.0
          },
          "ttfb": {
            "count": 0,
            "avg": 0.0,
            "p50": 0.0,
            "p95": 0.0,
            "p99": 0.0,
            "max": 0.0
          },
          "transfer": {
            "count": 0,
            "avg": 0.0,
            "p50": 0.0,
            "p95": 0.0,
            "p99": 0.0,
            "max": 0.0
          },
          "server": {
            "count": 0,
            "avg": 0.0,
            "p50": 0.0,
            "p95": 0.0,
            "p99": 0.0,
            "max": 0.0
          }
        },
        "captureMisses": 0
      }
    }
  ],
  "points": [
    {
      "second": 0,
      "rps": 9.5,
      "errors": 1,
      "p50": 2.0,
      "p95": null,
      "p99": 3.0,
      "active": 5,
      "target": 5.0
    },
    {
      "second": 1,
      "rps": null,
      "errors": 0,
      "p50": 0.0,
      "p95": 0.0,
      "p99": 0.0,
      "active": 0,
      "target": 2.5
    }
  ],
  "thresholds": [
    {
      "label": "p95 < 5ms",
      "metric": "p95",
      "op": "<",
      "value": 5.0,
      "target": null,
      "actual": 7.0,
      "passed": false
    },
    {
      "label": "errors",
      "metric": "errorRate",
      "op": ">=",
      "value": null,
      "target": "a.yaml",
      "actual": null,
      "passed": true
    }
  ],
  "passed": false,
  "stoppedEarly": true,
  "error": "boom",
  "peakCpuPercent": 12.3,
  "warmUpMs": 1500,
  "stoppedByThreshold": "p95 < 5ms"
})golden";

inline constexpr std::string_view kPlainReport = R"golden({
  "startedAt": 0.0,
  "durationMs": 0,
  "totals": {
    "requests": 0,
    "errors": 0,
    "errorRate": 0.0,
    "rps": 0.0,
    "bytesIn": 0,
    "bytesOut": 0,
    "latency": {
      "min": 0.0,
      "avg": 0.0,
      "p50": 0.0,
      "p90": 0.0,
      "p95": 0.0,
      "p99": 0.0,
      "p999": 0.0,
      "max": 0.0
    },
    "statusCodes": [],
    "errorKinds": [],
    "dropped": 0,
    "connections": 0,
    "timing": {
      "connect": {
        "count": 0,
        "avg": 0.0,
        "p50": 0.0,
        "p95": 0.0,
        "p99": 0.0,
        "max": 0.0
      },
      "ttfb": {
        "count": 0,
        "avg": 0.0,
        "p50": 0.0,
        "p95": 0.0,
        "p99": 0.0,
        "max": 0.0
      },
      "transfer": {
        "count": 0,
        "avg": 0.0,
        "p50": 0.0,
        "p95": 0.0,
        "p99": 0.0,
        "max": 0.0
      },
      "server": {
        "count": 0,
        "avg": 0.0,
        "p50": 0.0,
        "p95": 0.0,
        "p99": 0.0,
        "max": 0.0
      }
    },
    "captureMisses": 0
  },
  "targets": [],
  "points": [],
  "thresholds": [],
  "passed": true,
  "stoppedEarly": false,
  "error": null,
  "peakCpuPercent": null
})golden";

}  // namespace tavrel::load::testing
