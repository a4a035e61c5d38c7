// The built front end as the window shows it, against the real application core
// (tavrel-test-bridge): the entry page's head in its order, with the module runtime preloaded, and
// the course screens loaded as a chunk of their own only once the course opens.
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

test("the entry page holds its head in order, preloads the module runtime and has no inline script or style", async () => {
  const html = await page.evaluate(() => fetch(location.href).then((r) => r.text()));
  const head = await page.evaluate((text) => {
    const doc = new DOMParser().parseFromString(text, "text/html");
    return {
      lang: doc.documentElement.lang,
      head: [...doc.head.children].map((el) => ({
        tag: el.tagName.toLowerCase(),
        rel: el.getAttribute("rel"),
        type: el.getAttribute("type"),
        href: el.getAttribute("href") ?? el.getAttribute("src"),
        crossorigin: el.hasAttribute("crossorigin"),
        charset: el.getAttribute("charset"),
        name: el.getAttribute("name"),
        content: el.getAttribute("content"),
        text: el.tagName === "TITLE" ? el.textContent : null,
      })),
      body: [...doc.body.children].map((el) => `${el.tagName.toLowerCase()}#${el.id}:${el.childNodes.length}`),
      inline: doc.querySelectorAll("script:not([src]), style, [style]").length,
    };
  }, html);
  assert.equal(head.lang, "en");
  assert.deepEqual(
    head.head.map((e) => e.tag + (e.rel ? `[${e.rel}]` : "")),
    ["meta", "link[icon]", "meta", "title", "script", "link[modulepreload]", "link[stylesheet]"],
  );
  const [charset, icon, viewport, title, script, preload, style] = head.head;
  assert.equal(charset.charset, "UTF-8");
  assert.deepEqual([icon.type, icon.href], ["image/png", "/icon.png"]);
  assert.deepEqual([viewport.name, viewport.content], ["viewport", "width=device-width, initial-scale=1.0"]);
  assert.equal(title.text, "Tavrel");
  assert.equal(script.type, "module");
  assert.match(script.href, /^\/assets\/index-[\w-]{8}\.js$/);
  assert.match(preload.href, /^\/assets\/[\w-]+-[\w-]{8}\.js$/);
  assert.match(style.href, /^\/assets\/index-[\w-]{8}\.css$/);
  assert.deepEqual([script.crossorigin, preload.crossorigin, style.crossorigin], [true, true, true]);
  assert.deepEqual(head.body, ["div#root:0"]);
  assert.equal(head.inline, 0);
  // The preloaded runtime is what the main bundle itself imports.
  const bundle = await page.evaluate((src) => fetch(src).then((r) => r.text()), script.href);
  assert.ok(bundle.includes(preload.href.slice("/assets/".length)), "the main bundle imports the preloaded chunk");
});

test("the course screens are a chunk of their own, loaded only when the course opens", async () => {
  await page.getByRole("button", { name: /^Training Bootcamp/ }).waitFor();
  const atStart = await loadedScripts();
  assert.equal(atStart.filter((p) => /\/AcademyView-[\w-]{8}\.js$/.test(p)).length, 0, atStart.join(" "));
  await page.getByRole("button", { name: /^Training Bootcamp/ }).click();
  await page.getByRole("heading", { name: "Course map" }).waitFor();
  const course = await until(async () => {
    const found = (await loadedScripts()).filter((p) => /\/AcademyView-[\w-]{8}\.js$/.test(p));
    return found.length ? found : null;
  }, "the course chunk");
  assert.equal(course.length, 1);
  assert.deepEqual(problems, []);
});
