// Faults users met, each through the real application core (tavrel-test-bridge): the load-test
// charts follow every second of a run, live and stored, not only the first ones; a perfect quick
// check of the course reads green with the core's explanations.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import { until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

let upstream, suite, page, bridge;

const results = () => page.getByTestId("load-results");
const title = () => page.locator(".load-results-title");
const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });
const RUN_SECS = 8;

before(async () => {
  upstream = createServer((_req, res) => res.writeHead(200, { "content-type": "text/plain" }).end("pong"));
  await new Promise((ok) => upstream.listen(0, "127.0.0.1", ok));
  const origin = `http://127.0.0.1:${upstream.address().port}`;
  suite = await openWorkspacePage("Fidelity", async (b) => {
    const path = await b.call("request.create", { parent: "", request: { name: "Ping", method: "GET", url: `${origin}/ping` } });
    await b.call("load.create", {
      test: {
        name: "Steady",
        model: "virtualUsers",
        targets: [{ request: path }],
        stages: [
          { durationSecs: 0, target: 2 },
          { durationSecs: RUN_SECS, target: 2 },
        ],
        thinkTimeMs: 50,
      },
    });
  });
  ({ page, bridge } = suite);
});

after(async () => {
  await suite?.close();
  upstream?.close();
});

// How far right each chart has drawn its coloured series, as a share of the plot's width: the
// rightmost column of the plot area holding a saturated pixel (grid lines and axes are grey).
async function drawnShares() {
  return results()
    .locator(".load-chart-plot")
    .evaluateAll((plots) =>
      plots.map((plot) => {
        const canvas = plot.querySelector("canvas");
        const over = plot.querySelector(".u-over");
        if (!canvas || !over) return 0;
        const scale = canvas.width / canvas.getBoundingClientRect().width;
        const c = canvas.getBoundingClientRect();
        const o = over.getBoundingClientRect();
        const x0 = Math.round((o.left - c.left) * scale);
        const y0 = Math.round((o.top - c.top) * scale);
        const w = Math.round(o.width * scale);
        const h = Math.round(o.height * scale);
        const { data } = canvas.getContext("2d").getImageData(x0, y0, w, h);
        for (let x = w - 1; x >= 0; x--)
          for (let y = 0; y < h; y++) {
            const i = (y * w + x) * 4;
            const [r, g, b, a] = [data[i], data[i + 1], data[i + 2], data[i + 3]];
            if (a > 60 && Math.max(r, g, b) - Math.min(r, g, b) > 40) return x / w;
          }
        return 0;
      }),
    );
}

test("the load-test charts draw every second, while the run goes and once it is stored", async () => {
  await rail("Load tests").click();
  await page
    .getByRole("tree", { name: "Load tests" })
    .getByRole("treeitem", { name: /Steady/ })
    .click();
  await page.locator(".load-tab").getByRole("button", { name: "Start" }).click();
  await results().locator(".load-chart-plot canvas").first().waitFor();
  // Live: with the x axis over the planned seconds, the series reach past the third second
  // while the run is still going (a chart stuck at its first seconds never does).
  const live = await until(async () => {
    const shares = await drawnShares();
    return shares.length === 3 && shares.every((s) => s >= 3 / RUN_SECS) ? shares : null;
  }, "the live charts past the third second");
  assert.match((await title().textContent()) ?? "", /Live/, `still live when charted that far: ${live}`);

  await until(async () => /Last run/.test((await title().textContent()) ?? ""), "the last run shown");
  const id = (await bridge.call("load.list")).find((t) => t.name === "Steady").id;
  const [entry] = await bridge.call("load.runs", { id });
  const run = await bridge.call("load.run", { id, runId: entry.runId });
  const lastSecond = run.points[run.points.length - 1].second;
  assert.ok(lastSecond >= RUN_SECS - 2, `the core kept the seconds: ${JSON.stringify(run.points.map((p) => p.second))}`);
  // Stored: each chart reaches the core's last second (within a few pixels).
  const xMax = Math.max(run.durationMs / 1000, lastSecond);
  const stored = await until(async () => {
    const shares = await drawnShares();
    return shares.length === 3 && shares.every((s) => s >= lastSecond / xMax - 0.03) ? shares : null;
  }, `the stored charts up to second ${lastSecond} of ${xMax}`);
  assert.equal(stored.length, 3);
});

test("a perfect quick check is marked right, with the core's explanation under each question", async () => {
  const course = await bridge.call("academy.course");
  const lessonId = course.units.flatMap((u) => u.lessons).find((l) => l.questions >= 2).id;
  const lesson = await bridge.call("academy.lesson", { id: lessonId });
  // The right options, as the core itself marks them.
  const probe = await bridge.call("academy.quiz", { id: lessonId, answers: lesson.quiz.map(() => 0) });
  const right = probe.results.map((r) => r.answer);

  await bridge.call("workspace.close");
  await page.reload();
  await page.getByRole("button", { name: /^Training Bootcamp/ }).click();
  await page.getByRole("heading", { name: "Course map" }).waitFor();
  await page.evaluate(() => window.scrollTo(0, 0));
  const unit = course.units.find((u) => u.lessons.some((l) => l.id === lessonId));
  const lessonMeta = unit.lessons.find((l) => l.id === lessonId);
  const unitRow = page.getByRole("button", { name: new RegExp(unit.title) }).first();
  if (!(await page.getByRole("button", { name: new RegExp(lessonMeta.title) }).count())) await unitRow.click();
  await page
    .getByRole("button", { name: new RegExp(lessonMeta.title) })
    .first()
    .click();
  const check = page.getByRole("region", { name: "Quick check" });
  await check.waitFor();
  for (const [i, q] of lesson.quiz.entries()) {
    assert.ok(q.options.length > right[i]);
    await check
      .getByRole("group", { name: new RegExp(`^Question ${i + 1}: `) })
      .getByRole("radio")
      .nth(right[i])
      .check();
  }
  await check.getByRole("button", { name: "Check my answers" }).click();
  // The celebration of a perfect score may open above the page; the marks are read beneath it.
  const marked = page.locator(".quick-check");
  const score = marked.getByTestId("quiz-score");
  await score.waitFor();
  assert.equal(await score.textContent(), `${lesson.quiz.length} of ${lesson.quiz.length} right. Perfect!`);
  const questions = marked.locator("fieldset.quiz-question");
  assert.equal(await questions.count(), lesson.quiz.length);
  for (const [i] of lesson.quiz.entries()) {
    const group = questions.nth(i);
    assert.equal(await group.locator(".tone-danger-text").count(), 0, `question ${i + 1} has no option in red`);
    assert.equal(await group.locator("label").nth(right[i]).getAttribute("class"), "tone-success-text");
    assert.match(await group.textContent(), /Right! \S/, `question ${i + 1} explains`);
  }
  assert.equal(await marked.getByRole("button", { name: "Try again", includeHidden: true }).count(), 0);
});
