// graphql-js against the practice GraphQL endpoint.
// Usage:
//   node graphql_peer.cjs schema GRAPHQL_MODULE URL [full]
//     introspects URL with the module's getIntrospectionQuery (every option on with "full") and
//     prints printSchema(buildClientSchema(answer)), or "status N BODY" when it is not 200.
//   node graphql_peer.cjs execute GRAPHQL_MODULE URL CASES_FILE
//     for each {query, variables} in the JSON file: the answer of URL against graphql-js executing
//     the same document over the schema built from URL's introspection and the same records;
//     prints one line per case: "same", or "differs" with both answers.
//   node graphql_peer.cjs parse GRAPHQL_MODULE URL CASES_FILE
//     for each text in the JSON file: where graphql-js's parser and URL place the syntax error
//     ("line:column" or "ok" for each, joined by " ").
const fs = require("fs");
const [mode, modulePath, url, extra] = process.argv.slice(2);
const graphql = require(modulePath);

async function post(body) {
  const res = await fetch(url, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(body) });
  return { status: res.status, body: await res.json() };
}

async function clientSchema(full) {
  const query = full
    ? graphql.getIntrospectionQuery({ descriptions: true, specifiedByUrl: true, directiveIsRepeatable: true, schemaDescription: true })
    : graphql.getIntrospectionQuery();
  const answer = await post({ query });
  if (answer.status !== 200) return { error: `status ${answer.status} ${JSON.stringify(answer.body)}` };
  return { schema: graphql.buildClientSchema(answer.body.data) };
}

const users = [
  { id: "1", name: "Nora Quillby", email: "nora@quillby.dev", role: "ADMIN",
    posts: [{ id: "1", title: "Notes on the Analytical Engine" }, { id: "2", title: "On Bernoulli numbers" }] },
  { id: "2", name: "Ivo Marchek", email: null, role: "MEMBER",
    posts: [{ id: "3", title: "Computing Machinery and Intelligence" }] },
];
const root = {
  hello: ({ name }) => `Hello, ${name}!`,
  user: ({ id }) => users.find((u) => u.id === id) ?? null,
  users: ({ first }) => (first == null || first < 0 ? users : users.slice(0, first)),
  greeting: () => "Hi!",
  echo: ({ text }) => text,
};

async function main() {
  if (mode === "schema") {
    const built = await clientSchema(extra === "full");
    process.stdout.write(built.error ?? graphql.printSchema(built.schema));
    return;
  }
  const cases = JSON.parse(fs.readFileSync(extra, "utf8"));
  if (mode === "execute") {
    const { schema } = await clientSchema(true);
    for (const c of cases) {
      const ours = await post(c);
      const theirs = await graphql.execute({ schema, document: graphql.parse(c.query), rootValue: root, variableValues: c.variables, operationName: c.operationName });
      const a = JSON.stringify(ours.body), b = JSON.stringify(theirs);
      console.log(a === b && ours.status === 200 ? "same" : `differs ${ours.status} ${a} ${b}`);
    }
  } else if (mode === "parse") {
    for (const text of cases) {
      let theirs = "ok";
      try { graphql.parse(text); } catch (e) { theirs = e.locations ? `${e.locations[0].line}:${e.locations[0].column}` : "nowhere"; }
      const ours = await post({ query: text });
      const err = ours.body.errors?.[0];
      const where = err && err.message.startsWith("Syntax Error") ? `${err.locations[0].line}:${err.locations[0].column}` : "ok";
      console.log(`${where} ${theirs}`);
    }
  }
}
main().catch((e) => { console.log(`failed ${e.message}`); process.exitCode = 1; });
