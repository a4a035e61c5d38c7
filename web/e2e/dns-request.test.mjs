// A saved DNS request against the real core (tavrel-test-bridge) and a local
// unbound, with kdig as the oracle: the record-type picker left of the
// address, the Resolver tab (server, recursion, timeout, saved with the
// request), the answer as kdig sees it, NOERROR without records, NXDOMAIN as
// an answer, and the error views of an undefined variable and of a server
// that never answers. axe finds nothing serious or critical; screenshots light
// and dark.
import assert from "node:assert/strict";
import { createSocket } from "node:dgram";
import { after, before, test } from "node:test";
import { freePort } from "./nginx.mjs";
import { axeCheck as checkAxe, findNode, shoot as shootBoth, until } from "./support.mjs";
import { startUnbound } from "./unbound.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

let bridge, page, close, unbound, silent;
let problems = [];

const axeCheck = (what) => checkAxe(page, ".request-tab", what);
const shoot = (name) => shootBoth(page, `dns-request-${name}`);
const tab = () => page.locator(".request-tab");
const response = () => tab().locator(".dns-response");
const query = () => tab().getByRole("button", { name: "Query", exact: true }).click();

async function pickType(type) {
  await tab().locator("button.dns-type").click();
  await page.getByRole("menuitem", { name: new RegExp(`^${type}\\b`) }).click();
  await tab().getByRole("button", { name: type, exact: true }).waitFor();
}

before(async () => {
  unbound = await startUnbound();
  // A UDP port that takes the question and never answers.
  silent = createSocket("udp4");
  await new Promise((ok) => silent.bind(0, "127.0.0.1", ok));
  ({ bridge, page, problems, close } = await openWorkspacePage("DnsRequest", async (core) => {
    await core.call("request.create", {
      parent: "",
      request: { name: "Www", kind: "dns", seq: 0, method: "A", url: "www.example.test", dns: { server: unbound.server } },
    });
  }));
});

after(async () => {
  await close?.();
  await unbound?.close();
  silent?.close();
});

test("a saved DNS request queries unbound through its Resolver tab and shows the answer kdig sees", async () => {
  await page
    .getByRole("treeitem", { name: /\bWww\b/ })
    .first()
    .click();
  await tab()
    .getByRole("tab", { name: /^Resolver/ })
    .waitFor();
  await tab()
    .getByText(/^Type the name in the address field/)
    .waitFor();
  // The saved server is not a preset: the custom field holds it, read as UDP.
  assert.equal(await tab().getByRole("radio", { name: "Custom…" }).getAttribute("aria-checked"), "true");
  assert.equal(await tab().getByRole("textbox", { name: "DNS server" }).inputValue(), unbound.server);
  await tab().locator(".resolver-picker").getByText("UDP", { exact: true }).waitFor();
  await response().getByText("Query to see the answer").waitFor();
  await axeCheck("the DNS request before its first query");

  await query();
  const answer = response().getByRole("table", { name: "Answer" });
  await answer.waitFor();
  const oracle = unbound.dig("www.example.test", "A");
  assert.equal(oracle.status, "NOERROR");
  assert.deepEqual((await answer.locator("tbody tr td:nth-child(4)").allTextContents()).sort(), oracle.answers.sort());
  await response().locator(".dns-result").getByText("NOERROR", { exact: true }).waitFor();
  assert.equal(await response().getByTestId("dns-source").textContent(), `UDP · ${unbound.server}`);
  // unbound sets RA; the request asked for recursion.
  assert.equal(await response().locator(".dns-flags").getByText("RD").getAttribute("class"), "flag-on");
  await axeCheck("the DNS request's answer");
  await shoot("answer");

  // Another type from the picker's field: letters and digits, upper-cased.
  await tab().locator("button.dns-type").click();
  const other = page.getByRole("textbox", { name: "Other record type" });
  await other.fill("t-x.t");
  assert.equal(await other.inputValue(), "TXT");
  await other.press("Enter");
  await page.keyboard.press("Escape");
  await tab().getByRole("button", { name: "TXT", exact: true }).waitFor();
  await query();
  const txt = unbound.dig("www.example.test", "TXT");
  await until(async () => (await response().getByTestId("dns-question").textContent()).endsWith("TXT"), "the TXT answer");
  assert.deepEqual(await response().getByRole("table", { name: "Answer" }).locator("tbody tr td:nth-child(4)").allTextContents(), txt.answers);

  await pickType("AAAA");
  await query();
  assert.deepEqual(unbound.dig("www.example.test", "AAAA"), { status: "NOERROR", answers: [] });
  await response().getByText("The name exists but has no AAAA records. The SOA record below says how long resolvers may cache this.").waitFor();
  await response().getByRole("table", { name: "Authority" }).getByText("SOA").waitFor();
});

test("NXDOMAIN is an answer; an undefined variable and a silent server are errors", async () => {
  await pickType("A");
  const address = tab().getByRole("textbox", { name: "URL" });
  await address.fill("missing.example.test");
  await query();
  assert.equal(unbound.dig("missing.example.test", "A").status, "NXDOMAIN");
  await response().locator(".dns-result").getByText("NXDOMAIN", { exact: true }).waitFor();
  await response().getByText("The name does not exist. The SOA record below says how long resolvers may cache this.").waitFor();

  await address.fill("{{nohost}}.example.test");
  await query();
  const error = response().locator(".dns-error");
  await error.getByText("Undefined variable").waitFor();
  await error.getByText(/nohost/).waitFor();
  assert.equal(await error.getByText(/^after /).count(), 0);
  await axeCheck("the DNS request's undefined variable");
  await error.getByRole("button", { name: "Open environments" }).click();
  await page.locator(".sidebar-head", { hasText: "Environments" }).waitFor();
  // The environments view opens on the workspace's variables (it has no environment): back to the request.
  await page.locator(".variables-tab").waitFor();
  await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Collection", exact: true }).click();
  await page
    .getByRole("tablist", { name: "Open tabs" })
    .getByRole("tab", { name: /\bWww\b/ })
    .click();
  await tab().waitFor();

  // The server that never answers, with a short timeout from the Resolver tab.
  await address.fill("www.example.test");
  await tab().getByRole("textbox", { name: "DNS server" }).fill(`127.0.0.1:${silent.address().port}`);
  await tab().getByLabel("Timeout (ms)").fill("400");
  await tab().getByRole("switch", { name: "Ask for recursion (RD)" }).click();
  await query();
  await error.getByText("No answer in time").waitFor();
  await error.getByText("The server did not answer. Try another resolver, or raise the timeout in the Resolver tab.").waitFor();
  await error.getByText(/^after /).waitFor();
  await axeCheck("the DNS request's timeout");
  await shoot("timeout");
});

test("the Resolver tab's choices are saved with the request", async () => {
  await tab().getByRole("textbox", { name: "DNS server" }).fill(unbound.server);
  await tab().getByLabel("Timeout (ms)").fill("");
  await page.keyboard.press("Control+s");
  const path = findNode(await bridge.call("workspace.tree"), "Www").path;
  await until(async () => (await bridge.call("request.read", { path })).dns?.recursion === false, "the saved request");
  const saved = await bridge.call("request.read", { path });
  assert.equal(saved.kind, "dns");
  assert.equal(saved.method, "A");
  assert.equal(saved.url, "www.example.test");
  assert.deepEqual(saved.dns, { server: unbound.server, recursion: false });
  assert.equal(saved.settings?.timeoutMs, undefined);
  // Recursion off still reaches unbound's local zone.
  await query();
  await response().getByRole("table", { name: "Answer" }).waitFor();
  assert.equal(await response().locator(".dns-flags").getByText("RD").getAttribute("class"), "flag-off");
});

test("every screen logged no errors", () => {
  assert.deepEqual(problems, []);
});
