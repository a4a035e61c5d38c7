// Reads one description with @apidevtools/swagger-parser and prints what the import must agree
// with: whether it validates, the title, and the operations under their first tag.
import SwaggerParser from "@apidevtools/swagger-parser";

const methods = ["get", "put", "post", "delete", "options", "head", "patch", "trace"];
const file = process.argv[2];
const out = { valid: true, error: "", title: "", total: 0, tags: {} };
let api;
try {
  api = await SwaggerParser.validate(file);
} catch (e) {
  out.valid = false;
  out.error = String(e.message).split("\n")[0];
  try {
    api = await SwaggerParser.dereference(file);
  } catch (e2) {
    api = null;
  }
}
if (api) {
  out.title = api.info?.title ?? "";
  for (const [path, item] of Object.entries(api.paths ?? {})) {
    if (path.startsWith("x-") || !item || typeof item !== "object") continue;
    for (const [m, op] of Object.entries(item)) {
      if (!methods.includes(m.toLowerCase())) continue;
      out.total += 1;
      const t = Array.isArray(op?.tags) && typeof op.tags[0] === "string" ? op.tags[0].trim() : "";
      out.tags[t] = (out.tags[t] ?? 0) + 1;
    }
  }
}
process.stdout.write(JSON.stringify(out));
