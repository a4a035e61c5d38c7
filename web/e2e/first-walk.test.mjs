// What a new user meets in the window, against the real application core (tavrel-test-bridge):
// a lab started from its lesson shows the lab's environment in the title bar at once, and
// leaves its servers in the servers list.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { openPage } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";

let bridge, browser, page, problems, base;

before(async () => {
  bridge = await startRealBridge();
  base = mkdtempSync(join(tmpdir(), "tavrel-e2e-first-walk-"));
  ({ browser, page, problems } = await openPage(bridge.url));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
  if (base) rmSync(base, { recursive: true, force: true });
});

// Every picture of a part of the page is loaded (the served file decoded).
const picturesLoaded = (selector) =>
  page.evaluate((s) => [...document.querySelectorAll(s)].map((img) => ({ src: img.getAttribute("src"), ok: img.complete && img.naturalWidth > 0 })), selector);

test("the start screen shows its picture above the program's icon", async () => {
  const art = page.locator(".start-art");
  await art.waitFor();
  await page.waitForFunction(() => document.querySelector(".start-art")?.complete);
  const [shown] = await picturesLoaded(".start-art");
  assert.ok(shown.ok, `the start picture ${shown.src}`);
  assert.match(shown.src, /^\/assets\/welcome-art-[\w-]{8}\.webp$/);
});

test("a lab started from its lesson shows its environment in the title bar and its servers in the list", async () => {
  const course = await bridge.call("academy.course");
  const unit = course.units.find((u) => u.lessons.some((l) => l.labSteps > 0));
  const lesson = unit.lessons.find((l) => l.labSteps > 0);
  await page.getByRole("button", { name: /^Training Bootcamp/ }).click();
  await page.getByRole("heading", { name: "Course map" }).waitFor();
  const head = page.locator(".unit-head").filter({ hasText: unit.title });
  if ((await head.getAttribute("aria-expanded")) !== "true") await head.click();
  await page.locator(".lesson-row").filter({ hasText: lesson.title }).click();
  await page.getByRole("button", { name: /^(Start lab|Practice again)$/ }).click();
  await page.locator(".lab-guide").waitFor();
  // No reopening of the workspace: the chip follows the lab's active environment.
  await page.locator(".tb-env").filter({ hasText: "Lab" }).waitFor();
  assert.equal(await page.locator(".tb-env").filter({ hasText: "No environment" }).count(), 0);
  const lab = await bridge.call("academy.lab");
  if (lab?.servers?.length) {
    await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Servers", exact: true }).click();
    for (const s of lab.servers) await page.getByRole("tree", { name: "Servers" }).getByText(s.name, { exact: true }).waitFor();
  }
});

test("the docs page shows its hero, a picture and an icon on every card and beside every topic; the tools panel marks the shown tool", async () => {
  const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
  await rail("Docs").click();
  await page.getByRole("navigation", { name: "Help" }).getByRole("button", { name: "Start here" }).click();
  await page.locator(".docs-page").waitFor();
  await page.evaluate(() =>
    Promise.all([...document.querySelectorAll(".docs-page img")].map((img) => ((img.loading = "eager"), img.decode().catch(() => {})))),
  );
  const pictures = await picturesLoaded(".docs-page img");
  assert.equal(pictures.length, 1 + 18 + 18, "the hero, 18 cards and 18 topics");
  assert.deepEqual(
    pictures.filter((p) => !p.ok),
    [],
  );
  assert.equal(await page.locator(".docs-card .topic-icon").count(), 18);
  assert.equal(await page.getByRole("navigation", { name: "Help" }).locator(".topic-icon").count(), 18);

  await rail("Tools").click();
  const tools = page.getByRole("list", { name: "Tools" });
  assert.equal(await tools.locator(".tool-entry-icon").count(), 11);
  await tools.getByRole("button", { name: /^Ping/ }).click();
  await tools.locator('[aria-current="page"]').filter({ hasText: "Ping" }).waitFor();
  assert.equal(await tools.locator('[aria-current="page"]').count(), 1);
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
