// Reads GraphQL documents with the graphql package and prints the operations each holds: one JSON
// array (in the order given on standard input, a JSON array of texts) of arrays of
// [kind, name or null]; null for a document graphql refuses.
import { parse } from "graphql";

let input = "";
for await (const chunk of process.stdin) input += chunk;
const out = JSON.parse(input).map((text) => {
  try {
    return parse(text)
      .definitions.filter((d) => d.kind === "OperationDefinition")
      .map((d) => [d.operation, d.name ? d.name.value : null]);
  } catch {
    return null;
  }
});
process.stdout.write(JSON.stringify(out));
