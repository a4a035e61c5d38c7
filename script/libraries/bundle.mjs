// Bundles the built-in libraries of scripts into CommonJS module texts, one per library name,
// and packs them into libraries.bin (deflated), which the worker program embeds:
//   npm ci && node bundle.mjs
// Each text begins with a comment naming the packages it holds and their licences. Node's own
// modules are served by their npm ports; file, network and process modules become empty objects.
import * as esbuild from "esbuild";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

const here = path.dirname(new URL(import.meta.url).pathname);

// Library name → the entry text that makes its exports.
const libraries = [
  ["ajv", `var Ajv = require("ajv");
module.exports = Ajv;
module.exports.addFormats = require("ajv-formats").default || require("ajv-formats");
module.exports.Ajv2019 = require("ajv/dist/2019").default;
module.exports.Ajv2020 = require("ajv/dist/2020").default;`],
  ["ajv-formats", null, `module.exports=require("ajv").addFormats;`],
  ["ajv/dist/2019", null, `module.exports=require("ajv").Ajv2019;`],
  ["ajv/dist/2020", null, `module.exports=require("ajv").Ajv2020;`],
  ["assert", `module.exports = require("assert/");`],
  ["buffer", `module.exports = require("buffer/");`],
  ["chai", `module.exports = require("chai");`],
  ["cheerio", `module.exports = require("cheerio");`],
  ["crypto-js", `module.exports = require("crypto-js");`],
  ["csv-parse/lib/sync", null, `module.exports=require("csv-parse/sync").parse;`],
  ["csv-parse/sync", `module.exports = require("csv-parse/sync");`],
  ["events", `module.exports = require("events/");`],
  ["handlebars", `module.exports = require("handlebars");`],
  ["lodash", `module.exports = require("lodash");`],
  ["moment", `module.exports = require("moment");`],
  ["path", `module.exports = require("path-browserify");`],
  ["querystring", `module.exports = require("querystring-es3");`],
  ["sugar", `module.exports = require("sugar");`],
  ["tv4", `module.exports = require("tv4");`],
  ["url", `module.exports = require("url/");`],
  ["util", `module.exports = require("util/");`],
  ["uuid", `module.exports = require("uuid");`],
  ["xml2js", `module.exports = require("xml2js");`],
];

const shims = { buffer: "buffer/", events: "events/", util: "util/", assert: "assert/", url: "url/", path: "path-browserify", querystring: "querystring-es3", punycode: "punycode/" };
const empty = new Set(["fs", "http", "https", "net", "tls", "child_process", "stream", "string_decoder", "crypto", "os", "zlib", "timers", "vm", "worker_threads", "dgram", "dns", "readline", "cluster", "undici"]);

const nodeModules = {
  name: "node-modules",
  setup(build) {
    build.onResolve({ filter: /^(node:)?[a-z_]+$/ }, (args) => {
      const name = args.path.replace(/^node:/, "");
      if (empty.has(name)) return { path: name, namespace: "empty" };
      if (shims[name] && args.importer.indexOf(path.join("node_modules", name.replace(/\/$/, ""))) < 0) {
        return build.resolve(shims[name], { resolveDir: here, kind: args.kind });
      }
      return undefined;
    });
    build.onLoad({ filter: /.*/, namespace: "empty" }, () => ({ contents: "module.exports = {};", loader: "js" }));
  },
};

const processShim = `var process = { env: {}, browser: true, version: "", versions: {}, platform: "browser", argv: [],
  cwd: function () { return "/"; }, nextTick: function (f) { var a = Array.prototype.slice.call(arguments, 1);
  Promise.resolve().then(function () { f.apply(null, a); }); } };
`;

function packageOf(file) {
  const rel = path.relative(path.join(here, "node_modules"), path.join(here, file));
  if (rel.startsWith("..")) return null;
  const parts = rel.split(path.sep);
  const name = parts[0].startsWith("@") ? parts[0] + "/" + parts[1] : parts[0];
  const pkg = JSON.parse(fs.readFileSync(path.join(here, "node_modules", name, "package.json"), "utf8"));
  return `${pkg.name} ${pkg.version} (${typeof pkg.license === "string" ? pkg.license : "see its package"})`;
}

const out = [];
for (const [name, entry, alias] of libraries) {
  if (alias) {
    out.push([name, `/* ${name}: part of the ajv or csv-parse library text */\n${alias}`]);
    continue;
  }
  const result = await esbuild.build({
    stdin: { contents: entry, resolveDir: here, sourcefile: name + "-entry.js", loader: "js" },
    bundle: true,
    write: false,
    format: "cjs",
    platform: "browser",
    target: "es2020",
    metafile: true,
    legalComments: "none",
    define: { global: "globalThis", "process.env.NODE_ENV": '"production"', "process.env.NODE_DEBUG": "false" },
    plugins: [nodeModules],
    inject: name === "buffer" ? [] : [path.join(here, "buffer-shim.js")],
    logLevel: "error",
  });
  const packages = [...new Set(Object.keys(result.metafile.inputs).map(packageOf).filter(Boolean))].sort();
  const text = `/* ${name}: ${packages.join(", ")} */\n` + processShim + result.outputFiles[0].text;
  out.push([name, text]);
}

// libraries.bin: the count, then for each library its name and its text, every length a 32-bit
// little-endian number; the whole deflated (zlib) after an 8-byte little-endian raw size.
const chunks = [];
const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };
chunks.push(u32(out.length));
for (const [name, text] of out) {
  const n = Buffer.from(name, "utf8");
  const t = Buffer.from(text, "utf8");
  chunks.push(u32(n.length), n, u32(t.length), t);
}
const raw = Buffer.concat(chunks);
const size = Buffer.alloc(8);
size.writeBigUInt64LE(BigInt(raw.length));
fs.writeFileSync(path.join(here, "libraries.bin"), Buffer.concat([size, zlib.deflateSync(raw, { level: 9 })]));
for (const [name, text] of out) console.log(name.padEnd(20), text.length);
console.log("libraries.bin", raw.length, "bytes before deflating");
