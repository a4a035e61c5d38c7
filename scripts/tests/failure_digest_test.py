#!/usr/bin/env python3
"""scripts/failure-digest over a ctest log written into a temporary build folder: a browser suite
that failed twice, a C++ test that failed, and a suite that failed once and passed when run again.
"""
import os
import subprocess
import tempfile
import unittest

DIGEST = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "failure-digest")

BROWSER_RUN = """not ok 3 - the live log
  ---
  duration_ms: 20.5
  location: '/src/web/e2e/live.test.mjs:826:1'
  failureType: 'subtestsFailed'
  error: '1 subtest failed'
  ...
    not ok 2 - Close with a code sends the reason
      ---
      location: '/src/web/e2e/live.test.mjs:858:3'
      failureType: 'testCodeFailure'
      error: |-
        Expected values to be strictly deep-equal:

        + actual - expected
      ...
    ok 3 - the next one
not ok 4 - a toast shows
  ---
  location: '/src/web/e2e/live.test.mjs:900:1'
  failureType: 'testCodeFailure'
  error: 'timed out waiting for the toast'
  ...
"""

LOG = f"""1/9 Testing: web_e2e_live
{BROWSER_RUN.replace("the live log", "a first run")}
<end of output>
Test time =   1.00 sec
----------------------------------------------------------
Test Failed.
"web_e2e_live" end time: Jan 02 11:10 UTC
2/9 Testing: web_e2e_flaky
not ok 1 - passed when run again
  ---
  location: '/src/web/e2e/flaky.test.mjs:10:1'
  failureType: 'testCodeFailure'
  error: 'a first try'
  ...
<end of output>
Test time =   1.00 sec
----------------------------------------------------------
Test Failed.
"web_e2e_flaky" end time: Jan 02 11:10 UTC
3/9 Testing: Parser.ReadsIt
[ RUN      ] Parser.ReadsIt
/src/core/tests/parser_test.cpp:42: Failure
Expected equality of these values:
  read("a")
[  FAILED  ] Parser.ReadsIt (0 ms)
<end of output>
Test time =   1.00 sec
----------------------------------------------------------
Test Failed.
"Parser.ReadsIt" end time: Jan 02 11:10 UTC
1/9 Testing: web_e2e_live
{BROWSER_RUN}
<end of output>
Test time =   1.00 sec
----------------------------------------------------------
Test Failed.
"web_e2e_live" end time: Jan 02 11:11 UTC
2/9 Testing: web_e2e_flaky
ok 1 - passed when run again
<end of output>
Test time =   1.00 sec
----------------------------------------------------------
Test Passed.
"web_e2e_flaky" end time: Jan 02 11:11 UTC
"""


class FailureDigest(unittest.TestCase):
    def run_digest(self, log, failed=()):
        with tempfile.TemporaryDirectory() as build:
            folder = os.path.join(build, "Testing", "Temporary")
            os.makedirs(folder)
            with open(os.path.join(folder, "LastTest.log"), "w") as f:
                f.write(log)
            with open(os.path.join(folder, "LastTestsFailed.log"), "w") as f:
                f.write("".join(f"{i}:{name}\n" for i, name in failed))
            done = subprocess.run([DIGEST, build], capture_output=True, text=True, check=True)
            return done.stdout.splitlines()

    def test_names_each_failed_case_of_the_tests_that_failed_in_the_end(self):
        self.assertEqual(
            self.run_digest(LOG),
            [
                "== the failed cases (3; the first 3):",
                "Parser.ReadsIt: parser_test.cpp:42: Failure Expected equality of these values: read(\"a\")",
                "web_e2e_live: live.test.mjs:858 Close with a code sends the reason: "
                "Expected values to be strictly deep-equal: + actual - expected",
                "web_e2e_live: live.test.mjs:900 a toast shows: timed out waiting for the toast",
            ],
        )

    def test_a_failed_test_without_a_case_in_its_output_is_still_named(self):
        log = '1/1 Testing: web_e2e_gone\nSegmentation fault\n<end of output>\nTest Failed.\n"web_e2e_gone" end time: x\n'
        self.assertEqual(
            self.run_digest(log),
            ["== the failed cases (1; the first 1):", "web_e2e_gone: (no failed case found in its output)"],
        )

    def test_prints_nothing_when_every_test_passed_in_the_end(self):
        # Only the flaky suite of LOG, failed and then passed; the list of failed tests an earlier
        # run left behind is not read.
        flaky = [part for part in LOG.split("2/9 Testing: ")[1:]]
        log = "".join("2/9 Testing: " + part.split("3/9 Testing:")[0].split("1/9 Testing:")[0] for part in flaky)
        self.assertIn("Test Failed.", log)
        self.assertTrue(log.rstrip().endswith('"web_e2e_flaky" end time: Jan 02 11:11 UTC'))
        self.assertEqual(self.run_digest(log, [(5, "web_e2e"), (2, "web_e2e_flaky")]), [])

    def test_a_test_that_prints_the_words_of_a_failure_has_not_failed(self):
        log = '1/1 Testing: t\nTest Failed.\n<end of output>\nTest Passed.\n"t" end time: x\n'
        self.assertEqual(self.run_digest(log), [])

    def test_at_most_twelve_lines_of_cases(self):
        cases = "".join(
            f"not ok {i} - case {i}\n  ---\n  location: '/w/e2e/m.test.mjs:{i}:1'\n  error: 'no'\n  ...\n"
            for i in range(1, 15)
        )
        lines = self.run_digest(f"1/1 Testing: web_e2e_many\n{cases}<end of output>\nTest Failed.\n\"web_e2e_many\" end time: x\n")
        self.assertEqual(lines[0], "== the failed cases (14; the first 12):")
        self.assertEqual(len(lines), 13)
        self.assertEqual(lines[-1], "web_e2e_many: m.test.mjs:12 case 12: no")


if __name__ == "__main__":
    unittest.main()
