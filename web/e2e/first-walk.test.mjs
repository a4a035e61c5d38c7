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

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
