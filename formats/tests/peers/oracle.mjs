// Reads descriptions with @apidevtools/swagger-parser and prints, for each file given, what the
// import must agree with: whether it validates, the title, and the operations under their first
// tag ("" for none); and whether @readme/openapi-parser validates it too ("readme"). One JSON
// object keyed by the file names as given.
import SwaggerParser from "@apidevtools/swagger-parser";
import { validate as readmeValidate } from "@readme/openapi-parser";

const methods = ["get", "put", "post", "delete", "options", "head", "patch", "trace"];

async function read(file) {
  const out = { valid: true, error: "", title: "", total: 0, tags: {}, readme: { valid: false, error: "" } };
  try {
    const r = await readmeValidate(file);
    out.readme.valid = r.valid;
    if (!r.valid) out.readme.error = String(r.errors?.[0]?.message ?? "").split("\n")[0];
  } catch (e) {
    out.readme.error = String(e.message).split("\n")[0];
  }
  let api = null;
  try {
    api = await SwaggerParser.validate(file);
  } catch (e) {
    out.valid = false;
    out.error = String(e.message).split("\n")[0];
    try {
      api = await SwaggerParser.dereference(file);
    } catch {
      api = null;
    }
  }
  if (!api) return out;
  out.title = api.info?.title ?? "";
  for (const [path, item] of Object.entries(api.paths ?? {})) {
    if ((path.length > 1 && path.startsWith("x-")) || !item || typeof item !== "object") continue;
    for (const [m, op] of Object.entries(item)) {
      if (!methods.includes(m.toLowerCase())) continue;
      out.total += 1;
      const t = Array.isArray(op?.tags) && typeof op.tags[0] === "string" ? op.tags[0].trim() : "";
      out.tags[t] = (out.tags[t] ?? 0) + 1;
    }
  }
  return out;
}

const result = {};
for (const file of process.argv.slice(2)) result[file] = await read(file);
process.stdout.write(JSON.stringify(result));
