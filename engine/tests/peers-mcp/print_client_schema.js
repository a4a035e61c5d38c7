// Compares an introspection result with a server's own schema: graphql-js buildClientSchema and
// printSchema over the result in FILE, against the SDL served at URL. Prints "same", or both.
// Usage: node print_client_schema.js FILE URL
const fs = require("fs");
const http = require("http");
const { buildClientSchema, printSchema } = require("graphql");
const ours = printSchema(buildClientSchema(JSON.parse(fs.readFileSync(process.argv[2], "utf8"))));
http.get(process.argv[3], (res) => {
  let theirs = "";
  res.on("data", (c) => (theirs += c));
  res.on("end", () => process.stdout.write(ours === theirs ? "same" : `ours:\n${ours}\ntheirs:\n${theirs}`));
});
