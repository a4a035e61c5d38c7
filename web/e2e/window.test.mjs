// The panes around the request screens against the real core
// (tavrel-test-bridge): the help pane and the docs tab, the AI agents pane
// with its setup commands, and the Training Bootcamp entry of the start
// screen, which opens the practice workspace and the course.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { startNginx } from "./nginx.mjs";
import { axeCheck as checkAxe, shoot as shootBoth, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

let bridge, page, close, nginx;
let problems = [];

async function section(label) {
  await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: label, exact: true }).click();
}

before(async () => {
  nginx = await startNginx({ iconPath: fileURLToPath(new URL("../public/icon.png", import.meta.url)) });
  ({ bridge, page, problems, close } = await openWorkspacePage("Window"));
});

after(async () => {
  await close?.();
  await nginx?.close();
});

let sends = 0;
const sendTo = (path) =>
  bridge.call("http.send", {
    requestId: `console-${++sends}`,
    request: { name: `Console ${sends}`, seq: 0, method: "GET", url: `${nginx.http}${path}` },
    path: null,
    standalone: true,
  });

test("the console drawer lists what the core sent, opens its details and counts failures while closed", async () => {
  const rail = page.getByRole("navigation", { name: "Sidebar sections" });
  await rail.getByRole("button", { name: "Console", exact: true }).click();
  const panel = page.getByRole("region", { name: "Console" });
  await panel.waitFor();
  // Lines of earlier suites' sends may be there: start from an empty console.
  if (await panel.getByRole("button", { name: "Clear the console" }).isEnabled()) await panel.getByRole("button", { name: "Clear the console" }).click();
  await panel.getByText("Nothing sent yet").waitFor();

  await sendTo("/data.json");
  await sendTo("/missing.json");
  await until(async () => (await panel.getByTestId("console-count").textContent()) === "2 lines", "two console lines");
  const ok = panel.locator(".console-line", { hasText: "/data.json" });
  await ok.getByText("200", { exact: true }).waitFor();
  await ok.getByRole("button").click();
  await ok.getByText("Response headers").waitFor();
  await ok
    .getByText(/content-type/i)
    .first()
    .waitFor();
  await ok.locator(".console-details").getByText("Response body").waitFor();
  await checkAxe(page, ".console-panel", "the console with an open line");
  await shootBoth(page, "console");

  await panel.getByRole("button", { name: "Errors", exact: true }).click();
  await until(async () => (await panel.getByTestId("console-count").textContent()) === "1 of 2", "only the 404");
  await panel.locator(".console-line", { hasText: "/missing.json" }).getByText("404", { exact: true }).waitFor();
  await panel.getByRole("button", { name: "All", exact: true }).click();
  await panel.getByRole("textbox", { name: "Filter the console" }).fill("data.json");
  await until(async () => (await panel.getByTestId("console-count").textContent()) === "1 of 2", "the search");
  await panel.getByRole("textbox", { name: "Filter the console" }).fill("");

  await panel.getByRole("button", { name: "Close the console" }).click();
  await sendTo("/missing.json");
  await sendTo("/gone.json");
  await sendTo("/data.json");
  await rail.getByRole("img", { name: "2 failed since the console was open" }).waitFor();
  await page.keyboard.press("Control+j");
  await panel.waitFor();
  await until(async () => (await rail.getByRole("img", { name: /failed since the console was open/ }).count()) === 0, "the badge to go");
  await panel.getByRole("button", { name: "Clear the console" }).click();
  await panel.getByText("Nothing sent yet").waitFor();
  await panel.getByRole("button", { name: "Close the console" }).click();
});

test("the help pane opens the docs tab at a topic, every time it is asked", async () => {
  await section("Docs");
  const pane = page.getByRole("navigation", { name: "Help" });
  await pane.getByRole("button", { name: /^Start here/ }).click();
  const docs = page.locator(".docs-page");
  await docs.getByRole("heading", { name: "Everything Tavrel can do" }).waitFor();
  // The quick start's key combinations are drawn as key caps.
  assert.ok((await docs.locator(".docs-box .key-combo").count()) >= 4);
  // A section is shown when its heading lies inside the scrolled tab's visible part.
  const inView = (id) =>
    page.evaluate((id) => {
      const box = document.getElementById(id)?.getBoundingClientRect();
      const view = document.querySelector(".tool-tab")?.getBoundingClientRect();
      return !!box && !!view && box.top >= view.top - 2 && box.top + 20 <= view.bottom;
    }, id);
  await pane.getByRole("button", { name: "Tools", exact: true }).click();
  await until(() => inView("doc-tools"), "the tools topic scrolled into view");
  // The same topic asked again after scrolling away is shown again.
  await page.evaluate(() => document.querySelector(".tool-tab")?.scrollTo({ top: 0 }));
  await until(async () => !(await inView("doc-tools")), "the page back at its top");
  await pane.getByRole("button", { name: "Tools", exact: true }).click();
  await until(() => inView("doc-tools"), "the tools topic scrolled into view again");
  await pane.getByRole("button", { name: "Keyboard shortcuts" }).click();
  await until(() => inView("doc-shortcuts"), "the shortcuts scrolled into view");
  // One docs tab, however often help is opened.
  assert.equal(await page.locator(".docs-page").count(), 1);
  const version = (await bridge.call("app.info", {})).version;
  await docs.locator(".docs-footer").getByText(`Tavrel ${version}`).waitFor();
  await checkAxe(page, ".tool-tab", "the docs tab");
  await shootBoth(page, "docs-tab");
});

test("the agents pane shows how to connect an agent, with no agent connected to the core", async () => {
  const state = await bridge.call("agent.state", {});
  assert.deepEqual(state.sessions, []);
  assert.deepEqual(state.activity, []);
  assert.deepEqual(state.pending, []);
  await section("AI agents");
  const pane = page.locator(".agents-pane");
  await pane.getByText("No AI agent activity yet").waitFor();
  const info = await bridge.call("app.info", {});
  const cli = info.cliPath === null ? "tavrel" : /[\s"]/.test(info.cliPath) ? `"${info.cliPath}"` : info.cliPath;
  await pane.getByText(`claude mcp add --scope user tavrel -- ${cli} mcp`).waitFor();
  await pane.getByRole("button", { name: "AI agent settings…" }).waitFor();
  // The state was read: no load error, no connected agents.
  assert.equal(await pane.getByRole("alert").count(), 0);
  assert.equal(await pane.locator(".agent-sessions").count(), 0);
  await checkAxe(page, ".agents-pane", "the agents pane");
  await shootBoth(page, "agents-pane");
});

test("the Training Bootcamp card opens the practice workspace and the course map", async () => {
  await bridge.call("workspace.close");
  await page.reload();
  const card = page.getByRole("button", { name: /^Training Bootcamp/ });
  await card.waitFor();
  await card.click();
  await page.getByRole("heading", { name: "Course map" }).waitFor();
  await page.getByText("Welcome to Bootcamp").first().waitFor();
  const current = await bridge.call("workspace.current");
  assert.ok(current, "the practice workspace is open");
  const course = await bridge.call("academy.course");
  assert.equal(course.units.length, 17);
  assert.equal(await page.locator(".toasts").getByText("Could not open the Academy").count(), 0);
  await shootBoth(page, "course-map");
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
