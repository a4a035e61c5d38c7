// The window against the real core (tavrel-test-bridge), where the order of the core's answers or
// its events matter: the page's start asks for the settings, the workspace, the agents' state and
// the course first and starts the console only after those answered, and reads the workspace's
// servers, load tests and scenarios only then, each auto-start or resync after its lists; "Pick from the response" of
// a scenario step is a pop-over under its button that Escape closes, handing the focus back; the
// agent approval dialog shows every line of what it asks. A node http server on 127.0.0.1 is the
// step's peer. axe finds nothing serious or critical.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, test } from "node:test";
import { axeCheck, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

let http, session, page;

before(async () => {
  http = createServer((_req, res) => {
    res.writeHead(200, { "content-type": "application/json", "x-request-id": "abc-123" });
    res.end(JSON.stringify({ cart: { id: 7, items: [{ name: "tea" }] } }));
  });
  await new Promise((ok) => http.listen(0, "127.0.0.1", ok));
  session = await openWorkspacePage("Gaps", async (bridge) => {
    const path = await bridge.call("request.create", {
      parent: "",
      request: { name: "Cart", seq: 0, method: "GET", url: `http://127.0.0.1:${http.address().port}/cart` },
    });
    await bridge.call("scenario.create", { scenario: { name: "Checkout", seq: 0, steps: [{ type: "request", request: path }] }, folder: "" });
  });
  ({ page } = session);
});

after(async () => {
  await session?.close();
  await new Promise((ok) => (http ? http.close(ok) : ok()));
});

const rail = (name) => page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name, exact: true });

test("the start asks for settings, workspace, agents and course first; the console and the workspace's lists come after their answers", async () => {
  // What the page asks the core, in order, from a fresh load (the workspace stays open in the core);
  // the page is left first, so nothing of the last one's calls is counted.
  const address = page.url();
  await page.goto("about:blank");
  const seen = [];
  const methodOf = (r) => {
    try {
      return JSON.parse(r.postData() ?? "{}").method;
    } catch {
      return undefined;
    }
  };
  const onRequest = (r) => r.url().endsWith("/bridge/rpc") && seen.push(`ask ${methodOf(r)}`);
  const onDone = (r) => r.url().endsWith("/bridge/rpc") && seen.push(`answered ${methodOf(r)}`);
  page.on("request", onRequest);
  page.on("requestfinished", onDone);
  await page.goto(address);
  await page.getByRole("tree", { name: "Collection" }).waitFor();
  await until(() => seen.includes("answered console.list"), "the console's list");
  await until(() => seen.includes("answered server.autoStart") && seen.includes("answered load.active"), "the auto-start and the load run's resync");
  page.off("request", onRequest);
  page.off("requestfinished", onDone);
  const at = (entry) => {
    const i = seen.indexOf(entry);
    assert.ok(i >= 0, `${entry} in ${seen.join(", ")}`);
    return i;
  };
  const consoleAsked = at("ask console.list");
  for (const first of ["settings.get", "app.info", "workspace.current", "agent.state", "academy.workspace", "academy.lab", "academy.progress"])
    assert.ok(at(`ask ${first}`) < consoleAsked, `${first} is asked before the console: ${seen.join(", ")}`);
  for (const loaded of ["settings.get", "app.info", "workspace.current"])
    assert.ok(at(`answered ${loaded}`) < consoleAsked, `the console starts after ${loaded} answered: ${seen.join(", ")}`);
  // The open workspace's servers, load tests and scenarios are read once that start answered; the
  // auto-start waits for the servers and what runs, the load run's resync for the load tests.
  const startAnswered = Math.max(
    ...["settings.get", "app.info", "workspace.current", "agent.state", "academy.workspace", "academy.lab", "academy.progress"].map((m) => at(`answered ${m}`)),
  );
  for (const followed of ["server.list", "server.running", "load.list", "scenario.list", "server.autoStart", "load.active"])
    assert.ok(at(`ask ${followed}`) > startAnswered, `${followed} is asked after the start answered: ${seen.join(", ")}`);
  for (const before of ["server.list", "server.running"])
    assert.ok(at(`answered ${before}`) < at("ask server.autoStart"), `the auto-start waits for ${before}: ${seen.join(", ")}`);
  assert.ok(at("answered load.list") < at("ask load.active"), `the load run's resync waits for the load tests: ${seen.join(", ")}`);
  assert.equal(seen.filter((e) => e === "ask server.autoStart").length, 1, `one auto-start: ${seen.join(", ")}`);
});

test("Pick from the response is a pop-over under its button: Escape closes it and the focus goes back", async () => {
  await rail("Scenarios").click();
  await page
    .getByRole("tree", { name: "Scenarios" })
    .getByRole("treeitem", { name: /^Checkout/ })
    .click();
  await page.locator(".scenario-tab").waitFor();
  await page.getByRole("button", { name: "Run only this step, with the values of the last run" }).first().click();
  await page.locator(".run-summary .badge").waitFor();
  await page.locator('li[data-path="steps/0"] .step-toggle').click();
  const trigger = page.getByRole("button", { name: "Pick from the response" });
  await trigger.click();
  const search = page.getByRole("textbox", { name: "Search the response" });
  await search.waitFor();
  // Beside the page, not over it: no modal flag, no overlay, the tab stays in reach.
  const popover = page.locator(".popover");
  assert.equal(await popover.getAttribute("aria-modal"), null);
  assert.equal(await page.locator(".overlay").count(), 0);
  assert.equal(await page.locator(".scenario-tab").evaluate((el) => !!el.closest("[aria-hidden=true]")), false);
  assert.equal(await search.evaluate((el) => el === document.activeElement), true);
  // It opens under its button.
  const [under, box] = [await trigger.boundingBox(), await popover.boundingBox()];
  assert.ok(box.y >= under.y + under.height - 1 || box.y + box.height <= under.y + 1, "the pop-over lies above or below its button");
  await axeCheck(page, ".popover", "the response picker");
  await search.fill("nothing like it");
  await page.getByText("Nothing matches “nothing like it”.").waitFor();
  await page.keyboard.press("Escape");
  await search.waitFor({ state: "detached" });
  // The focus goes back once the closed pop-over has gone, in a task of its own.
  await until(() => trigger.evaluate((el) => el === document.activeElement), "the focus back on the trigger");
  // Opened again it starts with an empty search; a row picked adds the output and closes it.
  await trigger.click();
  assert.equal(await search.inputValue(), "");
  await page.getByRole("button", { name: /\$\.cart\.items\[0\]\.name/ }).click();
  await search.waitFor({ state: "detached" });
  assert.notEqual(await page.getByRole("textbox", { name: "Output 1 of Cart: variable" }).inputValue(), "");
  await axeCheck(page, ".scenario-tab", "the scenario tab after picking");
});

test("the agent approval dialog shows every line of what it asks, with nothing folded", async () => {
  const script = Array.from({ length: 60 }, (_, i) => `pm.environment.set("k${i}", ${i});`).join("\n");
  const long = "x".repeat(3000);
  await session.bridge.call("bridge.emit", {
    event: {
      type: "agent",
      event: {
        type: "confirm",
        request: {
          id: "q-gaps",
          sessionId: "s-gaps",
          title: "Change the scripts of Cart?",
          message: "An agent wants to change a request.",
          expiresAt: Date.now() + 50_000,
          client: "Test agent",
          items: ["Pre-request script:", script, long],
          danger: false,
          kind: "change",
          sessionOption: false,
          confirmLabel: "Change",
        },
      },
    },
  });
  const dialog = page.getByRole("dialog", { name: "Change the scripts of Cart?" });
  await dialog.waitFor();
  assert.deepEqual(await dialog.locator(".agent-approval li").allTextContents(), ["Pre-request script:", script, long]);
  assert.equal(await dialog.getByText(/Show all|Show less/).count(), 0);
  // Nothing runs past the dialog's side: the long line wraps, and the dialog scrolls to its end.
  const wide = await dialog.locator(".agent-approval").evaluate((el) => [...el.querySelectorAll("li, pre")].some((n) => n.scrollWidth > n.clientWidth + 1));
  assert.equal(wide, false);
  await axeCheck(page, '[role="dialog"]', "the agent approval dialog");
  await dialog.getByRole("button", { name: "Deny" }).click();
  await dialog.waitFor({ state: "detached" });
});
