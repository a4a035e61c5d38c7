// Reads [{"query", "doc"}] on standard input; writes [{"ok", "values"}]: the reference
// evaluator's answer for each, "ok" false when it refuses the query.
import { query } from 'jsonpath-rfc9535';

let input = '';
for await (const chunk of process.stdin) input += chunk;
const out = JSON.parse(input).map(({ query: q, doc }) => {
  try {
    return { ok: true, values: query(doc, q) };
  } catch (e) {
    return { ok: false, values: [] };
  }
});
process.stdout.write(JSON.stringify(out));
