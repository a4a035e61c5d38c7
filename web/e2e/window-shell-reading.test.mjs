// The built front end as the window shows it, against the real application core
// (tavrel-test-bridge): the course screens loaded as a chunk of their own only once the course opens.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { until } from "./support.mjs";

let bridge, browser, page;
let problems = [];

before(async () => {
  bridge = await startRealBridge();
  ({ browser, page, problems } = await openPage(bridge.url));
});

after(async () => {
  await browser?.close();
  await bridge?.close();
});

const loadedScripts = () =>
  page.evaluate(() =>
    performance
      .getEntriesByType("resource")
      .map((e) => new URL(e.name).pathname)
      .filter((p) => p.endsWith(".js")),
  );

test("the course screens are a chunk of their own, loaded only when the course opens", async () => {
  await page.getByRole("button", { name: /^Training Bootcamp/ }).waitFor();
  const atStart = await loadedScripts();
  assert.equal(atStart.filter((p) => /\/CourseView-[\w-]{8}\.js$/.test(p)).length, 0, atStart.join(" "));
  await page.getByRole("button", { name: /^Training Bootcamp/ }).click();
  await page.getByRole("heading", { name: "Course map" }).waitFor();
  const course = await until(async () => {
    const found = (await loadedScripts()).filter((p) => /\/CourseView-[\w-]{8}\.js$/.test(p));
    return found.length ? found : null;
  }, "the course chunk");
  assert.equal(course.length, 1);
  assert.deepEqual(problems, []);
});
