// The settings dialog against the real application core (tavrel-test-bridge):
// a manual proxy with Basic auth (tinyproxy) entered and saved, its password
// shown as written in the dialog and absent from settings.json, and a send through it
// to nginx passes; unsaved changes ask before closing; axe finds
// nothing serious or critical; screenshots light and dark.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { freePort, startNginx } from "./nginx.mjs";
import { axeCheck as checkAxe, shoot as shootBoth, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

const here = new URL(".", import.meta.url).pathname;
let bridge, page, close, nginx, tinyproxy, proxyPort;
let problems = [];

const axeCheck = (what) => checkAxe(page, "[role=dialog]", what);
const shoot = (name) => shootBoth(page, `settings-${name}`);
const dialog = () => page.getByRole("dialog", { name: "Settings" });
const section = (name) => dialog().getByRole("navigation").getByRole("button", { name, exact: true });

async function startTinyproxy(dir) {
  proxyPort = await freePort();
  const conf = join(dir, "tinyproxy.conf");
  writeFileSync(conf, `Port ${proxyPort}\nListen 127.0.0.1\nTimeout 10\nMaxClients 10\nAllow 127.0.0.1\nBasicAuth alice s3cr3t\nLogLevel Info\n`);
  const child = spawn("tinyproxy", ["-d", "-c", conf], { stdio: "ignore" });
  await until(async () => {
    const { createConnection } = await import("node:net");
    return await new Promise((ok) => {
      const s = createConnection(proxyPort, "127.0.0.1");
      s.once("connect", () => (s.destroy(), ok(true)));
      s.once("error", () => ok(false));
    });
  }, "tinyproxy listening");
  return child;
}

before(async () => {
  nginx = await startNginx({ iconPath: join(here, "..", "public", "icon.png") });
  // Loopback names always go direct; the IPv4-mapped address of the same
  // nginx is sent through the proxy.
  const port = new URL(nginx.http).port;
  ({ bridge, page, problems, close } = await openWorkspacePage("Settings", async (core, _ws, base) => {
    tinyproxy = await startTinyproxy(base);
    await core.call("request.create", { parent: "", request: { seq: 0, method: "GET", name: "Through", url: `http://[::ffff:127.0.0.1]:${port}/data.json` } });
  }));
});

after(async () => {
  tinyproxy?.kill();
  await close?.();
  await nginx?.close();
});

const sendThrough = async () => {
  await page
    .getByRole("treeitem", { name: /\bThrough\b/ })
    .first()
    .click();
  await page.getByRole("button", { name: "Send", exact: true }).click();
  await page.getByTestId("status").or(page.locator(".response-error")).first().waitFor();
};

test("a manual proxy with a password: shown as written in the dialog, kept out of settings.json, and a send passes", async () => {
  // Without credentials tinyproxy refuses: the proxy is really in the way.
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await section("Proxy").click();
  await dialog().getByRole("combobox", { name: "Proxy", exact: true }).selectOption("manual");
  const url = dialog().getByLabel("Proxy URL");
  await url.fill(`http://alice@127.0.0.1:${proxyPort}`);
  await dialog().getByRole("button", { name: "Save" }).click();
  await dialog().waitFor({ state: "hidden" });
  await sendThrough();
  // tinyproxy answers a missing login with 401 (nginx alone would answer 200).
  assert.match(await page.getByTestId("status").textContent(), /^401/);

  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await section("Proxy").click();
  await url.fill(`http://alice:s3cr3t@127.0.0.1:${proxyPort}`);
  assert.equal(await url.inputValue(), `http://alice:s3cr3t@127.0.0.1:${proxyPort}`, "shown while focused");
  await dialog().getByLabel("Bypass").focus();
  assert.equal(await url.inputValue(), `http://alice:s3cr3t@127.0.0.1:${proxyPort}`, "as written once the field is left");
  await axeCheck("the proxy section");
  await shoot("proxy");
  await dialog().getByRole("button", { name: "Save" }).click();
  await dialog().waitFor({ state: "hidden" });

  const file = readFileSync(join(bridge.dataDir, "settings.json"), "utf8");
  assert.match(file, new RegExp(`"url": "http://alice@127.0.0.1:${proxyPort}"`));
  assert.doesNotMatch(file, /s3cr/);
  assert.doesNotMatch(readFileSync(join(bridge.dataDir, "secrets.json"), "utf8"), /s3cr/);

  await sendThrough();
  assert.equal(await page.getByTestId("status").textContent(), "200 OK");
});

test("every section shows; leaving with unsaved changes asks, and discarding keeps the stored settings", async () => {
  const stored = await bridge.call("settings.get");
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  for (const name of ["General", "Requests", "Proxy", "Certificates", "Data & privacy", "Updates", "AI agents"]) {
    await section(name).click();
    await dialog().getByRole("region", { name }).waitFor();
  }
  await axeCheck("the AI agents section");
  await section("Requests").click();
  await dialog().getByLabel("Request timeout").fill("12x");
  assert.equal(await dialog().getByLabel("Request timeout").inputValue(), "12x", "shown as typed while it has the focus");
  await dialog().getByLabel("Connect timeout").fill("5");
  assert.equal(await dialog().getByLabel("Request timeout").inputValue(), "0", "not a number counts as 0");
  await dialog().getByLabel("Request timeout").focus();
  assert.equal(await dialog().getByLabel("Connect timeout").inputValue(), "100", "raised to its minimum on leaving");
  await page.keyboard.press("Escape");
  await dialog().getByText("Discard unsaved changes?").waitFor();
  await dialog().getByRole("button", { name: "Discard" }).click();
  await dialog().waitFor({ state: "hidden" });
  assert.deepEqual(await bridge.call("settings.get"), stored);
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
