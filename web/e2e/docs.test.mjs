// The docs editor and Markdown view in Chromium against the real application
// core (tavrel-test-bridge): a request's docs written, previewed and saved;
// a Mermaid diagram drawn (the library loaded on first use) and drawn again
// in the dark theme; a broken diagram shows its first error line and source;
// an unsafe link stays text; axe finds nothing serious or critical.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { axeCheck as checkAxe, findNode, shoot as shootBoth, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

let bridge, page, close;
let problems = [];

const axeCheck = (what) => checkAxe(page, ".docs-editor", what);
const shoot = (name) => shootBoth(page, `docs-${name}`);

const docs = [
  "# Orders API",
  "",
  "> [!NOTE]",
  "> Needs a token.",
  "",
  "- [x] list",
  "- [ ] create",
  "",
  "[unsafe](javascript:alert(1)) and [safe](https://example.com)",
  "",
  "```mermaid",
  "graph TD",
  "  A[Client] --> B[Server]",
  "```",
  "",
  "```mermaid",
  "graph TD",
  "  A --> --> B ((",
  "```",
].join("\n");

before(async () => {
  ({ bridge, page, problems, close } = await openWorkspacePage("Docs", (core) =>
    core.call("request.create", { parent: "", request: { seq: 0, method: "GET", name: "Orders", url: "https://api.test/orders" } }),
  ));
});

after(async () => {
  await close?.();
});

test("docs are written, previewed with diagrams, and saved with the request", async () => {
  await page
    .getByRole("treeitem", { name: /\bOrders\b/ })
    .first()
    .click();
  await page.getByRole("tab", { name: /^Docs/ }).click();
  // Empty docs open in the editor.
  const editor = page.getByRole("textbox", { name: "Docs" });
  await editor.waitFor();
  await editor.click();
  await editor.fill(docs);
  await page.locator(".docs-editor").getByRole("button", { name: "Preview", exact: true }).click();

  const preview = page.getByRole("region", { name: "Docs preview. Press Enter to edit." });
  await preview.getByRole("heading", { name: "Orders API", level: 1 }).waitFor();
  await preview.getByText("Note", { exact: true }).waitFor();
  assert.equal(await preview.getByRole("checkbox", { name: "Done", exact: true }).isChecked(), true);
  assert.equal(await preview.getByRole("link", { name: "unsafe" }).count(), 0);
  await preview.getByRole("link", { name: "safe", exact: true }).waitFor();

  const diagram = preview.getByRole("img", { name: "Diagram" }).first();
  await diagram.locator("svg").waitFor();
  assert.match(await diagram.innerHTML(), /Client/);
  assert.doesNotMatch(await diagram.innerHTML(), /<script|foreignObject/i);
  const broken = preview.locator(".md-diagram-error");
  await broken.getByText(/^This Mermaid diagram can't be drawn: /).waitFor();
  assert.doesNotMatch(await broken.locator("p").textContent(), /\n/);
  assert.match(await broken.locator("pre").textContent(), /A --> --> B/);
  await axeCheck("the docs preview");
  await shoot("preview");

  // Dark theme: the diagram is drawn again with the dark theme's colours.
  const before = await diagram.innerHTML();
  await page.evaluate(() => document.documentElement.classList.add("dark"));
  await until(async () => (await diagram.innerHTML()) !== before && /svg/.test(await diagram.innerHTML()), "the dark drawing");
  await page.evaluate(() => document.documentElement.classList.remove("dark"));

  // Enter on the preview edits again; Ctrl+S saves the docs into the request file.
  await preview.focus();
  await page.keyboard.press("Enter");
  await editor.waitFor();
  await page.keyboard.press("Control+s");
  const path = findNode(await bridge.call("workspace.tree"), "Orders").path;
  await until(async () => /Orders API/.test((await bridge.call("request.read", { path })).docs ?? ""), "the saved docs");
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
