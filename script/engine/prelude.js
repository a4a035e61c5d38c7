// The script API. Its value is `setup(inputJson, responseBody, host, source)`, which installs
// `pm`, `console`, `require`, the timers and the legacy globals, and returns `finish`: the report
// of the run as JSON text, with `finish.tick` running the script's timers one by one. The engine
// evaluates it afresh for every run (inside a factory loaded once per warm global), so nothing
// here outlives a run.
(function () {
  "use strict";

  var G = globalThis;
  // Our own references, taken before any user code runs.
  var jsonStringify = JSON.stringify;
  var jsonParse = JSON.parse;
  var hasOwn = Object.prototype.hasOwnProperty;
  var objectToString = Object.prototype.toString;

  var MAX_CONSOLE = 1000;
  var MAX_TEXT = 10 * 1024;
  var MAX_TESTS = 10000;
  var MAX_RENDER = 16 * 1024 * 1024;
  var MAX_VISUALIZATION = 5 * 1024 * 1024;
  var MAX_TYPED_DEPTH = 100;
  var MAX_SENDS = 100;
  var SCRIPT_SCOPES = ["local", "environment", "collection", "globals"];
  var BODY_MODES = ["raw", "urlencoded", "formdata", "file", "graphql"];
  var SANDBOX_MODULES = ["timers", "atob", "btoa"];

  function own(o, k) {
    return o !== null && o !== undefined && hasOwn.call(o, k);
  }
  function isError(v) {
    return v instanceof Error || (v !== null && typeof v === "object" && objectToString.call(v) === "[object Error]");
  }
  function functionText(f) {
    return f.name ? "[Function: " + f.name + "]" : "[Function]";
  }
  // JSON that survives BigInts, functions and objects met twice.
  function safeJson(value) {
    var seen = new Set();
    try {
      return jsonStringify(value, function (key, v) {
        if (typeof v === "bigint") return v.toString();
        if (typeof v === "function") return functionText(v);
        if (v !== null && typeof v === "object") {
          if (seen.has(v)) return "[Circular]";
          seen.add(v);
        }
        return v;
      });
    } catch (e) {
      return String(value);
    }
  }
  // The text form in which a value leaves the script.
  function stored(v) {
    if (typeof v === "string") return v;
    if (v === undefined) return "";
    if (v !== null && typeof v === "object") {
      var s = safeJson(v);
      return s === undefined ? String(v) : s;
    }
    return String(v);
  }
  function display(v) {
    if (typeof v === "string") return v;
    if (isError(v)) return v.name + ": " + v.message;
    if (typeof v === "function") return functionText(v);
    if (v !== null && typeof v === "object") {
      var s = safeJson(v);
      return s === undefined ? String(v) : s;
    }
    return String(v);
  }
  function clip(text) {
    return text.length > MAX_TEXT ? text.slice(0, MAX_TEXT) + "… (truncated)" : text;
  }
  function copyOut(o) {
    var r = {};
    for (var k in o) if (own(o, k)) Object.defineProperty(r, k, { value: o[k], writable: true, enumerable: true, configurable: true });
    return r;
  }
  function dict(o) {
    var r = Object.create(null);
    if (o !== null && typeof o === "object") for (var k in o) if (own(o, k)) r[k] = o[k];
    return r;
  }
  function nestingWithin(v, depth) {
    if (v === null || typeof v !== "object") return true;
    if (depth >= MAX_TYPED_DEPTH) return false;
    for (var k in v) if (own(v, k) && !nestingWithin(v[k], depth + 1)) return false;
    return true;
  }

  // Raised by the assertions; a failed test shows its message alone.
  class AssertionError extends Error {
    constructor(message) {
      super(message);
      this.name = "AssertionError";
    }
  }
  function errorText(e) {
    if (e instanceof AssertionError) return e.message;
    if (isError(e)) return e.name + ": " + e.message;
    return display(e);
  }

  function uuid4(byteAt) {
    var hex = "";
    for (var i = 0; i < 16; i++) {
      var b = byteAt(i);
      if (i === 6) b = (b & 0x0f) | 0x40;
      if (i === 8) b = (b & 0x3f) | 0x80;
      hex += (b < 16 ? "0" : "") + b.toString(16);
      if (i === 3 || i === 5 || i === 7 || i === 9) hex += "-";
    }
    return hex;
  }
  function randomBelow(n) {
    return Math.floor(Math.random() * n);
  }
  function builtinDynamic(name) {
    switch (name) {
      case "guid":
      case "uuid":
      case "randomUUID":
        return uuid4(function () { return randomBelow(256); });
      case "timestamp":
        return String(Math.floor(Date.now() / 1000));
      case "timestampMs":
        return String(Date.now());
      case "isoTimestamp":
        return new Date().toISOString();
      case "randomInt":
        return String(randomBelow(1001));
      case "randomBoolean":
        return Math.random() < 0.5 ? "true" : "false";
      case "randomAlphaNumeric":
        return "abcdefghijklmnopqrstuvwxyz0123456789".charAt(randomBelow(36));
      case "randomEmail":
        return "user" + (1000 + randomBelow(9000)) + "@example.com";
      default:
        return undefined;
    }
  }

  function formEncode(s) {
    return encodeURIComponent(s).replace(/%20/g, "+");
  }

  // The names that SugarJS 1.3.9 adds to each built-in, for the stubs that load it on first use.
  var SUGAR_NAMES = {"Array":["SugarMethods","extend","sugarRestore","sugarRevert","create","AlphanumericSortOrder","AlphanumericSortIgnoreCase","AlphanumericSortEquivalents"],"Array.prototype":["findAll","count","removeAt","include","exclude","clone","unique","flatten","union","intersect","subtract","first","last","from","to","min","max","least","most","sum","average","inGroups","inGroupsOf","isEmpty","sortBy","randomize","zip","sample","each","add","remove","compact","groupBy","none","all","any","insert"],"String":["SugarMethods","extend","sugarRestore","sugarRevert","Inflector"],"String.prototype":["escapeRegExp","escapeURL","unescapeURL","escapeHTML","unescapeHTML","encodeBase64","decodeBase64","each","shift","codes","chars","words","lines","paragraphs","isBlank","has","add","remove","reverse","compact","from","to","dasherize","underscore","camelize","spacify","stripTags","removeTags","truncate","pad","padLeft","padRight","first","last","toNumber","capitalize","assign","insert","pluralize","singularize","humanize","titleize","parameterize","hankaku","zenkaku","hiragana","katakana","isArabic","hasArabic","isCyrillic","hasCyrillic","isDevanagari","hasDevanagari","isGreek","hasGreek","isHangul","hasHangul","isHan","hasHan","isKanji","hasKanji","isHebrew","hasHebrew","isHiragana","hasHiragana","isKana","hasKana","isKatakana","hasKatakana","isLatin","hasLatin","isThai","hasThai"],"Number":["SugarMethods","extend","sugarRestore","sugarRevert","random"],"Number.prototype":["duration","year","years","yearBefore","yearsBefore","yearAgo","yearsAgo","yearAfter","yearsAfter","yearFromNow","yearsFromNow","month","months","monthBefore","monthsBefore","monthAgo","monthsAgo","monthAfter","monthsAfter","monthFromNow","monthsFromNow","week","weeks","weekBefore","weeksBefore","weekAgo","weeksAgo","weekAfter","weeksAfter","weekFromNow","weeksFromNow","day","days","dayBefore","daysBefore","dayAgo","daysAgo","dayAfter","daysAfter","dayFromNow","daysFromNow","hour","hours","hourBefore","hoursBefore","hourAgo","hoursAgo","hourAfter","hoursAfter","hourFromNow","hoursFromNow","minute","minutes","minuteBefore","minutesBefore","minuteAgo","minutesAgo","minuteAfter","minutesAfter","minuteFromNow","minutesFromNow","second","seconds","secondBefore","secondsBefore","secondAgo","secondsAgo","secondAfter","secondsAfter","secondFromNow","secondsFromNow","millisecond","milliseconds","millisecondBefore","millisecondsBefore","millisecondAgo","millisecondsAgo","millisecondAfter","millisecondsAfter","millisecondFromNow","millisecondsFromNow","log","abbr","metric","bytes","isInteger","isOdd","isEven","isMultipleOf","format","hex","upto","downto","times","chr","pad","ordinalize","toNumber","round","floor","ceil","abs","pow","sin","asin","cos","acos","tan","atan","exp","sqrt"],"Date":["SugarMethods","extend","sugarRestore","sugarRevert","create","past","future","addLocale","setLocale","getLocale","addFormat","utc","RFC1123","RFC1036","ISO8601_DATE","ISO8601_DATETIME","range"],"Date.prototype":["set","setWeekday","setISOWeek","getISOWeek","getUTCOffset","utc","isUTC","advance","rewind","isValid","isAfter","isBefore","isBetween","isLeapYear","daysInMonth","format","relative","is","reset","clone","iso","getWeekday","getUTCWeekday","yearsAgo","yearsUntil","yearsSince","yearsFromNow","addYears","isLastYear","isThisYear","isNextYear","beginningOfYear","endOfYear","monthsAgo","monthsUntil","monthsSince","monthsFromNow","addMonths","isLastMonth","isThisMonth","isNextMonth","beginningOfMonth","endOfMonth","weeksAgo","weeksUntil","weeksSince","weeksFromNow","addWeeks","isLastWeek","isThisWeek","isNextWeek","beginningOfWeek","endOfWeek","daysAgo","daysUntil","daysSince","daysFromNow","addDays","beginningOfDay","endOfDay","hoursAgo","hoursUntil","hoursSince","hoursFromNow","addHours","minutesAgo","minutesUntil","minutesSince","minutesFromNow","addMinutes","secondsAgo","secondsUntil","secondsSince","secondsFromNow","addSeconds","millisecondsAgo","millisecondsUntil","millisecondsSince","millisecondsFromNow","addMilliseconds","short","long","full","isToday","isYesterday","isTomorrow","isWeekday","isWeekend","isFuture","isPast","isSunday","isMonday","isTuesday","isWednesday","isThursday","isFriday","isSaturday","isJanuary","isFebruary","isMarch","isApril","isMay","isJune","isJuly","isAugust","isSeptember","isOctober","isNovember","isDecember"],"Function":["SugarMethods","extend","sugarRestore","sugarRevert"],"Function.prototype":["lazy","delay","throttle","debounce","cancel","after","once","fill"],"RegExp":["SugarMethods","extend","sugarRestore","sugarRevert"],"RegExp.prototype":["getFlags","setFlags","addFlag","removeFlag"],"Object":["SugarMethods","extend","sugarRestore","sugarRevert","map","reduce","each","size","any","all","none","count","find","findAll","isEmpty","sum","average","min","max","least","most","watch","isObject","isNaN","equal","extended","merge","clone","fromQueryString","toQueryString","tap","has","select","reject","isArray","isBoolean","isDate","isFunction","isNumber","isString","isRegExp"],"Boolean":["SugarMethods","extend","sugarRestore","sugarRevert"]};

  // Lodash 4 under the names and argument forms of lodash 3 as well.
  function adaptLodash(_) {
    var aliases = {
      pluck: "map", where: "filter", findWhere: "find", contains: "includes", include: "includes", any: "some",
      all: "every", collect: "map", detect: "find", select: "filter", foldl: "reduce", inject: "reduce",
      foldr: "reduceRight", methods: "functions", indexBy: "keyBy", sortByOrder: "orderBy", sortByAll: "sortBy",
      padLeft: "padStart", padRight: "padEnd", trimLeft: "trimStart", trimRight: "trimEnd", callback: "iteratee",
      backflow: "flowRight", compose: "flowRight",
    };
    Object.keys(aliases).forEach(function (old) {
      if (!(old in _)) _[old] = _[aliases[old]];
    });
    var v4 = { max: _.max, min: _.min, sum: _.sum, uniq: _.uniq, flatten: _.flatten, clone: _.clone, pick: _.pick, omit: _.omit, rest: _.rest, zipObject: _.zipObject };
    function looksLikeIteratee(collection, iteratee, third) {
      if (third === null || (typeof third !== "object" && typeof third !== "function")) return false;
      if (typeof iteratee !== "number" && typeof iteratee !== "string") return false;
      if (!(iteratee in Object(third))) return false;
      var v = third[iteratee];
      return v === collection || (v !== v && collection !== collection);
    }
    function byIteratee(plain, by) {
      return function (collection, iteratee, third) {
        if (looksLikeIteratee(collection, iteratee, third)) iteratee = undefined;
        if (iteratee === undefined || iteratee === null) return plain(collection);
        return by(_.toArray(collection), iteratee);
      };
    }
    _.max = byIteratee(v4.max, _.maxBy);
    _.min = byIteratee(v4.min, _.minBy);
    _.sum = byIteratee(v4.sum, _.sumBy);
    _.uniq = function (collection, iteratee, third) {
      if (typeof iteratee === "boolean") {
        iteratee = third;
        third = undefined;
      }
      if (looksLikeIteratee(collection, iteratee, third)) iteratee = undefined;
      if (iteratee === undefined || iteratee === null) return v4.uniq(collection);
      return _.uniqBy(_.toArray(collection), iteratee);
    };
    _.trunc = function (text, options) {
      return _.truncate(text, typeof options === "number" ? { length: options } : options);
    };
    _.object = function (keys, values) {
      return values === undefined ? _.fromPairs(keys) : v4.zipObject(keys, values);
    };
    _.zipObject = function (keys, values) {
      if (values === undefined && Array.isArray(keys) && Array.isArray(keys[0])) return _.fromPairs(keys);
      return v4.zipObject.apply(_, arguments);
    };
    _.flatten = function (array, deep) {
      return deep === true ? _.flattenDeep(array) : v4.flatten(array);
    };
    _.clone = function (value, deep) {
      return deep === true ? _.cloneDeep(value) : v4.clone(value);
    };
    _.pick = function (object, predicate) {
      return typeof predicate === "function" ? _.pickBy(object, predicate) : v4.pick.apply(_, arguments);
    };
    _.omit = function (object, predicate) {
      return typeof predicate === "function" ? _.omitBy(object, predicate) : v4.omit.apply(_, arguments);
    };
    _.rest = function (first) {
      return typeof first === "function" ? v4.rest.apply(_, arguments) : _.tail(first);
    };
    return _;
  }

  function setup(inputJson, responseBody, host, source) {
    var input = jsonParse(inputJson);
    if (input === null || typeof input !== "object") input = {};
    var body = typeof responseBody === "string" ? responseBody : "";
    var info = input.info || {};
    var event = input.event;
    var hostDynamic = typeof host.dynamic === "function" ? host.dynamic : null;
    var hostLog = typeof host.log === "function" ? host.log : null;

    // ---- scopes and the change record

    var vars = input.variables || {};
    var scopes = {
      overrides: dict(vars.overrides),
      local: dict(vars.local),
      data: dict(vars.data),
      environment: dict(vars.environment),
      collection: dict(vars.collection),
      globals: dict(vars.globals),
    };
    var chain = [scopes.overrides, scopes.local, scopes.data, scopes.environment, scopes.collection, scopes.globals];
    var typed = vars.typed || {};
    for (var typedKey in typed) {
      if (!own(typed, typedKey)) continue;
      var colon = typedKey.indexOf(":");
      if (colon < 0) continue;
      var scopeName = typedKey.slice(0, colon);
      var varName = typedKey.slice(colon + 1);
      if (SCRIPT_SCOPES.indexOf(scopeName) < 0) continue;
      var scope = scopes[scopeName];
      if (own(scope, varName) && scope[varName] === stored(typed[typedKey])) scope[varName] = typed[typedKey];
    }

    var changes = new Map();
    function record(scopeName, key, value, unset) {
      var entry = { scope: scopeName, key: key, value: unset ? null : stored(value) };
      if (!unset && typeof value !== "string" && value !== undefined) {
        try {
          var parsed = jsonParse(entry.value);
          if (nestingWithin(parsed, 0)) entry.json = parsed;
        } catch (e) {
          // travels as text only
        }
      }
      var id = scopeName + "\u0000" + key;
      changes.delete(id);
      changes.set(id, entry);
    }
    function lookup(name) {
      for (var i = 0; i < chain.length; i++) if (own(chain[i], name)) return chain[i][name];
      return undefined;
    }

    function render(template, find) {
      if (typeof template !== "string") return template;
      var text = template;
      for (var pass = 0; pass < 10 && text.indexOf("{{") !== -1; pass++) {
        var replaced = false;
        text = text.replace(/\{\{([^{}\n]+)\}\}/g, function (match, inner) {
          var name = inner.trim();
          var value = find(name);
          if (value === undefined && name.charAt(0) === "$") {
            if (hostDynamic) {
              var d = hostDynamic(name);
              if (d !== undefined && d !== null) value = d;
            }
            if (value === undefined) value = builtinDynamic(name.slice(1));
          }
          if (value === undefined) return match;
          replaced = true;
          return stored(value);
        });
        if (!replaced || text.length > MAX_RENDER) break;
      }
      return text;
    }

    function makeScope(obj, recordAs) {
      var api = {
        get: function (key) {
          key = String(key);
          return own(obj, key) ? obj[key] : undefined;
        },
        has: function (key) {
          return own(obj, String(key));
        },
        set: function (key, value) {
          if (key === undefined || key === null) return;
          key = String(key);
          obj[key] = value;
          if (recordAs) record(recordAs, key, value, false);
        },
        unset: function (key) {
          key = String(key);
          delete obj[key];
          if (recordAs) record(recordAs, key, undefined, true);
        },
        clear: function () {
          Object.keys(obj).forEach(function (k) { api.unset(k); });
        },
        replaceIn: function (template) {
          return render(template, function (n) { return own(obj, n) ? obj[n] : undefined; });
        },
        toObject: function () { return copyOut(obj); },
        toJSON: function () { return copyOut(obj); },
      };
      return api;
    }

    var pmVariables = makeScope(scopes.local, "local");
    pmVariables.get = function (key) { return lookup(String(key)); };
    pmVariables.has = function (key) { return lookup(String(key)) !== undefined; };
    pmVariables.toObject = pmVariables.toJSON = function () {
      var merged = {};
      for (var i = chain.length - 1; i >= 0; i--) {
        var layer = chain[i];
        for (var k in layer) if (own(layer, k)) Object.defineProperty(merged, k, { value: layer[k], writable: true, enumerable: true, configurable: true });
      }
      return merged;
    };
    pmVariables.replaceIn = function (template) { return render(template, lookup); };

    var pmEnvironment = makeScope(scopes.environment, "environment");
    pmEnvironment.name = input.environmentName === null ? undefined : input.environmentName;
    var pmCollection = makeScope(scopes.collection, "collection");
    var pmGlobals = makeScope(scopes.globals, "globals");
    var pmData = makeScope(scopes.data, null);

    // ---- console

    var consoleLines = [];
    var dropped = 0;
    function formatArgs(args) {
      var parts = [];
      var i = 0;
      if (typeof args[0] === "string" && args.length > 1 && args[0].indexOf("%") !== -1) {
        var next = 1;
        parts.push(args[0].replace(/%[sdifjoO%]/g, function (m) {
          if (m === "%%") return "%";
          if (next >= args.length) return m;
          var a = args[next++];
          switch (m) {
            case "%d": return String(Number(a));
            case "%i": return String(parseInt(a, 10));
            case "%f": return String(parseFloat(a));
            case "%s": return display(a);
            default: return String(safeJson(a));
          }
        }));
        i = next;
      }
      for (; i < args.length; i++) parts.push(display(args[i]));
      return parts.join(" ");
    }
    function writeConsole(level, args) {
      if (consoleLines.length >= MAX_CONSOLE) {
        dropped++;
        return;
      }
      var message = clip(formatArgs(args));
      consoleLines.push({ level: level, message: message });
      if (hostLog) hostLog(level, message);
    }
    function consoleMethod(level) {
      return function () { writeConsole(level, Array.prototype.slice.call(arguments)); };
    }
    var scriptConsole = {
      log: consoleMethod("log"),
      info: consoleMethod("info"),
      warn: consoleMethod("warn"),
      error: consoleMethod("error"),
      debug: consoleMethod("debug"),
      dir: consoleMethod("log"),
      trace: consoleMethod("debug"),
      clear: function () {},
    };

    // ---- tests

    var tests = [];
    function failTest(entry, err) {
      entry.pending = null;
      entry.passed = false;
      if (!entry.failed) {
        entry.failed = true;
        entry.error = clip(errorText(err));
      }
    }
    function test(name, fn) {
      var entry = { name: String(name), passed: true, skipped: false, error: null, pending: null };
      if (tests.length < MAX_TESTS) tests.push(entry);
      if (typeof fn !== "function") {
        entry.passed = false;
        entry.skipped = true;
        return;
      }
      try {
        if (fn.length >= 1) {
          entry.pending = "done() was never called";
          var called = false;
          fn.call(G, function done(err) {
            if (called) return;
            called = true;
            entry.pending = null;
            if (err) failTest(entry, err);
          });
        } else {
          var result = fn.call(G);
          if (result !== null && (typeof result === "object" || typeof result === "function") && typeof result.then === "function") {
            entry.pending = "its promise never settled";
            result.then(function () { entry.pending = null; }, function (e) { failTest(entry, e); });
          }
        }
      } catch (e) {
        failTest(entry, e);
      }
    }
    test.skip = function (name) {
      if (tests.length < MAX_TESTS) tests.push({ name: String(name), passed: false, skipped: true, error: null, pending: null });
    };

    // ---- timers

    var timers = [];
    var timerSeq = 0;
    function addTimer(fn, ms, args, repeat) {
      if (typeof fn !== "function") throw new TypeError("setTimeout and setInterval need a function");
      var delay = Number(ms);
      if (!(delay > 0)) delay = 0;
      var id = ++timerSeq;
      timers.push({ id: id, due: host.now() + delay, fn: fn, args: args, period: repeat ? Math.max(delay, 1) : 0 });
      return id;
    }
    function clearTimer(id) {
      for (var i = 0; i < timers.length; i++) {
        if (timers[i].id === id) {
          timers.splice(i, 1);
          return;
        }
      }
    }
    function tick() {
      if (timers.length === 0) return false;
      var t = timers[0];
      for (var i = 1; i < timers.length; i++) if (timers[i].due < t.due || (timers[i].due === t.due && timers[i].id < t.id)) t = timers[i];
      var now = host.now();
      if (t.due > now) {
        host.sleep(t.due - now);
        now = host.now();
        if (t.due > now) return false;
      }
      if (t.period) t.due = Math.max(t.due, now) + t.period;
      else clearTimer(t.id);
      t.fn.apply(undefined, t.args);
      return true;
    }
    var timerFunctions = {
      setTimeout: function (fn, ms) { return addTimer(fn, ms, Array.prototype.slice.call(arguments, 2), false); },
      setInterval: function (fn, ms) { return addTimer(fn, ms, Array.prototype.slice.call(arguments, 2), true); },
      setImmediate: function (fn) { return addTimer(fn, 0, Array.prototype.slice.call(arguments, 1), false); },
      clearTimeout: clearTimer,
      clearInterval: clearTimer,
      clearImmediate: clearTimer,
    };

    // ---- require and the built-in libraries

    var libraryNames = Array.prototype.slice.call(host.names);
    var knownModules = libraryNames.concat(SANDBOX_MODULES).sort();
    var moduleCache = Object.create(null);
    var loading = Object.create(null);
    var loadingCount = 0;
    function requireModule(id) {
      if (typeof id !== "string") throw new TypeError("require: the module name must be a string");
      var name = id.startsWith("node:") ? id.slice(5) : id;
      if (name.endsWith("/") && name.indexOf("/") === name.length - 1) name = name.slice(0, -1);
      if (moduleCache[name]) return moduleCache[name].exports;
      if (name === "timers") {
        return {
          setTimeout: G.setTimeout, clearTimeout: G.clearTimeout, setInterval: G.setInterval,
          clearInterval: G.clearInterval, setImmediate: G.setImmediate, clearImmediate: G.clearImmediate,
        };
      }
      if (name === "atob") return G.atob;
      if (name === "btoa") return G.btoa;
      if (name === "sugar") removeSugarStubs();
      var factory = host.library(name);
      if (typeof factory !== "function") {
        throw new Error("Cannot find module '" + id + "'. Scripts can require only these built-in libraries: " + knownModules.join(", "));
      }
      var module = { id: name, exports: {}, loaded: false };
      moduleCache[name] = module;
      loading[name] = true;
      loadingCount++;
      try {
        factory.call(module.exports, module.exports, requireModule, module, name + ".js", "");
      } catch (e) {
        delete moduleCache[name];
        if (!isError(e) || (typeof InternalError === "function" && e instanceof InternalError)) throw e;
        throw new Error("The built-in library \"" + name + "\" failed to load: " + errorText(e));
      } finally {
        delete loading[name];
        loadingCount--;
      }
      module.loaded = true;
      if (name === "lodash") module.exports = adaptLodash(module.exports);
      return module.exports;
    }
    // SugarJS stubs: each SugarJS name that the script mentions as a property, and that its
    // built-in lacks, loads SugarJS when first read.
    var sugarStubs = [];
    function removeSugarStubs() {
      var stubs = sugarStubs;
      sugarStubs = [];
      stubs.forEach(function (stub) {
        var d = Object.getOwnPropertyDescriptor(stub.target, stub.name);
        if (d && d.get === stub.get) delete stub.target[stub.name];
      });
    }
    function installSugarStubs(text) {
      if (typeof text !== "string") return;
      var mentioned = Object.create(null);
      var m;
      var dotted = /\.\s*([A-Za-z_$][\w$]*)/g;
      while ((m = dotted.exec(text)) !== null) mentioned[m[1]] = true;
      var quoted = /\[\s*(['"`])([A-Za-z_$][\w$]*)\1\s*\]/g;
      while ((m = quoted.exec(text)) !== null) mentioned[m[2]] = true;
      var targets = {
        "Array": Array, "Array.prototype": Array.prototype, "String": String, "String.prototype": String.prototype,
        "Number": Number, "Number.prototype": Number.prototype, "Date": Date, "Date.prototype": Date.prototype,
        "Function": Function, "Function.prototype": Function.prototype, "RegExp": RegExp, "RegExp.prototype": RegExp.prototype,
        "Object": Object, "Boolean": Boolean,
      };
      Object.keys(SUGAR_NAMES).forEach(function (targetName) {
        var target = targets[targetName];
        SUGAR_NAMES[targetName].forEach(function (name) {
          if (!mentioned[name] || hasOwn.call(target, name)) return;
          var stub = { target: target, name: name };
          stub.get = function () {
            removeSugarStubs();
            requireModule("sugar");
            return target[name];
          };
          Object.defineProperty(target, name, {
            configurable: true,
            enumerable: false,
            get: stub.get,
            set: function (v) {
              var data = { value: v, writable: true, enumerable: true, configurable: true };
              // An assignment through an array, a date or a function gives that object its own
              // property, as it would without the stub; only the built-in itself takes the stub's place.
              if (this === target) Object.defineProperty(target, name, data);
              else if (this !== null && (typeof this === "object" || typeof this === "function")) Reflect.defineProperty(this, name, data);
            },
          });
          sugarStubs.push(stub);
        });
      });
    }

    function pmRequire(spec) {
      var s = String(spec);
      var npm = /^npm:((?:@[^/@]+\/)?[^/@]+)(?:@[^/]*)?(\/.*)?$/.exec(s);
      if (npm) return requireModule(npm[1] + (npm[2] || ""));
      if (/^@[^/]+\/[^/]+$/.test(s)) {
        throw new Error("pm.require: '" + s + "' is from a Postman package library, which Tavrel can't reach. Copy its code into the script.");
      }
      return requireModule(s);
    }
    function lazyGlobal(globalName, library, pick) {
      Object.defineProperty(G, globalName, {
        configurable: true,
        enumerable: false,
        get: function () {
          if (loading[library] || (globalName === "Buffer" && loadingCount > 0)) return undefined;
          var value = pick(requireModule(library));
          Object.defineProperty(G, globalName, { value: value, writable: true, configurable: true, enumerable: false });
          return value;
        },
        set: function (v) {
          Object.defineProperty(G, globalName, { value: v, writable: true, configurable: true, enumerable: false });
        },
      });
    }

    var BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    function btoa(input) {
      var s = String(input);
      var out = "";
      for (var i = 0; i < s.length; i += 3) {
        var c0 = s.charCodeAt(i), c1 = s.charCodeAt(i + 1), c2 = s.charCodeAt(i + 2);
        if (c0 > 255 || c1 > 255 || c2 > 255) throw new Error("btoa: the string has characters outside of Latin1");
        var n = (c0 << 16) | ((c1 || 0) << 8) | (c2 || 0);
        out += BASE64.charAt(n >> 18) + BASE64.charAt((n >> 12) & 63);
        out += i + 1 < s.length ? BASE64.charAt((n >> 6) & 63) : "=";
        out += i + 2 < s.length ? BASE64.charAt(n & 63) : "=";
      }
      return out;
    }
    function atob(input) {
      var s = String(input).replace(/[\t\n\f\r ]/g, "");
      if (s.length % 4 === 0) s = s.replace(/==?$/, "");
      if (s.length % 4 === 1 || /[^A-Za-z0-9+/]/.test(s)) throw new Error("atob: the string is not valid base64");
      var out = "";
      var bits = 0, acc = 0;
      for (var i = 0; i < s.length; i++) {
        acc = (acc << 6) | BASE64.indexOf(s.charAt(i));
        bits += 6;
        if (bits >= 8) {
          bits -= 8;
          out += String.fromCharCode((acc >> bits) & 255);
        }
      }
      return out;
    }
    function getRandomValues(array) {
      if (!ArrayBuffer.isView(array) || array instanceof DataView || array instanceof Float32Array || array instanceof Float64Array) {
        throw new TypeError("crypto.getRandomValues: the argument must be an integer typed array");
      }
      var bytes = host.random(array.byteLength);
      new Uint8Array(array.buffer, array.byteOffset, array.byteLength).set(bytes);
      return array;
    }
    var scriptCrypto = {
      getRandomValues: getRandomValues,
      randomUUID: function () {
        var b = getRandomValues(new Uint8Array(16));
        return uuid4(function (i) { return b[i]; });
      },
    };
    function xml2Json(xml) {
      var parsed, failure;
      requireModule("xml2js").parseString(String(xml), { explicitArray: false, async: false, trim: true, mergeAttrs: false }, function (err, result) {
        failure = err;
        parsed = result;
      });
      if (failure) throw new Error("xml2Json: the text is not valid XML (" + String(failure.message || failure).split("\n")[0] + ")");
      return parsed;
    }

    // ---- property lists

    function copyItem(item) {
      var c = {};
      for (var k in item) if (own(item, k)) c[k] = item[k];
      return c;
    }
    function parseHeader(item, value) {
      if (typeof item === "string") {
        if (arguments.length > 1) return { key: item, value: stored(value) };
        var c = item.indexOf(":");
        if (c < 0) return { key: item.trim(), value: "" };
        return { key: item.slice(0, c).trim(), value: item.slice(c + 1).trim() };
      }
      if (item !== null && typeof item === "object") {
        return { key: String(item.key === undefined ? item.name : item.key), value: stored(item.value) };
      }
      throw new TypeError("A header is {key, value} or \"Name: value\"");
    }
    function parseQuery(item, value) {
      if (typeof item === "string") {
        if (arguments.length > 1) return { key: item, value: value === null ? null : stored(value) };
        var e = item.indexOf("=");
        if (e < 0) return { key: item, value: null };
        return { key: item.slice(0, e), value: item.slice(e + 1) };
      }
      if (item !== null && typeof item === "object") {
        return { key: String(item.key), value: item.value === null || item.value === undefined ? null : stored(item.value) };
      }
      throw new TypeError("A query parameter is {key, value} or \"key=value\"");
    }
    function parseField(item, value) {
      if (typeof item === "string") {
        if (arguments.length > 1) return { key: item, value: stored(value), type: "text" };
        var e = item.indexOf("=");
        if (e < 0) return { key: item, value: "", type: "text" };
        return { key: item.slice(0, e), value: item.slice(e + 1), type: "text" };
      }
      if (item !== null && typeof item === "object") {
        if (item.type === "file") {
          return { key: String(item.key), value: "", type: "file", src: stored(Array.isArray(item.src) ? item.src[0] : item.src) };
        }
        return { key: String(item.key), value: stored(item.value), type: "text" };
      }
      throw new TypeError("A form field is {key, value} or \"key=value\"");
    }
    // A list over items that `read` gives and `write` stores back.
    function propertyList(read, write, parse, caseless) {
      function norm(k) { return caseless ? String(k).toLowerCase() : String(k); }
      function copies() { return read().map(copyItem); }
      function parsed(args) { return parse.apply(null, args); }
      var list = {
        get: function (key) {
          var items = read(), n = norm(key);
          for (var i = 0; i < items.length; i++) if (norm(items[i].key) === n) return items[i].value;
          return undefined;
        },
        one: function (key) {
          var items = read(), n = norm(key);
          for (var i = 0; i < items.length; i++) if (norm(items[i].key) === n) return copyItem(items[i]);
          return undefined;
        },
        has: function (key, value) {
          var items = read(), n = norm(key), anyValue = arguments.length < 2;
          for (var i = 0; i < items.length; i++) {
            if (norm(items[i].key) !== n) continue;
            if (anyValue || items[i].value === String(value)) return true;
          }
          return false;
        },
        all: function () { return copies(); },
        toJSON: function () { return copies(); },
        toObject: function () {
          var o = {};
          read().forEach(function (it) { o[it.key] = it.value; });
          return o;
        },
        each: function (fn, thisArg) { copies().forEach(fn, thisArg); },
        map: function (fn, thisArg) { return copies().map(fn, thisArg); },
        filter: function (fn, thisArg) { return copies().filter(fn, thisArg); },
        find: function (fn, thisArg) { return copies().find(fn, thisArg); },
        count: function () { return read().length; },
        add: function () {
          var it = parsed(arguments);
          var items = read();
          items.push(it);
          write(items);
        },
        upsert: function () {
          var it = parsed(arguments);
          var items = read(), n = norm(it.key);
          for (var i = 0; i < items.length; i++) {
            if (norm(items[i].key) === n) {
              items[i].value = it.value;
              write(items);
              return;
            }
          }
          items.push(it);
          write(items);
        },
        remove: function (what) {
          var items = read();
          var match = typeof what === "function" ? function (it) { return what(copyItem(it)); } : function (it) { return norm(it.key) === norm(what); };
          for (var i = items.length - 1; i >= 0; i--) if (match(items[i])) items.splice(i, 1);
          write(items);
        },
        clear: function () {
          var items = read();
          items.length = 0;
          write(items);
        },
      };
      list.append = list.add;
      return list;
    }
    function headerList(read) {
      var list = propertyList(read, function () {}, parseHeader, true);
      list.toString = function () {
        return read().map(function (h) { return h.key + ": " + h.value; }).join("\n");
      };
      return list;
    }

    // ---- the request

    var req = input.request || {};
    req.url = typeof req.url === "string" ? req.url : "";
    req.method = typeof req.method === "string" ? req.method : "GET";
    req.headers = Array.isArray(req.headers) ? req.headers : [];
    req.body = typeof req.body === "string" ? req.body : "";
    req.mode = typeof req.mode === "string" && req.mode ? req.mode : req.body ? "raw" : "";
    req.form = Array.isArray(req.form) ? req.form : [];
    req.pathVariables = Array.isArray(req.pathVariables) ? req.pathVariables : [];
    req.description = typeof req.description === "string" ? req.description : "";

    function splitUrl(text) {
      var m = /^([^?#]*)(?:\?([^#]*))?(?:#([\s\S]*))?$/.exec(text) || [text, text, undefined, undefined];
      var b = /^(?:([A-Za-z][A-Za-z0-9+.-]*):\/\/)?(?:([^@/]*)@)?(\[[^\]]*\]|[^/:]*)(?::([^/]*))?([\s\S]*)$/.exec(m[1]) || [];
      return { base: m[1], query: m[2], fragment: m[3], scheme: b[1], host: b[3] || "", port: b[4], path: b[5] || "" };
    }
    var requestObjects = new WeakSet();
    var responseObjects = new WeakSet();
    var assertions = null;  // the assertion words, once a script uses them

    var queryList = propertyList(
      function () {
        var q = splitUrl(req.url).query;
        if (!q) return [];
        return q.split("&").map(function (piece) { return parseQuery(piece); });
      },
      function (items) {
        var parts = splitUrl(req.url);
        var text = parts.base;
        if (items.length) {
          text += "?" + items.map(function (p) { return p.value === null ? p.key : p.key + "=" + p.value; }).join("&");
        }
        if (parts.fragment !== undefined) text += "#" + parts.fragment;
        req.url = text;
      },
      parseQuery,
      false
    );
    queryList.toString = function () { return splitUrl(req.url).query || ""; };
    var pathVariableList = propertyList(function () { return req.pathVariables; }, function () {}, parseHeader, false);

    function getPath(unresolved) {
      var path = splitUrl(req.url).path || "/";
      if (unresolved) return path;
      return path.replace(/\/:([A-Za-z0-9_.-]+)(?=\/|$)/g, function (m, name) {
        for (var i = 0; i < req.pathVariables.length; i++) {
          if (req.pathVariables[i].key === name) return "/" + stored(req.pathVariables[i].value);
        }
        return m;
      });
    }
    var urlObject = {
      toString: function () { return req.url; },
      toJSON: function () { return req.url; },
      update: function (text) { req.url = stored(text); },
      getHost: function () { return splitUrl(req.url).host; },
      getPath: getPath,
      getQueryString: function () { return splitUrl(req.url).query || ""; },
      getPathWithQuery: function (unresolved) {
        var q = splitUrl(req.url).query || "";
        return getPath(unresolved) + (q ? "?" + q : "");
      },
      getRemote: function () {
        var p = splitUrl(req.url);
        return p.host + (p.port !== undefined && p.port !== "" ? ":" + p.port : "");
      },
      get protocol() { return splitUrl(req.url).scheme; },
      get port() { return splitUrl(req.url).port; },
      get hash() { return splitUrl(req.url).fragment; },
      get host() { return splitUrl(req.url).host.split("."); },
      get path() { return splitUrl(req.url).path.split("/").filter(function (s) { return s !== ""; }); },
      query: queryList,
      variables: pathVariableList,
    };

    var formList = propertyList(function () { return req.form; }, function () {}, parseField, false);
    var bodyObject = {
      update: function (value) {
        if (value !== null && typeof value === "object") {
          var mode = value.mode || (own(value, "raw") || value.raw !== undefined ? "raw" : req.mode || "raw");
          if (BODY_MODES.indexOf(mode) < 0) throw new TypeError("pm.request.body.update: unknown mode '" + mode + "'");
          req.mode = mode;
          if (mode === "raw") {
            req.body = stored(value.raw);
            req.form.length = 0;
          } else if (mode === "urlencoded" || mode === "formdata") {
            var entries = value[mode];
            // Only a property list is read through `all`: arrays have one too once SugarJS is loaded.
            if (entries && !Array.isArray(entries) && typeof entries.all === "function") entries = entries.all();
            if (!Array.isArray(entries)) entries = [];
            req.form.length = 0;
            entries.forEach(function (e) {
              if (e === null || e === undefined || e.disabled) return;
              req.form.push(parseField(e));
            });
            req.body = "";
          }
          return;
        }
        req.mode = "raw";
        req.body = stored(value);
        req.form.length = 0;
      },
      isEmpty: function () {
        if (req.mode === "urlencoded" || req.mode === "formdata") return req.form.length === 0;
        return req.body === "";
      },
      toString: function () {
        if (req.mode === "urlencoded") return req.form.map(function (f) { return formEncode(f.key) + "=" + formEncode(f.value); }).join("&");
        if (req.mode === "raw" || req.mode === "") return req.body;
        return "";
      },
      toJSON: function () {
        var mode = req.mode || "raw";
        var out = { mode: mode };
        if (mode === "urlencoded" || mode === "formdata") out[mode] = req.form.map(copyItem);
        else out.raw = req.body;
        return out;
      },
      get mode() { return req.mode || undefined; },
      get raw() { return req.mode === "raw" || req.mode === "" ? req.body : undefined; },
      set raw(v) {
        req.mode = "raw";
        req.body = stored(v);
      },
      get urlencoded() { return req.mode === "urlencoded" ? formList : undefined; },
      get formdata() { return req.mode === "formdata" ? formList : undefined; },
    };
    var requestHeaders = headerList(function () { return req.headers; });
    var pmRequest = {
      get url() { return urlObject; },
      set url(v) { req.url = stored(v !== null && typeof v === "object" ? String(v) : v); },
      get method() { return req.method; },
      set method(v) { req.method = String(v).toUpperCase(); },
      headers: requestHeaders,
      body: bodyObject,
      addHeader: function () { return requestHeaders.add.apply(null, arguments); },
      removeHeader: function (what) { return requestHeaders.remove(what); },
      upsertHeader: function () { return requestHeaders.upsert.apply(null, arguments); },
      getHeaders: function () { return requestHeaders.toObject(); },
      toJSON: function () { return { url: req.url, method: req.method, header: requestHeaders.all(), body: bodyObject.toJSON() }; },
      get description() { return req.description || undefined; },
      get to() { return loadAssertions().requestTo(pmRequest); },
    };
    requestObjects.add(pmRequest);

    // ---- responses and cookies

    function cookieItem(c) {
      return {
        name: c.name, key: c.name, value: c.value,
        domain: c.domain === undefined || c.domain === null ? "" : c.domain,
        path: c.path === undefined || c.path === null || c.path === "" ? "/" : c.path,
        expires: c.expires === undefined ? null : c.expires,
        secure: !!c.secure, httpOnly: !!c.httpOnly,
      };
    }
    function cookieList(records) {
      var items = (Array.isArray(records) ? records : []).map(cookieItem);
      function first(name) {
        name = String(name);
        for (var i = 0; i < items.length; i++) if (items[i].name === name) return items[i];
        return undefined;
      }
      return {
        get: function (name) { var c = first(name); return c ? c.value : undefined; },
        has: function (name, value) { var c = first(name); return !!c && (arguments.length < 2 || c.value === String(value)); },
        one: function (name) { return first(name); },
        all: function () { return items.slice(); },
        count: function () { return items.length; },
        each: function (fn, thisArg) { items.forEach(fn, thisArg); },
        filter: function (fn, thisArg) { return items.filter(fn, thisArg); },
        map: function (fn, thisArg) { return items.map(fn, thisArg); },
        toObject: function () { var o = {}; items.forEach(function (c) { o[c.name] = c.value; }); return o; },
        toString: function () { return items.map(function (c) { return c.name + "=" + c.value; }).join("; "); },
      };
    }

    function header(list, name) {
      var n = String(name).toLowerCase();
      for (var i = 0; i < list.length; i++) if (String(list[i].key).toLowerCase() === n) return String(list[i].value);
      return undefined;
    }
    function contentInfo(headers) {
      var type = header(headers, "content-type") || "";
      var mime = type.split(";")[0].trim().toLowerCase();
      var slash = mime.indexOf("/");
      var subtype = slash < 0 ? "" : mime.slice(slash + 1);
      var plus = subtype.split("+");
      var extension = plus[plus.length - 1];
      var charset = /;\s*charset\s*=\s*([^;]*)/i.exec(type);
      var fileExtension = extension === "plain" ? "txt" : extension;
      var info = {
        mimeType: (slash < 0 ? mime : mime.slice(0, slash)) || "text",
        mimeFormat: subtype.indexOf("json") >= 0 ? "json" : subtype.indexOf("xml") >= 0 ? "xml" : subtype.indexOf("html") >= 0 ? "html" : subtype,
        charset: charset ? charset[1].trim() : "utf8",
        fileExtension: fileExtension,
      };
      var disposition = header(headers, "content-disposition") || "";
      var fileName;
      var star = /filename\*\s*=\s*([^;]*)/i.exec(disposition);
      var plain = /filename\s*=\s*([^;]*)/i.exec(disposition);
      var raw = star ? star[1] : plain ? plain[1] : undefined;
      if (raw !== undefined) {
        raw = raw.trim().replace(/^UTF-8''/i, "").replace(/^"(.*)"$/, "$1");
        if (star) {
          try {
            raw = decodeURIComponent(raw);
          } catch (e) {
            // kept as written
          }
        }
        fileName = raw;
      } else {
        fileName = "response." + (fileExtension || "txt");
      }
      info.fileName = fileName;
      return info;
    }
    function makeResponse(rec, text) {
      var headers = Array.isArray(rec.headers) ? rec.headers : [];
      var headerCopy = headers.slice();
      var cookies = cookieList(rec.cookies);
      var response = {
        code: rec.code,
        status: rec.status,
        responseTime: rec.responseTime,
        responseSize: rec.responseSize,
        headers: headerList(function () { return headerCopy; }),
        text: function () { return text; },
        json: function () {
          try {
            return jsonParse(text);
          } catch (e) {
            if (e instanceof SyntaxError) throw new SyntaxError("pm.response.json(): the response body is not valid JSON (" + e.message + ")");
            throw e;
          }
        },
        reason: function () { return rec.status; },
        details: function () { return { code: rec.code, name: rec.status, detail: rec.status }; },
        size: function () {
          var h = 0;
          headers.forEach(function (x) { h += String(x.key).length + String(x.value).length + 4; });
          return { body: rec.responseSize, header: h, total: rec.responseSize + h };
        },
        contentInfo: function () { return contentInfo(headers); },
        toJSON: function () { return { code: rec.code, status: rec.status, header: headerCopy.map(copyItem), body: text }; },
        get stream() { return requireModule("buffer").Buffer.from(text, "utf8"); },
        cookies: cookies,
        get to() { return loadAssertions().responseTo(response); },
      };
      if (Array.isArray(rec.events)) {
        response.events = rec.events.map(function (e) { return { event: e.event, data: e.data, id: e.id === undefined ? null : e.id }; });
      }
      responseObjects.add(response);
      return response;
    }

    function hostReply(text) {
      try {
        var r = jsonParse(text);
        if (r !== null && typeof r === "object") return r;
      } catch (e) {
        // below
      }
      return { ok: false, error: "The script host gave an unreadable answer" };
    }
    function deliver(reply, value, callback) {
      var error = reply.ok ? null : new Error(reply.error);
      var result = reply.ok ? value() : undefined;
      if (typeof callback === "function") {
        Promise.resolve().then(function () { callback(error, result); });
        return undefined;
      }
      return error ? Promise.reject(error) : Promise.resolve(result);
    }
    function jar() {
      return {
        get: function (url, name, callback) {
          var reply = hostReply(host.cookies(String(url)));
          return deliver(reply, function () {
            var n = String(name);
            var list = reply.cookies || [];
            for (var i = 0; i < list.length; i++) if (list[i].name === n) return list[i].value;
            return undefined;
          }, callback);
        },
        getAll: function (url, options, callback) {
          if (typeof options === "function") callback = options;
          var reply = hostReply(host.cookies(String(url)));
          return deliver(reply, function () { return (reply.cookies || []).map(cookieItem); }, callback);
        },
        set: function (url, name, value, callback) {
          if (name !== null && typeof name === "object") {
            callback = value;
            value = name.value;
            name = name.name !== undefined ? name.name : name.key;
          } else if (typeof value === "function") {
            callback = value;
            value = "";
          }
          var text = value === null || value === undefined ? "" : String(value);
          var reply = hostReply(host.cookie("set", String(url), String(name), text));
          return deliver(reply, function () { return undefined; }, callback);
        },
        unset: function (url, name, callback) {
          var reply = hostReply(host.cookie("unset", String(url), String(name)));
          return deliver(reply, function () { return undefined; }, callback);
        },
        clear: function (url, callback) {
          var reply = hostReply(host.cookie("clear", String(url)));
          return deliver(reply, function () { return undefined; }, callback);
        },
      };
    }
    var pmCookies = cookieList(input.cookies);
    pmCookies.jar = jar;

    // ---- pm.sendRequest

    function multipartName(key) {
      return String(key).replace(/"/g, "%22").replace(/\r/g, "%0D").replace(/\n/g, "%0A");
    }
    function outgoing(request) {
      if (typeof request === "string") return { method: "GET", url: request, headers: [], body: "" };
      if (request === null || typeof request !== "object") throw new TypeError("pm.sendRequest: give a URL or a request object");
      var url = request.url;
      if (url !== null && typeof url === "object") url = url.raw !== undefined ? url.raw : String(url);
      var headers = [];
      var given = request.header !== undefined ? request.header : request.headers;
      if (typeof given === "string") {
        given.split(/\r?\n/).forEach(function (line) {
          var c = line.indexOf(":", 1);
          if (c > 0) headers.push({ key: line.slice(0, c).trim(), value: line.slice(c + 1).trim() });
        });
      } else if (Array.isArray(given)) {
        given.forEach(function (h) {
          if (h === null || h === undefined || h.disabled || !h.key) return;
          headers.push({ key: String(h.key), value: h.value === null || h.value === undefined ? "" : String(h.value) });
        });
      } else if (given !== null && typeof given === "object") {
        var o = typeof given.toObject === "function" ? given.toObject() : given;
        Object.keys(o).forEach(function (k) { headers.push({ key: k, value: o[k] === null || o[k] === undefined ? "" : String(o[k]) }); });
      }
      var body = "";
      var contentType;
      var b = request.body;
      if (typeof b === "string") {
        body = b;
      } else if (b !== null && typeof b === "object") {
        var entries = function (list) {
          if (list && !Array.isArray(list) && typeof list.all === "function") list = list.all();
          return (Array.isArray(list) ? list : []).filter(function (e) { return e !== null && e !== undefined && !e.disabled && e.key; });
        };
        var textOf = function (v) { return v === null || v === undefined ? "" : String(v); };
        switch (b.mode) {
          case "raw":
            body = typeof b.raw === "string" ? b.raw : b.raw !== undefined ? jsonStringify(b.raw) : "";
            if (b.options && b.options.raw && b.options.raw.language === "json") contentType = "application/json";
            break;
          case "urlencoded":
            body = entries(b.urlencoded).map(function (e) { return formEncode(String(e.key)) + "=" + formEncode(textOf(e.value)); }).join("&");
            contentType = "application/x-www-form-urlencoded";
            break;
          case "formdata": {
            var boundary = "----tavrel" + Math.random().toString(16).slice(2);
            var parts = "";
            entries(b.formdata).forEach(function (e) {
              if (e.type === "file" || e.src !== undefined) throw new Error("pm.sendRequest: form-data files are not supported; send text fields");
              parts += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + multipartName(e.key) + "\"\r\n\r\n" + textOf(e.value) + "\r\n";
            });
            body = parts + "--" + boundary + "--\r\n";
            contentType = "multipart/form-data; boundary=" + boundary;
            break;
          }
          case "graphql": {
            var g = b.graphql || {};
            var payload = { query: g.query || "" };
            var variables = g.variables;
            if (typeof variables === "string") {
              if (variables.trim() !== "") payload.variables = jsonParse(variables);
            } else if (variables !== undefined) {
              payload.variables = variables;
            }
            body = jsonStringify(payload);
            contentType = "application/json";
            break;
          }
          case "file":
            throw new Error("pm.sendRequest: file bodies are not supported");
          default:
            body = "";
        }
      }
      if (contentType && header(headers, "content-type") === undefined) headers.push({ key: "Content-Type", value: contentType });
      return {
        method: String(request.method || "GET").toUpperCase(),
        url: stored(url),
        headers: headers,
        body: stored(body),
      };
    }
    function sendRequest(request, callback) {
      var out = outgoing(request);
      var reply = hostReply(host.send(jsonStringify(out)));
      if (consoleLines.length < MAX_CONSOLE) {
        var outcome = reply.ok ? reply.response.code + " " + reply.response.status : reply.error;
        consoleLines.push({ level: "info", message: clip("pm.sendRequest " + out.method + " " + out.url + " → " + outcome) });
      }
      return deliver(reply, function () { return makeResponse(reply.response, reply.response.body); }, callback);
    }

    // ---- next request, skip, visualizer

    var nextRequest = null;
    var skip = false;
    var visualization = null;
    function setNextRequest(name) {
      nextRequest = { name: name === null || name === undefined ? null : String(name) };
    }
    var location = Array.isArray(info.location) ? info.location.slice() : [];
    Object.defineProperty(location, "current", {
      value: info.current || info.requestName || "",
      enumerable: false,
    });

    // ---- message scripts

    var sends = [];
    var message = input.message;
    function queue(record) {
      if (sends.length >= MAX_SENDS) throw new Error("pm.connection: at most " + MAX_SENDS + " messages per script run");
      sends.push(record);
    }

    // ---- pm

    var pm = {
      info: {
        eventName: event,
        iteration: typeof info.iteration === "number" ? info.iteration : 0,
        iterationCount: info.iterationCount ? info.iterationCount : 1,
        requestName: info.requestName || "",
        requestId: info.requestId || "",
      },
      variables: pmVariables,
      environment: pmEnvironment,
      collectionVariables: pmCollection,
      globals: pmGlobals,
      iterationData: pmData,
      test: test,
      request: pmRequest,
      sendRequest: sendRequest,
      require: pmRequire,
      execution: {
        location: location,
        setNextRequest: setNextRequest,
        skipRequest: function () {
          if (event === "prerequest") skip = true;
        },
      },
      visualizer: {
        set: function (template, data) {
          var html = requireModule("handlebars").compile(String(template))(data === undefined ? {} : data);
          if (html.length > MAX_VISUALIZATION) throw new Error("pm.visualizer: the result is larger than 5 MB");
          visualization = html;
        },
        clear: function () { visualization = null; },
      },
    };
    if (input.response) pm.response = makeResponse(input.response, body);
    if (message) {
      var parsedMessage;
      var messageText = function () {
        if (typeof message.text === "string") return message.text;
        if (typeof message.base64 === "string") return atob(message.base64);
        return "";
      };
      pm.message = {
        direction: message.direction,
        size: message.size,
        timestamp: message.timestamp,
        event: message.event === null ? undefined : message.event,
        text: messageText,
        json: function () {
          if (parsedMessage === undefined) parsedMessage = { value: jsonParse(messageText()) };
          return parsedMessage.value;
        },
        isBinary: typeof message.text !== "string",
      };
      if (typeof message.event === "string") {
        var args;
        try {
          args = jsonParse(messageText());
          if (!Array.isArray(args)) args = [args];
        } catch (e) {
          args = [];
        }
        pm.message.args = args;
      }
      pm.connection = {
        send: function (data) {
          var t = typeof data === "string" ? data : jsonStringify(data === undefined ? null : data);
          // A function or a symbol has no JSON: it goes out as null, like undefined.
          if (t === undefined) t = "null";
          if (typeof message.event === "string") {
            queue({ event: "message", text: jsonStringify([typeof data === "string" ? data : jsonParse(t)]) });
          } else {
            queue({ text: t });
          }
        },
        emit: function (name) {
          if (typeof message.event !== "string") throw new Error("pm.connection.emit is for Socket.IO connections; use pm.connection.send");
          var rest = Array.prototype.slice.call(arguments, 1).map(function (a) { return a === undefined ? null : a; });
          queue({ event: String(name), text: jsonStringify(rest) });
        },
      };
    }
    pm.cookies = pmCookies;
    Object.defineProperty(pm, "vault", {
      get: function () { throw new Error("pm.vault is not supported in Tavrel"); },
      enumerable: false,
    });
    // The assertion words are built on first use: most runs never need them.
    function loadAssertions() {
      if (!assertions) {
        assertions = installAssertions({
          AssertionError: AssertionError,
          requestObjects: requestObjects,
          responseObjects: responseObjects,
          requireModule: requireModule,
          header: header,
        });
      }
      return assertions;
    }
    pm.expect = function expect(value, message) {
      return loadAssertions().expect(value, message);
    };
    pm.expect.fail = function fail() {
      return loadAssertions().expect.fail.apply(null, arguments);
    };

    // ---- globals

    G.pm = pm;
    G.console = scriptConsole;
    G.require = requireModule;
    for (var t in timerFunctions) G[t] = timerFunctions[t];
    installSugarStubs(source);
    lazyGlobal("CryptoJS", "crypto-js", function (m) { return m; });
    lazyGlobal("_", "lodash", function (m) { return m; });
    lazyGlobal("tv4", "tv4", function (m) { return m; });
    lazyGlobal("cheerio", "cheerio", function (m) { return m; });
    lazyGlobal("Buffer", "buffer", function (m) { return m.Buffer; });
    G.crypto = scriptCrypto;
    G.xml2Json = xml2Json;
    if (typeof G.atob !== "function") G.atob = atob;
    if (typeof G.btoa !== "function") G.btoa = btoa;

    // The legacy globals: snapshots and the `postman` object.
    var envSnapshot = copyOut(scopes.environment);
    var globalsSnapshot = copyOut(scopes.globals);
    function legacySet(snapshot, scopeApi) {
      return function (key, value) {
        if ((value || value === false) && typeof value.toString === "function") value = value.toString();
        snapshot[key] = value;
        scopeApi.set(key, value);
      };
    }
    function legacyClear(snapshot, scopeApi) {
      return function (key) {
        if (key) delete snapshot[key];
        scopeApi.unset(key);
      };
    }
    function legacyClearAll(snapshot, scopeApi) {
      return function () {
        Object.keys(snapshot).forEach(function (k) { delete snapshot[k]; });
        scopeApi.clear();
      };
    }
    var postman = {
      setEnvironmentVariable: legacySet(envSnapshot, pmEnvironment),
      getEnvironmentVariable: function (key) { return pmEnvironment.get(key); },
      clearEnvironmentVariable: legacyClear(envSnapshot, pmEnvironment),
      clearEnvironmentVariables: legacyClearAll(envSnapshot, pmEnvironment),
      setGlobalVariable: legacySet(globalsSnapshot, pmGlobals),
      getGlobalVariable: function (key) { return pmGlobals.get(key); },
      clearGlobalVariable: legacyClear(globalsSnapshot, pmGlobals),
      clearGlobalVariables: legacyClearAll(globalsSnapshot, pmGlobals),
      setNextRequest: setNextRequest,
    };
    G.tests = {};
    G.environment = envSnapshot;
    G.globals = globalsSnapshot;
    G.data = copyOut(scopes.data);
    G.iteration = pm.info.iteration;
    G.request = legacyRequest();
    if (pm.response) {
      var response = pm.response;
      postman.getResponseHeader = function (name) { return response.headers.get(name); };
      postman.getResponseCookie = function (name) { return pmCookies.one(String(name)); };
      G.responseBody = body;
      G.responseCode = { code: response.code, name: response.status, detail: response.status };
      var headerObject = {};
      (input.response.headers || []).forEach(function (h) { headerObject[h.key] = h.value; });
      G.responseHeaders = headerObject;
      G.responseTime = response.responseTime;
      G.responseCookies = pmCookies.all();
    }
    G.postman = postman;

    function legacyRequest() {
      function grouped(items, valueOf) {
        var o = {};
        items.forEach(function (it) {
          var v = valueOf(it);
          if (!own(o, it.key)) o[it.key] = v;
          else if (Array.isArray(o[it.key])) o[it.key].push(v);
          else o[it.key] = [o[it.key], v];
        });
        return o;
      }
      var data = {};
      if (req.mode === "raw") data = req.body;
      else if (req.mode === "urlencoded" || req.mode === "formdata") data = grouped(req.form, function (f) { return f.type === "file" ? f.src : f.value; });
      return {
        id: info.requestId || undefined,
        name: info.requestName || undefined,
        description: pmRequest.description,
        headers: grouped(req.headers, function (h) { return h.value; }),
        method: req.method,
        url: req.url,
        data: data,
      };
    }

    // ---- finish

    function finish() {
      tests.forEach(function (t) {
        if (!t.pending) return;
        var reason = t.pending;
        t.pending = null;
        t.passed = false;
        if (!t.failed) {
          t.failed = true;
          t.error = clip("The test did not finish: " + reason);
        }
      });
      var legacy = G.tests;
      if (legacy !== null && typeof legacy === "object") {
        for (var name in legacy) {
          if (!own(legacy, name)) continue;
          if (tests.length >= MAX_TESTS) break;
          var v = legacy[name];
          tests.push({ name: name, passed: !!v, skipped: false, error: v ? null : clip("expected " + display(v) + " to be truthy") });
        }
      }
      var lines = consoleLines.slice();
      if (dropped > 0) lines.push({ level: "warn", message: dropped + " more console messages were not kept (limit " + MAX_CONSOLE + ")." });
      var request = {
        url: stored(req.url),
        method: stored(req.method),
        headers: req.headers.map(function (h) { return { key: String(h.key), value: stored(h.value) }; }),
        body: stored(req.body),
        mode: stored(req.mode),
        form: req.form.map(function (f) {
          var field = { key: stored(f.key), value: stored(f.value), type: f.type === "file" ? "file" : "text" };
          if (field.type === "file") field.src = stored(f.src);
          return field;
        }),
        pathVariables: req.pathVariables.map(function (p) { return { key: stored(p.key), value: stored(p.value) }; }),
        description: stored(req.description),
      };
      var variables = [];
      changes.forEach(function (c) { variables.push(c); });
      return jsonStringify({
        request: request,
        variables: variables,
        tests: tests.map(function (t) { return { name: t.name, passed: t.passed, skipped: t.skipped, error: t.error }; }),
        console: lines,
        nextRequest: nextRequest,
        skipRequest: skip,
        visualization: visualization,
        sends: sends,
      });
    }
    finish.tick = tick;
    return finish;
  }

  // ---- assertions: pm.expect, pm.response.to and pm.request.to

  function installAssertions(tools) {
    var AssertionError = tools.AssertionError;
    var NOT_CHAI = ["then", "catch", "inspect", "toJSON", "nodeType", "asymmetricMatch", "$$typeof"];

    function typeOf(v) {
      if (v === null) return "null";
      if (Array.isArray(v)) return "array";
      var t = typeof v;
      if (t !== "object") return t;
      return objectToString.call(v).slice(8, -1).toLowerCase();
    }
    function isIdentifier(k) {
      return /^[A-Za-z_$][\w$]*$/.test(k);
    }
    function firstKeys(keys) {
      return keys.slice(0, 2).join(", ") + (keys.length > 2 ? ", ..." : "");
    }
    function inspect(v, depth) {
      depth = depth || 0;
      switch (typeOf(v)) {
        case "string": return "'" + (v.length > 200 ? v.slice(0, 200) + "…" : v) + "'";
        case "number": return v === 0 && 1 / v < 0 ? "-0" : String(v);
        case "bigint": return v.toString() + "n";
        case "symbol": return v.toString();
        case "function": return v.name ? "[Function " + v.name + "]" : "[Function]";
        case "regexp": return String(v);
        case "date": return isNaN(v.getTime()) ? "Invalid Date" : v.toISOString();
        case "error": return v.name + ": " + v.message;
        case "map": return "Map(" + v.size + ")";
        case "set": return "Set(" + v.size + ")";
        case "null":
        case "undefined":
        case "boolean":
          return String(v);
        case "array": {
          if (v.length === 0) return "[]";
          if (depth > 2) return "[ Array(" + v.length + ") ]";
          var items = [];
          for (var i = 0; i < v.length && i < 20; i++) items.push(inspect(v[i], depth + 1));
          if (v.length > 20) items.push("… " + (v.length - 20) + " more");
          return "[ " + items.join(", ") + " ]";
        }
      }
      var keys = Object.keys(v);
      if (keys.length === 0) return "{}";
      if (depth > 2) return "{ Object (" + firstKeys(keys) + ") }";
      var members = keys.slice(0, 20).map(function (k) { return (isIdentifier(k) ? k : inspect(k)) + ": " + inspect(v[k], depth + 1); });
      if (keys.length > 20) members.push("…");
      return "{ " + members.join(", ") + " }";
    }
    function show(v) {
      var s = inspect(v);
      if (s.length < 40) return s;
      var t = typeOf(v);
      if (t === "function") return v.name ? "[Function: " + v.name + "]" : "[Function]";
      if (t === "array") return "[ Array(" + v.length + ") ]";
      if (t === "object") return "{ Object (" + firstKeys(Object.keys(v)) + ") }";
      return s;
    }

    function deepEqual(a, b, seen) {
      if (a === b) return true;
      if (a !== a && b !== b) return true;
      if (typeOf(a) !== typeOf(b)) return false;
      if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return false;
      seen = seen || [];
      for (var i = 0; i < seen.length; i++) if (seen[i][0] === a && seen[i][1] === b) return true;
      seen.push([a, b]);
      try {
        switch (typeOf(a)) {
          case "date": {
            var ta = a.getTime(), tb = b.getTime();
            return ta === tb || (ta !== ta && tb !== tb);
          }
          case "regexp": return String(a) === String(b);
          case "error": return a.name === b.name && a.message === b.message;
          case "string":
          case "number":
          case "boolean": {
            var va = a.valueOf(), vb = b.valueOf();
            return va === vb || (va !== va && vb !== vb);
          }
          case "array":
            if (a.length !== b.length) return false;
            for (var j = 0; j < a.length; j++) if (!deepEqual(a[j], b[j], seen)) return false;
            return true;
          case "set": {
            if (a.size !== b.size) return false;
            var bs = Array.from(b);
            return Array.from(a).every(function (x) { return bs.some(function (y) { return deepEqual(x, y, seen); }); });
          }
          case "map": {
            if (a.size !== b.size) return false;
            var ok = true;
            a.forEach(function (value, key) {
              if (ok && (!b.has(key) || !deepEqual(value, b.get(key), seen))) ok = false;
            });
            return ok;
          }
        }
        var ka = [], kb = [];
        for (var k in a) ka.push(k);
        for (var l in b) kb.push(l);
        ka.sort();
        kb.sort();
        if (ka.length !== kb.length) return false;
        for (var m = 0; m < ka.length; m++) if (ka[m] !== kb[m]) return false;
        for (var n = 0; n < ka.length; n++) if (!deepEqual(a[ka[n]], b[ka[n]], seen)) return false;
        return true;
      } finally {
        seen.pop();
      }
    }

    function walkPath(value, path) {
      var pieces = String(path).replace(/\[(\d+)\]/g, ".$1").split(".").filter(function (p) { return p !== ""; });
      var current = value;
      for (var i = 0; i < pieces.length; i++) {
        if (current === null || current === undefined || !(pieces[i] in Object(current))) return { exists: false, value: undefined };
        current = current[pieces[i]];
      }
      return { exists: true, value: current };
    }
    function keyList(keys, conjunction) {
      var shown = keys.map(function (k) { return inspect(k); });
      if (shown.length < 2) return shown.join("");
      return shown.slice(0, -1).join(", ") + ", " + conjunction + " " + shown[shown.length - 1];
    }
    function distance(a, b, cap) {
      if (Math.abs(a.length - b.length) >= cap) return cap;
      var prev = [];
      for (var j = 0; j <= b.length; j++) prev.push(j);
      for (var i = 1; i <= a.length; i++) {
        var cur = [i];
        for (var k = 1; k <= b.length; k++) {
          cur.push(Math.min(prev[k] + 1, cur[k - 1] + 1, prev[k - 1] + (a.charAt(i - 1) === b.charAt(k - 1) ? 0 : 1)));
        }
        prev = cur;
      }
      return Math.min(prev[b.length], cap);
    }
    function sizeOf(o) {
      var t = typeOf(o);
      if (t === "map" || t === "set") return o.size;
      if (o === null || o === undefined) return undefined;
      return o.length;
    }

    var proto = {};
    function Assertion(object, message) {
      Object.defineProperty(this, "__flags", { value: { object: object, message: message }, enumerable: false, configurable: true });
    }
    Assertion.prototype = proto;
    Object.defineProperty(proto, "constructor", { value: Assertion, enumerable: false, configurable: true, writable: true });

    function define(name, descriptor) {
      descriptor.enumerable = false;
      descriptor.configurable = true;
      Object.defineProperty(proto, name, descriptor);
    }
    function method(names, fn) {
      names.forEach(function (name) {
        define(name, {
          writable: true,
          value: function () {
            var r = fn.apply(this, arguments);
            return r === undefined ? this : r;
          },
        });
      });
    }
    function property(names, fn) {
      names.forEach(function (name) {
        define(name, {
          get: function () {
            var r = fn.call(this);
            return r === undefined ? this : r;
          },
        });
      });
    }
    function chainable(names, step, fn) {
      names.forEach(function (name) {
        define(name, {
          get: function () {
            var self = this;
            if (step) step.call(self);
            var callable = function () {
              var r = fn.apply(self, arguments);
              return r === undefined ? self : r;
            };
            delete callable.length;
            delete callable.name;
            Object.setPrototypeOf(callable, self);
            return proxify(callable);
          },
        });
      });
    }
    function flags(a) {
      return a.__flags;
    }
    function takeMessage(a, message) {
      if (message !== undefined) flags(a).message = message;
    }
    function prefixed(a, text) {
      var m = flags(a).message;
      return m ? m + ": " + text : text;
    }

    method(["assert"], function (ok, message, negatedMessage) {
      var f = flags(this);
      if (f.negate ? !ok : ok) return;
      throw new AssertionError(prefixed(this, f.negate ? negatedMessage : message));
    });
    define("_obj", {
      get: function () { return flags(this).object; },
      set: function (v) { flags(this).object = v; },
    });
    ["to", "be", "been", "is", "that", "which", "and", "has", "have", "with", "at", "of", "same", "but", "does", "still", "also"].forEach(function (name) {
      property([name], function () {});
    });
    property(["not"], function () { flags(this).negate = true; });
    property(["deep"], function () { flags(this).deep = true; });
    property(["nested"], function () { flags(this).nested = true; });
    property(["own"], function () { flags(this).own = true; });
    property(["ordered"], function () { flags(this).ordered = true; });
    property(["any"], function () { flags(this).any = true; flags(this).all = false; });
    property(["all"], function () { flags(this).all = true; flags(this).any = false; });
    property(["itself"], function () { flags(this).itself = true; });

    function simple(name, test, message, negated) {
      property([name], function () {
        var o = flags(this).object;
        this.assert(test(o), "expected " + show(o) + " " + message, "expected " + show(o) + " " + negated);
      });
    }
    simple("ok", function (o) { return !!o; }, "to be truthy", "to be falsy");
    simple("true", function (o) { return o === true; }, "to be true", "to be false");
    simple("false", function (o) { return o === false; }, "to be false", "to be true");
    simple("null", function (o) { return o === null; }, "to be null", "not to be null");
    simple("undefined", function (o) { return o === undefined; }, "to be undefined", "not to be undefined");
    simple("NaN", function (o) { return typeof o === "number" && o !== o; }, "to be NaN", "not to be NaN");
    simple("finite", function (o) { return typeof o === "number" && isFinite(o); }, "to be a finite number", "to not be a finite number");
    simple("exist", function (o) { return o !== null && o !== undefined; }, "to exist", "to not exist");
    simple("exists", function (o) { return o !== null && o !== undefined; }, "to exist", "to not exist");
    property(["empty"], function () {
      var o = flags(this).object;
      var t = typeOf(o);
      var size;
      if (t === "string" || t === "array") size = o.length;
      else if (t === "map" || t === "set") size = o.size;
      else if (o !== null && typeof o === "object") size = Object.keys(o).length;
      else throw new AssertionError(".empty was passed non-string primitive " + show(o));
      this.assert(size === 0, "expected " + show(o) + " to be empty", "expected " + show(o) + " not to be empty");
    });

    chainable(["a", "an"], null, function (type, message) {
      takeMessage(this, message);
      var o = flags(this).object;
      var want = String(type).toLowerCase();
      var article = /^[aeiou]/.test(want) ? "an " : "a ";
      this.assert(typeOf(o) === want, "expected " + show(o) + " to be " + article + want, "expected " + show(o) + " not to be " + article + want);
    });
    chainable(["include", "includes", "contain", "contains"], function () { flags(this).contains = true; }, function (value, message) {
      takeMessage(this, message);
      var f = flags(this);
      var o = f.object;
      var same = function (a, b) { return f.deep ? deepEqual(a, b) : a === b; };
      var t = typeOf(o);
      var found = false;
      if (t === "string") {
        found = typeof value === "string" && o.indexOf(value) !== -1;
      } else if (t === "array") {
        found = o.some(function (x) { return same(x, value); });
      } else if (t === "set") {
        found = f.deep ? Array.from(o).some(function (x) { return deepEqual(x, value); }) : o.has(value);
      } else if (t === "map") {
        found = Array.from(o.values()).some(function (x) { return same(x, value); });
      } else if (o !== null && typeof o === "object" && value !== null && typeof value === "object") {
        found = Object.keys(value).every(function (k) {
          if (f.nested) {
            var r = walkPath(o, k);
            return r.exists && same(r.value, value[k]);
          }
          if (f.own ? !hasOwn.call(o, k) : !(k in o)) return false;
          return same(o[k], value[k]);
        });
      }
      var desc = (f.deep ? "deep " : "") + (f.nested ? "nested " : "") + (f.own ? "own " : "") + "include ";
      this.assert(found, "expected " + show(o) + " to " + desc + show(value), "expected " + show(o) + " to not " + desc + show(value));
    });
    chainable(["length", "lengthOf"], function () { flags(this).doLength = true; }, function (n, message) {
      takeMessage(this, message);
      var o = flags(this).object;
      var len = sizeOf(o);
      this.assert(len == n, "expected " + show(o) + " to have a length of " + show(n) + " but got " + show(len), "expected " + show(o) + " to not have a length of " + show(len));
    });
    function eql(value, message) {
      takeMessage(this, message);
      var o = flags(this).object;
      this.assert(deepEqual(o, value), "expected " + show(o) + " to deeply equal " + show(value), "expected " + show(o) + " to not deeply equal " + show(value));
    }
    method(["equal", "equals", "eq"], function (value, message) {
      if (flags(this).deep) return eql.call(this, value, message);
      takeMessage(this, message);
      var o = flags(this).object;
      this.assert(o === value, "expected " + show(o) + " to equal " + show(value), "expected " + show(o) + " to not equal " + show(value));
    });
    method(["eql", "eqls"], eql);
    function comparison(word, negatedWord, lengthWord, test) {
      return function (n, message) {
        takeMessage(this, message);
        var f = flags(this);
        var o = f.object;
        if (f.doLength) {
          var len = sizeOf(o);
          this.assert(test(len, n), "expected " + show(o) + " to have a length " + lengthWord + " " + show(n) + " but got " + show(len), "expected " + show(o) + " to not have a length " + lengthWord + " " + show(n));
          return;
        }
        if (typeof o !== "number" && !(o instanceof Date)) throw new AssertionError(prefixed(this, "expected " + show(o) + " to be a number or a date"));
        this.assert(test(o, n), "expected " + show(o) + " to be " + word + " " + show(n), "expected " + show(o) + " to be " + negatedWord + " " + show(n));
      };
    }
    method(["above", "gt", "greaterThan"], comparison("above", "at most", "above", function (a, b) { return a > b; }));
    method(["least", "gte", "greaterThanOrEqual"], comparison("at least", "below", "at least", function (a, b) { return a >= b; }));
    method(["below", "lt", "lessThan"], comparison("below", "at least", "below", function (a, b) { return a < b; }));
    method(["most", "lte", "lessThanOrEqual"], comparison("at most", "above", "at most", function (a, b) { return a <= b; }));
    method(["within"], function (start, finish, message) {
      takeMessage(this, message);
      var f = flags(this);
      var o = f.object;
      var v = f.doLength ? sizeOf(o) : o;
      var range = show(start) + ".." + show(finish);
      this.assert(v >= start && v <= finish, "expected " + show(o) + " to be within " + range, "expected " + show(o) + " to not be within " + range);
    });
    function propertyCheck(name, value, message) {
      var hasValue = arguments.length > 1;
      if (arguments.length > 2) takeMessage(this, message);
      var f = flags(this);
      var o = f.object;
      var exists = false;
      var actual;
      if (f.nested) {
        var r = walkPath(o, name);
        exists = r.exists;
        actual = r.value;
      } else if (o !== null && o !== undefined) {
        exists = f.own ? hasOwn.call(o, name) : name in Object(o);
        actual = exists ? o[name] : undefined;
      }
      var desc = (f.deep ? "deep " : "") + (f.own ? "own " : "") + (f.nested ? "nested " : "") + "property ";
      if (!f.negate || !hasValue) {
        this.assert(exists, "expected " + show(o) + " to have " + desc + show(name), "expected " + show(o) + " to not have " + desc + show(name));
      }
      if (hasValue) {
        this.assert(exists && (f.deep ? deepEqual(value, actual) : value === actual),
          "expected " + show(o) + " to have " + desc + show(name) + " of " + show(value) + ", but got " + show(actual),
          "expected " + show(o) + " to not have " + desc + show(name) + " of " + show(value));
      }
      f.object = actual;
    }
    method(["property"], propertyCheck);
    method(["ownProperty", "haveOwnProperty"], function () {
      flags(this).own = true;
      return propertyCheck.apply(this, arguments);
    });
    method(["match", "matches"], function (re, message) {
      takeMessage(this, message);
      var o = flags(this).object;
      this.assert(re.exec(o), "expected " + show(o) + " to match " + String(re), "expected " + show(o) + " not to match " + String(re));
    });
    method(["string"], function (text, message) {
      takeMessage(this, message);
      var o = flags(this).object;
      this.assert(typeof o === "string" && o.indexOf(text) !== -1, "expected " + show(o) + " to contain " + show(text), "expected " + show(o) + " to not contain " + show(text));
    });
    method(["oneOf"], function (list, message) {
      takeMessage(this, message);
      var f = flags(this);
      var o = f.object;
      var found = list.some(function (item) {
        if (f.contains) {
          if (typeof o === "string") return typeof item === "string" && o.indexOf(item) !== -1;
          if (Array.isArray(o)) return o.indexOf(item) !== -1;
          return false;
        }
        return f.deep ? deepEqual(item, o) : item === o;
      });
      this.assert(found, "expected " + show(o) + " to be one of " + show(list), "expected " + show(o) + " to not be one of " + show(list));
    });
    method(["keys", "key"], function () {
      var f = flags(this);
      var o = f.object;
      var t = typeOf(o);
      var collection = t === "map" || t === "set";
      var actual = collection ? Array.from(t === "map" ? o.keys() : o.values()) : o === null || o === undefined ? [] : Object.keys(o);
      var args = Array.prototype.slice.call(arguments);
      var wanted;
      if (args.length === 1 && Array.isArray(args[0])) wanted = args[0].slice();
      else if (args.length === 1 && typeOf(args[0]) === "object") wanted = Object.keys(args[0]);
      else wanted = args;
      if (!collection) wanted = wanted.map(String);
      if (wanted.length === 0) throw new Error("keys required");
      var has = function (k) { return actual.some(function (a) { return a === k; }); };
      var isWanted = function (k) { return wanted.some(function (w) { return w === k; }); };
      var ok;
      if (f.any) ok = wanted.some(has);
      else ok = wanted.every(has) && (f.contains || actual.every(isWanted));
      var what = (f.any ? "have any of " : f.contains ? "contain " : "have ") + (wanted.length === 1 ? "key " : "keys ") + keyList(wanted, f.any ? "or" : "and");
      this.assert(ok, "expected " + show(o) + " to " + what, "expected " + show(o) + " to not " + what);
    });
    method(["members"], function (list, message) {
      takeMessage(this, message);
      var f = flags(this);
      var o = f.object;
      var same = function (a, b) { return f.deep ? deepEqual(a, b) : a === b; };
      var ok = Array.isArray(o) && Array.isArray(list);
      if (ok) {
        if (f.contains) {
          ok = list.every(function (w, i) { return f.ordered ? i < o.length && same(o[i], w) : o.some(function (x) { return same(x, w); }); });
        } else if (o.length !== list.length) {
          ok = false;
        } else if (f.ordered) {
          ok = list.every(function (w, i) { return same(o[i], w); });
        } else {
          var left = o.slice();
          ok = list.every(function (w) {
            for (var i = 0; i < left.length; i++) {
              if (same(left[i], w)) {
                left.splice(i, 1);
                return true;
              }
            }
            return false;
          });
        }
      }
      var subject = f.contains ? (f.ordered ? "an ordered superset" : "a superset") : f.ordered ? "ordered members" : "members";
      var phrase = f.contains ? "to be " + subject + " of " : "to have the same " + subject + " as ";
      var negated = f.contains ? "to not be " + subject + " of " : "to not have the same " + subject + " as ";
      this.assert(ok, "expected " + show(o) + " " + phrase + show(list), "expected " + show(o) + " " + negated + show(list));
    });
    method(["instanceOf", "instanceof"], function (ctor, message) {
      takeMessage(this, message);
      var o = flags(this).object;
      var name = ctor && ctor.name ? ctor.name : String(ctor);
      this.assert(o instanceof ctor, "expected " + show(o) + " to be an instance of " + name, "expected " + show(o) + " to not be an instance of " + name);
    });
    method(["closeTo", "approximately"], function (expected, delta, message) {
      takeMessage(this, message);
      var o = flags(this).object;
      this.assert(Math.abs(o - expected) <= delta, "expected " + show(o) + " to be close to " + expected + " +/- " + delta, "expected " + show(o) + " not to be close to " + expected + " +/- " + delta);
    });
    method(["satisfy", "satisfies"], function (matcher, message) {
      takeMessage(this, message);
      var o = flags(this).object;
      this.assert(matcher(o), "expected " + show(o) + " to satisfy " + show(matcher), "expected " + show(o) + " to not satisfy " + show(matcher));
    });
    property(["arguments", "Arguments"], function () {
      var o = flags(this).object;
      this.assert(typeOf(o) === "arguments", "expected " + show(o) + " to be arguments but got " + typeOf(o), "expected " + show(o) + " to not be arguments");
    });
    function objectState(name, test, primitive) {
      property([name], function () {
        var o = flags(this).object;
        var isObject = o !== null && (typeof o === "object" || typeof o === "function");
        this.assert(isObject ? test(o) : primitive, "expected " + show(o) + " to be " + name, "expected " + show(o) + " to not be " + name);
      });
    }
    objectState("extensible", Object.isExtensible, false);
    objectState("sealed", Object.isSealed, true);
    objectState("frozen", Object.isFrozen, true);
    method(["respondTo", "respondsTo"], function (name, message) {
      takeMessage(this, message);
      var f = flags(this);
      var o = f.object;
      var target = typeof o === "function" && !f.itself ? o.prototype : o;
      var ok = target !== null && target !== undefined && typeof target[name] === "function";
      this.assert(ok, "expected " + show(o) + " to respond to " + inspect(name), "expected " + show(o) + " to not respond to " + inspect(name));
    });
    method(["ownPropertyDescriptor", "haveOwnPropertyDescriptor"], function (name, descriptor, message) {
      if (typeof descriptor === "string") {
        message = descriptor;
        descriptor = undefined;
      }
      takeMessage(this, message);
      var f = flags(this);
      var o = f.object;
      var actual = o === null || o === undefined ? undefined : Object.getOwnPropertyDescriptor(Object(o), name);
      if (actual && descriptor) {
        this.assert(deepEqual(descriptor, actual),
          "expected the own property descriptor for " + inspect(name) + " on " + show(o) + " to match " + inspect(descriptor) + ", got " + inspect(actual),
          "expected the own property descriptor for " + inspect(name) + " on " + show(o) + " to not match " + inspect(descriptor));
      } else {
        this.assert(actual, "expected " + show(o) + " to have an own property descriptor for " + inspect(name), "expected " + show(o) + " to not have an own property descriptor for " + inspect(name));
      }
      f.object = actual;
    });
    function changeCheck(kind) {
      return function (subject, prop, message) {
        takeMessage(this, message);
        var f = flags(this);
        var fn = f.object;
        var withProp = prop !== undefined;
        if (typeof fn !== "function" || (withProp ? subject === null || typeof subject !== "object" && typeof subject !== "function" : typeof subject !== "function")) {
          throw new AssertionError("expected a function to run and a function or an object and property to check");
        }
        var read = function () { return withProp ? subject[prop] : subject(); };
        var before = read();
        fn();
        var after = read();
        var what = withProp ? "." + prop : show(subject);
        var ok = kind === "change" ? before !== after : kind === "increase" ? after > before : after < before;
        f.deltaWhat = what;
        f.deltaKind = kind;
        f.deltaChange = kind === "change" ? Math.abs(after - before) : kind === "increase" ? after - before : before - after;
        this.assert(ok, "expected " + what + " to " + kind, "expected " + what + " to not " + kind);
      };
    }
    method(["change", "changes"], changeCheck("change"));
    method(["increase", "increases"], changeCheck("increase"));
    method(["decrease", "decreases"], changeCheck("decrease"));
    method(["by"], function (amount, message) {
      takeMessage(this, message);
      var f = flags(this);
      var text = "expected " + f.deltaWhat + " to " + f.deltaKind + " by " + amount;
      this.assert(f.deltaChange === Math.abs(amount), text, text + " not to happen");
    });
    method(["throw", "throws", "Throw"], function (errorLike, matcher, message) {
      takeMessage(this, message);
      var f = flags(this);
      var fn = f.object;
      if (typeof fn !== "function") throw new AssertionError("expected " + show(fn) + " to be a function");
      if (typeof errorLike === "string" || errorLike instanceof RegExp) {
        matcher = errorLike;
        errorLike = undefined;
      }
      var threw = false;
      var thrown;
      try {
        fn();
      } catch (e) {
        threw = true;
        thrown = e;
      }
      if (errorLike === undefined && matcher === undefined) {
        this.assert(threw, "expected " + show(fn) + " to throw an error", "expected " + show(fn) + " to not throw an error but " + show(thrown) + " was thrown");
      } else {
        var text = thrown !== null && thrown !== undefined && thrown.message !== undefined ? String(thrown.message) : String(thrown);
        var typeOk = errorLike === undefined || thrown === errorLike || (typeof errorLike === "function" && thrown instanceof errorLike);
        var textOk = matcher === undefined || (matcher instanceof RegExp ? matcher.test(text) : text.indexOf(matcher) !== -1);
        var what = (errorLike === undefined ? "an error" : errorLike.name || show(errorLike)) + (matcher !== undefined ? " including " + show(matcher) : "");
        this.assert(threw && typeOk && textOk, "expected " + show(fn) + " to throw " + what + (threw ? " but " + show(thrown) + " was thrown" : ""), "expected " + show(fn) + " to not throw " + what);
      }
      f.object = thrown;
    });

    // ---- response and request words

    function isResponse(v) {
      return v !== null && typeof v === "object" && tools.responseObjects.has(v);
    }
    function isRequest(v) {
      return v !== null && typeof v === "object" && tools.requestObjects.has(v);
    }
    function response(a) {
      var o = flags(a).object;
      if (!isResponse(o)) throw new AssertionError(prefixed(a, "expecting a postman response object but got " + show(o)));
      return o;
    }
    function membership(name, test, what) {
      property([name], function () {
        var o = flags(this).object;
        this.assert(test(o), "expecting a postman " + what + " object but got " + show(o), "not expecting a postman " + what + " object");
      });
    }
    membership("postmanResponse", isResponse, "response");
    membership("postmanRequest", isRequest, "request");
    membership("postmanRequestOrResponse", function (v) { return isResponse(v) || isRequest(v); }, "request or response");
    function codeWord(name, want) {
      property([name], function () {
        var r = response(this);
        this.assert(r.code === want, "expected response code to be " + want + " but found " + r.code, "expected response code to not be " + want);
      });
    }
    codeWord("accepted", 202);
    codeWord("withoutContent", 204);
    codeWord("badRequest", 400);
    codeWord("unauthorized", 401);
    codeWord("unauthorised", 401);
    codeWord("forbidden", 403);
    codeWord("notFound", 404);
    codeWord("notAcceptable", 406);
    codeWord("rateLimited", 429);
    function classCheck(a, cls) {
      var r = response(a);
      this_assert(a, Math.floor(r.code / 100) === cls, "expected response code to be " + cls + "XX but found " + r.code, "expected response code to not be " + cls + "XX");
    }
    function this_assert(a, ok, message, negated) {
      a.assert(ok, message, negated);
    }
    [["info", 1], ["success", 2], ["redirection", 3], ["clientError", 4], ["serverError", 5]].forEach(function (c) {
      property([c[0]], function () { classCheck(this, c[1]); });
    });
    method(["statusCodeClass"], function (cls) { classCheck(this, Number(cls)); });
    property(["error"], function () {
      var r = response(this);
      var cls = Math.floor(r.code / 100);
      this.assert(cls === 4 || cls === 5, "expected response code to be 4XX or 5XX but found " + r.code, "expected response code to not be 4XX or 5XX");
    });
    function withBody(a) {
      var r = response(a);
      a.assert(r.text() !== "", "expected response to have content in body", "expected response to not have content in body");
    }
    property(["withBody"], function () { withBody(this); });
    function parseBody(r) {
      try {
        return { ok: true, value: jsonParse(r.text()) };
      } catch (e) {
        return { ok: false, error: e };
      }
    }
    function jsonCheck(a, parsed) {
      a.assert(parsed.ok, "expected response body to be a valid json but got error " + (parsed.ok ? "" : parsed.error.name + ": " + parsed.error.message), "expected response body not to be a valid json");
    }
    property(["json"], function () { jsonCheck(this, parseBody(response(this))); });
    function statusCode(a, want) {
      var r = response(a);
      var n = Number(want);
      a.assert(r.code === n, "expected response to have status code " + n + " but got " + r.code, "expected response to not have status code " + n);
    }
    function statusReason(a, want) {
      var r = response(a);
      var text = String(want);
      a.assert(r.status === text, "expected response to have status reason " + inspect(text) + " but got " + inspect(r.status), "expected response to not have status reason " + inspect(text));
    }
    method(["status"], function (want) {
      if (typeof want === "number") statusCode(this, want);
      else statusReason(this, want);
    });
    method(["statusCode"], function (want) { statusCode(this, want); });
    method(["statusReason"], function (want) { statusReason(this, want); });
    method(["header"], function (name, value) {
      var o = flags(this).object;
      var kind = isResponse(o) ? "response" : isRequest(o) ? "request" : null;
      if (!kind) throw new AssertionError("expecting a postman request or response object but got " + show(o));
      var key = String(name);
      if (arguments.length < 2) {
        this.assert(o.headers.has(key), "expected " + kind + " to have header with key '" + key + "'", "expected " + kind + " to not have header with key '" + key + "'");
        return;
      }
      var actual = o.headers.get(key);
      this.assert(o.headers.has(key) && actual === String(value), "expected '" + key + "' " + kind + " header to be '" + String(value) + "' but got '" + String(actual) + "'", "expected '" + key + "' " + kind + " header to not be '" + String(value) + "'");
    });
    function bodyEquals(a, parsed, want) {
      var got = parsed.ok ? parsed.value : undefined;
      a.assert(parsed.ok && deepEqual(got, want), "expected response body json to equal " + show(want) + " but got " + (parsed.ok ? show(got) : "undefined"), "expected response body json to not equal " + show(want));
    }
    method(["body"], function (want) {
      var r = response(this);
      if (arguments.length === 0) return withBody(this);
      if (want instanceof RegExp) {
        this.assert(want.test(r.text()), "expected response body to match " + String(want), "expected response body to not match " + String(want));
      } else if (typeof want === "string") {
        this.assert(r.text() === want, "expected response body to equal " + show(want) + " but got " + show(r.text()), "expected response body to not equal " + show(want));
      } else {
        bodyEquals(this, parseBody(r), want);
      }
    });
    method(["jsonBody"], function (path, value) {
      var r = response(this);
      var parsed = parseBody(r);
      if (!parsed.ok || arguments.length === 0) return jsonCheck(this, parsed);
      if (typeof path !== "string") return bodyEquals(this, parsed, path);
      var found = walkPath(parsed.value, path);
      if (arguments.length < 2) {
        this.assert(found.exists, "expected " + show(parsed.value) + " to have property " + inspect(path), "expected " + show(parsed.value) + " to not have property " + inspect(path));
        return;
      }
      this.assert(found.exists && deepEqual(found.value, value), "expected response body json at " + inspect(path) + " to equal " + show(value) + " but got " + show(found.value), "expected response body json at " + inspect(path) + " to not equal " + show(value));
    });
    function measure(word, read) {
      chainable([word === "time" ? "responseTime" : "responseSize"], function () {
        flags(this).object = read(response(this));
      }, function (value) {
        var n = flags(this).object;
        this.assert(n === Number(value), "expected response " + word + " to be " + value + " but got " + n, "expected response " + word + " to not be " + value);
      });
    }
    measure("time", function (r) { return r.responseTime; });
    measure("size", function (r) { return r.size().total; });
    method(["jsonSchema"], function (schema, options) {
      var data = flags(this).object;
      if (isResponse(data)) {
        var parsed = parseBody(data);
        if (!parsed.ok) {
          this.assert(false, "expected response body to be a valid json but got error " + parsed.error.name + ": " + parsed.error.message, "");
          return;
        }
        data = parsed.value;
      }
      var Ajv = tools.requireModule("ajv");
      var settings = { allErrors: true, logger: false };
      if (options && typeof options === "object") for (var k in options) if (own(options, k)) settings[k] = options[k];
      var validator = new (Ajv.default || Ajv)(settings);
      var valid = validator.validate(schema, data);
      this.assert(valid, "expected data to satisfy schema but found following errors: \n" + validator.errorsText(), "expected data to not satisfy schema");
    });

    function ResponseAssertion(object, message) {
      Assertion.call(this, object, message);
    }
    ResponseAssertion.prototype = Object.create(proto);
    Object.defineProperty(ResponseAssertion.prototype, "ok", {
      enumerable: false,
      configurable: true,
      get: function () {
        var r = response(this);
        this.assert(r.code === 200, "expected response code to be 200 but found " + r.code, "expected response code to not be 200");
        return this;
      },
    });

    var suggestions = Object.getOwnPropertyNames(proto);
    function suggestion(name) {
      var best = null;
      var bestDistance = 4;
      suggestions.forEach(function (candidate) {
        var d = candidate === "constructor" || candidate === "assert" ? 4 : distance(name, candidate, 4);
        if (d < bestDistance) {
          bestDistance = d;
          best = candidate;
        }
      });
      return best;
    }
    function proxify(assertion) {
      return new Proxy(assertion, {
        get: function (target, name, receiver) {
          if (typeof name === "symbol" || name in target) return Reflect.get(target, name, receiver);
          if (NOT_CHAI.indexOf(name) >= 0) return undefined;
          var s = suggestion(name);
          throw new Error("Invalid Chai property: " + name + (s ? ". Did you mean \"" + s + "\"?" : ""));
        },
      });
    }

    function expect(value, message) {
      return proxify(isResponse(value) ? new ResponseAssertion(value, message) : new Assertion(value, message));
    }
    expect.fail = function (actual, expected, message) {
      if (arguments.length < 2) message = actual;
      throw new AssertionError(message === undefined ? "expect.fail()" : String(message));
    };
    return {
      expect: expect,
      responseTo: function (r) { return proxify(new ResponseAssertion(r, undefined)); },
      requestTo: function (r) { return proxify(new Assertion(r, undefined)); },
    };
  }

  return setup;
})();
