// Help on the GraphQL query from the server's schema, through the real application core
// (tavrel-test-bridge): the core reads the schema by introspection from a GraphQL server on
// 127.0.0.1 (graphql-js), and hovering a field of the query shows its type and description.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { buildSchema, graphql } from "graphql";
import { chromium } from "playwright-core";
import { chromiumPath } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { openWorkspaceFolder } from "./support.mjs";

const schema = buildSchema('type Query {\n  "The signed-in user"\n  user: User\n}\ntype User { id: ID }');

let bridge, browser, page, base, server;
const problems = [];

before(async () => {
  server = createServer((req, res) => {
    let body = "";
    req.on("data", (chunk) => (body += chunk));
    req.on("end", async () => {
      const { query, variables, operationName } = JSON.parse(body || "{}");
      const answer = await graphql({ schema, source: query ?? "", variableValues: variables, operationName });
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(answer));
    });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  bridge = await startRealBridge();
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-graphql-help-"));
  const folder = join(base, "ws");
  mkdirSync(folder);
  await bridge.call("workspace.create", { path: folder, name: "GraphQL help" });
  await bridge.call("request.create", {
    parent: "",
    request: {
      seq: 0,
      name: "Me",
      method: "POST",
      url: `http://127.0.0.1:${server.address().port}/graphql`,
      body: { type: "graphql", graphql: { query: "{ user { id } }" } },
    },
  });
  await bridge.call("workspace.close");
  browser = await chromium.launch({ executablePath: chromiumPath(), args: ["--no-sandbox", "--disable-gpu"] });
  page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  page.setDefaultTimeout(90_000);
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(bridge.url);
  await openWorkspaceFolder(page, folder);
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  await new Promise((ok) => (server ? server.close(ok) : ok()));
  if (base) rmSync(base, { recursive: true, force: true });
});

test("hovering a field of the query shows the schema's type and description of it", async () => {
  await page
    .getByRole("treeitem", { name: /\bMe\b/ })
    .first()
    .click();
  // The editor reads the schema on its own once the address can be reached.
  await page.getByRole("button", { name: /^Schema: Schema loaded · \d+ types$/ }).waitFor();
  const editor = page.locator('.cm-content[aria-label="Request body"]');
  await editor.waitFor();
  const spot = await editor.evaluate((content) => {
    const walker = document.createTreeWalker(content, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.textContent.indexOf("user");
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at + 1);
      range.setEnd(node, at + 3);
      const r = range.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }
    return null;
  });
  assert.ok(spot, "the field in the editor");
  await page.mouse.move(spot.x, spot.y);
  const help = page.locator(".graphql-hover");
  await help.waitFor();
  assert.equal(await help.textContent(), "Query.user: User\n\nThe signed-in user");
  assert.deepEqual(problems, []);
});
