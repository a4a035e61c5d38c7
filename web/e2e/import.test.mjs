// The import dialog against the real core (tavrel-test-bridge): a Postman
// collection file and an OpenAPI description served by nginx, the base URL
// update of an imported folder from its address, a pasted cURL command, and the
// API catalog's search. axe finds nothing serious or critical; screenshots
// light and dark.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startNginx } from "./nginx.mjs";
import { axeCheck as checkAxe, findNode, shoot as shootBoth, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

let bridge, page, close, nginx, base;
let problems = [];

const postman = {
  info: { name: "Shop API", schema: "https://schema.getpostman.com/json/collection/v2.1.0/collection.json" },
  item: [
    {
      name: "Items",
      item: [
        { name: "List items", request: { method: "GET", url: "{{host}}/items" } },
        { name: "Add item", request: { method: "POST", url: "{{host}}/items", body: { mode: "raw", raw: '{"name":"x"}' } } },
      ],
    },
    { name: "Health", request: { method: "GET", url: "{{host}}/health" } },
  ],
};

const openapi = (servers) => ({
  openapi: "3.0.3",
  info: { title: "Pets", version: "1.0.0" },
  ...(servers ? { servers: [{ url: servers }] } : {}),
  paths: {
    "/pets": { get: { operationId: "listPets", tags: ["pets"], responses: { 200: { description: "ok" } } } },
    "/pets/{id}": {
      get: {
        operationId: "getPet",
        tags: ["pets"],
        parameters: [{ name: "id", in: "path", required: true, schema: { type: "string" } }],
        responses: { 200: { description: "ok" } },
      },
    },
  },
});

const dialog = () => page.getByRole("dialog", { name: "Import" });

async function openImport() {
  await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Collection", exact: true }).click();
  await page.getByRole("tree", { name: "Collection" }).click({ button: "right", position: { x: 20, y: 200 } });
  await page.getByRole("menuitem", { name: "Import…" }).click();
  await dialog().waitFor();
}

before(async () => {
  nginx = await startNginx({ iconPath: fileURLToPath(new URL("../public/icon.png", import.meta.url)) });
  writeFileSync(join(nginx.root, "pets-no-servers.json"), JSON.stringify(openapi(null)));
  ({ bridge, page, problems, close, base } = await openWorkspacePage("Import"));
  writeFileSync(join(base, "shop.postman_collection.json"), JSON.stringify(postman));
});

after(async () => {
  await close?.();
  await nginx?.close();
});

test("a Postman collection file becomes folders and requests", async () => {
  await openImport();
  await checkAxe(page, '[role="dialog"]', "the import dialog's file tab");
  await shootBoth(page, "import-file");
  await dialog()
    .getByRole("button", { name: /Choose a file, or drop it here/ })
    .click();
  const ask = page.getByRole("dialog", { name: "Choose a file to import" });
  await ask.getByRole("textbox").fill(join(base, "shop.postman_collection.json"));
  await ask.getByRole("textbox").press("Enter");
  await dialog().getByText("Imported “Shop API”").waitFor();
  await dialog()
    .getByText(/^3 requests · \d+ folders/)
    .waitFor();
  await checkAxe(page, '[role="dialog"]', "the import summary");
  await dialog().getByRole("button", { name: "Done" }).click();
  const tree = await bridge.call("workspace.tree");
  assert.ok(findNode(tree, "List items"), "the request is in the collection");
  assert.ok(findNode(tree, "Health"));
  // The imported folder is opened in the tree.
  await page.getByRole("treeitem", { name: /Health/ }).waitFor();
});

test("an OpenAPI address is imported, and an address that fails says so", async () => {
  await openImport();
  await dialog().getByRole("tab", { name: "OpenAPI URL" }).click();
  const field = dialog().getByRole("textbox", { name: "OpenAPI / Swagger URL" });
  await field.fill(`${nginx.http}/pets-no-servers.json`);
  await dialog().getByRole("button", { name: "Import", exact: true }).click();
  await dialog().getByText("Imported “Pets”").waitFor();
  await dialog()
    .getByText(/^2 requests/)
    .waitFor();
  await dialog().getByRole("button", { name: "Done" }).click();

  await openImport();
  await dialog().getByRole("tab", { name: "OpenAPI URL" }).click();
  await dialog().getByRole("textbox", { name: "OpenAPI / Swagger URL" }).fill(`${nginx.http}/missing.json`);
  await dialog().getByRole("button", { name: "Import", exact: true }).click();
  await page.locator(".toasts").getByText("Import failed").waitFor();
  await dialog().getByRole("button", { name: "Cancel" }).click();
});

test("a folder imported from an address is brought up to date from it", async () => {
  writeFileSync(join(nginx.root, "pets-v2.json"), JSON.stringify(openapi("http://127.0.0.1:9/v1")));
  const tree = await bridge.call("workspace.tree");
  const folder = tree.find((n) => n.kind === "folder" && n.fromSpec);
  assert.ok(folder, "the OpenAPI import made a folder that knows its spec");
  await page
    .getByRole("treeitem", { name: new RegExp(folder.name) })
    .first()
    .click({ button: "right" });
  await page.getByRole("menuitem", { name: "Update from API spec…" }).click();
  const d = page.getByRole("dialog", { name: `Update “${folder.name}” from its API spec` });
  await d.waitFor();
  const field = d.getByPlaceholder("https://api.example.test/openapi.json");
  assert.equal(await field.getAttribute("aria-label"), null, "the field is named by its placeholder");
  await until(async () => (await field.inputValue()) !== "", "the folder's source filled in");
  assert.equal(await field.inputValue(), `${nginx.http}/pets-no-servers.json`);
  await d.getByRole("button", { name: "Preview changes" }).click();
  await d.getByTestId("plan-summary").getByText("Nothing to change: the folder already matches this version.").waitFor();
  assert.equal(await d.getByRole("button", { name: "Update", exact: true }).count(), 0);
  await checkAxe(page, '[role="dialog"]', "the spec update plan");
  await d.getByRole("button", { name: "Cancel" }).click();
  // Pasted: a code editor without line numbers.
  await page
    .getByRole("treeitem", { name: new RegExp(folder.name) })
    .first()
    .click({ button: "right" });
  await page.getByRole("menuitem", { name: "Update from API spec…" }).click();
  await d.getByRole("tab", { name: "Paste" }).click();
  await d.locator(".cm-editor .cm-content").waitFor();
  assert.equal(await d.locator(".cm-editor .cm-lineNumbers").count(), 0);
  assert.equal(await d.locator("textarea").count(), 0);
  await d.locator(".cm-editor .cm-content").fill("openapi: 3.0.0");
  assert.equal(await d.getByRole("button", { name: "Preview changes" }).isEnabled(), true);
  await checkAxe(page, '[role="dialog"]', "the pasted spec");
  await d.getByRole("button", { name: "Cancel" }).click();
});

test("a pasted cURL command opens as a new request", async () => {
  await openImport();
  await dialog().getByRole("tab", { name: "cURL" }).click();
  await dialog().getByRole("textbox", { name: "cURL command" }).fill(`curl -X POST ${nginx.http}/echo -H 'X-Trace: 7' -d '{"a":1}'`);
  await dialog().getByRole("button", { name: "Open as new request" }).click();
  await dialog().waitFor({ state: "detached" });
  const url = page.getByRole("textbox", { name: "URL" });
  await until(async () => (await url.inputValue()) === `${nginx.http}/echo`, "the imported URL in the request tab");
});

test("the API catalog lists the core's entries and searches them", async () => {
  const entries = await bridge.call("catalog.list", {});
  assert.ok(entries.length > 0);
  await openImport();
  await dialog().getByRole("tab", { name: "API catalog" }).click();
  const list = dialog().getByRole("listbox", { name: "APIs" });
  await list.waitFor();
  assert.equal(await list.getByRole("option").count(), entries.length);
  const first = entries[0];
  await dialog().getByRole("textbox", { name: "Search APIs" }).fill(first.name);
  await list
    .getByRole("option", { name: new RegExp(first.name) })
    .first()
    .waitFor();
  await dialog().locator(".catalog-detail").getByRole("heading", { name: first.name }).waitFor();
  await dialog().getByRole("textbox", { name: "Search APIs" }).fill("zzzz-no-such-api");
  await dialog().getByText("No API matches “zzzz-no-such-api”.").waitFor();
  await dialog().getByRole("textbox", { name: "Search APIs" }).fill("");
  await checkAxe(page, '[role="dialog"]', "the API catalog");
  await shootBoth(page, "import-catalog");
  await dialog().getByRole("button", { name: "Cancel" }).click();
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
