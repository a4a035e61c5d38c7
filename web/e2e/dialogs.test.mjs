// The export and cookies dialogs against the real core (tavrel-test-bridge):
// the cURL command that "Copy as cURL or code" makes, run by curl, sends what
// the program's own send sent to a recording server; a cookie set by nginx
// shows in the cookies dialog and goes away with its delete button.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startNginx } from "./nginx.mjs";
import { axeCheck as checkAxe, shoot as shootBoth, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

let bridge, page, close, nginx, recorder;
let problems = [];
const seen = [];

before(async () => {
  recorder = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      seen.push({ method: req.method, url: req.url, trace: req.headers["x-trace"] ?? null, type: req.headers["content-type"] ?? null, body });
      res.writeHead(200, { "content-type": "application/json" });
      res.end('{"ok":true}');
    });
  });
  await new Promise((ok) => recorder.listen(0, "127.0.0.1", ok));
  nginx = await startNginx({ iconPath: fileURLToPath(new URL("../public/icon.png", import.meta.url)) });
  ({ bridge, page, problems, close } = await openWorkspacePage("Dialogs"));
});

after(async () => {
  await close?.();
  await nginx?.close();
  await new Promise((ok) => recorder.close(ok));
});

const dialog = (name) => page.getByRole("dialog", { name });

test("the cURL command of a request, run by curl, sends what the program sent", async () => {
  const origin = `http://127.0.0.1:${recorder.address().port}`;
  await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Collection", exact: true }).click();
  await page.getByRole("tree", { name: "Collection" }).click({ button: "right", position: { x: 20, y: 200 } });
  await page.getByRole("menuitem", { name: "Import…" }).click();
  await dialog("Import").getByRole("tab", { name: "cURL" }).click();
  await dialog("Import")
    .getByRole("textbox", { name: "cURL command" })
    .fill(`curl -X PUT '${origin}/items/7?full=1' -H 'X-Trace: abc' -H 'Content-Type: application/json' -d '{"name":"seven"}'`);
  await dialog("Import").getByRole("button", { name: "Open as new request" }).click();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await until(() => seen.length === 1, "the program's send");

  await page.getByRole("button", { name: "More actions" }).click();
  await page.getByRole("menuitem", { name: "Copy as cURL or code…" }).click();
  const exp = dialog("Copy as cURL or code");
  await exp.waitFor();
  await exp.getByRole("option", { name: /^cURL/ }).click();
  await exp.getByRole("button", { name: "bash / zsh" }).click();
  const code = exp.locator('.cm-content[aria-label="Generated code"]');
  await until(async () => ((await code.textContent()) ?? "").includes("curl"), "the generated command");
  const command = await page.evaluate(() => {
    const lines = [...document.querySelectorAll('[role="dialog"] .cm-content[aria-label="Generated code"] .cm-line')].map((l) => l.textContent);
    return lines.join("\n");
  });
  await checkAxe(page, '[role="dialog"]', "the export dialog");
  await shootBoth(page, "export");
  // Run without blocking: the recording server answers from this process.
  await promisify(execFile)("bash", ["-c", command], { timeout: 60000 });
  assert.equal(seen.length, 2);
  assert.deepEqual(seen[1], seen[0]);

  // The search narrows the languages.
  await exp.getByRole("textbox", { name: "Search languages" }).fill("node");
  assert.deepEqual(await exp.getByRole("option").allTextContents(), ["JavaScript 2"]);
  await exp.getByRole("textbox", { name: "Search languages" }).fill("cobol");
  await exp.getByText("No language matches “cobol”.").waitFor();
  await exp.getByRole("button", { name: "Close", exact: true }).last().click();
});

test("a cookie set by nginx is listed by domain and can be deleted", async () => {
  await bridge.call("http.send", {
    requestId: "cookie-1",
    request: { name: "Cookie", seq: 0, method: "GET", url: `${nginx.http}/cookie` },
    path: null,
    standalone: false,
  });
  await page.getByRole("button", { name: "Cookies", exact: true }).click();
  const d = dialog("Cookies");
  const group = d.getByRole("region", { name: "127.0.0.1" });
  // The cookie is named "session"; its expiry column says "session" too, as it has none.
  const cells = group.locator("tr").first().locator("td");
  await cells.first().waitFor();
  assert.deepEqual((await cells.allTextContents()).slice(0, 3), ["session", "abc", "session"]);
  await checkAxe(page, '[role="dialog"]', "the cookies dialog");
  await shootBoth(page, "cookies");
  await group.getByRole("button", { name: "Delete cookie" }).click();
  await d.getByText("No cookies stored").waitFor();
  assert.deepEqual(await bridge.call("cookies.list", {}), []);
  await d.getByRole("button", { name: "Done" }).click();
});

test("the workspace settings rename the workspace and refuse a blank name", async () => {
  await page.getByRole("button", { name: /^Workspace / }).click();
  await page.getByRole("menuitem", { name: "Workspace settings…" }).click();
  const d = dialog("Workspace settings");
  const name = d.getByRole("textbox", { name: "Name" });
  await name.waitFor();
  // The dialog opens without putting the focus into its first field.
  assert.equal(await d.evaluate((box) => box === document.activeElement), true, "the focus on the dialog");
  await name.fill("   ");
  assert.equal(await d.getByRole("button", { name: "Save" }).isDisabled(), true);
  await name.fill("Renamed");
  await checkAxe(page, '[role="dialog"]', "the workspace settings");
  await d.getByRole("button", { name: "Save" }).click();
  await page.locator(".toasts").getByText("Workspace saved").waitFor();
  await page.getByRole("button", { name: "Workspace Renamed" }).waitFor();
  assert.equal((await bridge.call("workspace.current", {})).meta.name, "Renamed");
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
