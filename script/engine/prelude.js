(function () {
  "use strict";
  return function setup(inputJson, responseBody, host, source) {
    var input = JSON.parse(inputJson);
    var tests = [], consoleLines = [];
    globalThis.console = { log: function (m) { consoleLines.push({ level: "log", message: String(m) }); } };
    globalThis.pm = { test: function (name, fn) { var e = { name: String(name), passed: true, skipped: false, error: null }; tests.push(e); try { fn(); } catch (err) { e.passed = false; e.error = String(err); } } };
    var finish = function () {
      return JSON.stringify({ request: input.request, variables: [], tests: tests, console: consoleLines, nextRequest: null, skipRequest: false, visualization: null, sends: [] });
    };
    finish.tick = function () { return false; };
    return finish;
  };
})();
