// The network tools against the real core (tavrel-test-bridge) and real
// peers on 127.0.0.1: the port check and TCP ping against nginx and a closed
// port, the interface list against `ip -j addr`, the TLS inspector against
// nginx's TLS port and the certificate decoder against `openssl x509`, the
// DNS lookup against a local unbound (checked with kdig), and the HTTP/3
// check's verdicts: a plain-HTTP port it cannot reach, and caddy answering
// over QUIC. Errors show in place; axe finds nothing serious or
// critical; screenshots light and dark.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createConnection } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import { freePort, startNginx } from "./nginx.mjs";
import { startUnbound } from "./unbound.mjs";
import { axeCheck as checkAxe, shoot as shootBoth, until } from "./support.mjs";
import { openWorkspacePage } from "./workspace-page.mjs";

let bridge, page, close, nginx, closedPort, openPort;
let problems = [];
const peers = [];
const dir = mkdtempSync(join(tmpdir(), "tavrel-e2e-net-"));

const axeCheck = (what) => checkAxe(page, ".tool-tab", what);
const shoot = (name) => shootBoth(page, `tools-${name}`);

async function listening(port) {
  for (let i = 0; i < 400; i++) {
    const up = await new Promise((ok) => {
      const s = createConnection({ host: "127.0.0.1", port });
      s.once("connect", () => {
        s.destroy();
        ok(true);
      });
      s.once("error", () => ok(false));
    });
    if (up) return;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  throw new Error(`nothing listens on ${port}`);
}

function startPeer(program, args, env = process.env) {
  const child = spawn(program, args, { stdio: ["ignore", "ignore", "pipe"], env });
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  peers.push(child);
  return { child, errors: () => err };
}

async function openTool(label) {
  await page.getByRole("navigation", { name: "Sidebar sections" }).getByRole("button", { name: "Tools", exact: true }).click();
  await page
    .getByRole("list", { name: "Tools" })
    .getByRole("button", { name: new RegExp(`^${label}`) })
    .click();
  await page.locator(".tool-tab h2", { hasText: label }).waitFor();
}

before(async () => {
  const icon = fileURLToPath(new URL("../public/icon.png", import.meta.url));
  nginx = await startNginx({ iconPath: icon });
  openPort = Number(new URL(nginx.http).port);
  closedPort = await freePort();
  ({ bridge, page, problems, close } = await openWorkspacePage("NetTools"));
});

after(async () => {
  await close?.();
  await nginx?.close();
  for (const p of peers) p.kill("SIGTERM");
  rmSync(dir, { recursive: true, force: true });
});

test("the port check finds nginx's port open and a free port closed, and says what is wrong with its input", async () => {
  await openTool("Port check");
  const tool = page.locator(".port-check");
  await tool.getByText("Check which ports are open").waitFor();
  await tool.getByRole("button", { name: "Check", exact: true }).click();
  await tool.getByRole("alert").getByText("Enter a host name or IP address").waitFor();

  await tool.getByRole("textbox", { name: "Host" }).fill("127.0.0.1");
  await tool.getByRole("button", { name: "Custom", exact: true }).click();
  const custom = tool.getByRole("textbox", { name: "Custom ports" });
  for (const [text, message] of [
    ["9-1", "Invalid range '9-1': the start is after the end"],
    ["70000", "Port '70000' is out of range (1–65535)"],
  ]) {
    await custom.fill(text);
    await tool.locator(".field-error").getByText(message).waitFor();
    assert.equal(await custom.getAttribute("aria-invalid"), "true");
  }
  await custom.fill(`${openPort}, ${closedPort}`);
  await custom.press("Enter");
  await until(async () => ((await tool.getByTestId("ports-progress").textContent()) ?? "").includes("2 / 2"), "both ports checked");
  await tool.getByTestId("ports-progress").getByText("Checking 127.0.0.1").waitFor();
  await tool.getByTestId(`port-${openPort}`).getByText("Open").waitFor();
  await tool.getByTestId(`port-${closedPort}`).getByText("Closed").waitFor();
  // A table of its own headings, with no name of its own; open ports are listed first.
  assert.deepEqual(await tool.getByRole("table").locator("thead th").allTextContents(), ["Port", "Service", "Status", "Time"]);
  assert.equal(await tool.getByRole("table").getAttribute("aria-label"), null);
  assert.equal(await tool.locator("progress").getAttribute("aria-label"), null);
  assert.equal(await tool.locator("tbody tr").first().getAttribute("data-testid"), `port-${openPort}`);
  await until(async () => (await tool.getByRole("button", { name: "Check", exact: true }).count()) === 1, "the run to end");
  assert.equal(await tool.getByTestId("tile-Open").locator(".stat-tile-value").textContent(), "1");
  assert.equal(await tool.getByTestId("tile-Closed").locator(".stat-tile-value").textContent(), "1");
  await axeCheck("the port check with results");
  await shoot("port-check");
});

test("TCP ping to nginx counts every reply", async () => {
  await openTool("Ping");
  const tool = page.locator(".ping");
  await tool.getByText("Measure round-trip times").waitFor();
  await tool.getByRole("textbox", { name: "Host" }).fill("127.0.0.1");
  await tool.getByRole("button", { name: "TCP", exact: true }).click();
  await tool.getByRole("textbox", { name: "TCP port" }).fill(String(openPort));
  await tool.getByRole("combobox", { name: "Count" }).selectOption("4");
  await tool.getByRole("combobox", { name: "Interval" }).selectOption("500");
  await tool.getByRole("button", { name: "Start" }).click();
  await tool.getByTestId("ping-target").getByText(`TCP connect to 127.0.0.1:${openPort}`).waitFor();
  await until(async () => (await tool.getByTestId("tile-Received").locator(".stat-tile-value").textContent()) === "4", "four replies");
  assert.equal(await tool.getByTestId("tile-Sent").locator(".stat-tile-value").textContent(), "4");
  assert.equal(await tool.getByTestId("tile-Loss").locator(".stat-tile-value").textContent(), "0%");
  await tool.getByRole("button", { name: "Start" }).waitFor();
  const replies = tool.getByRole("table");
  assert.deepEqual(await replies.locator("thead th").allTextContents(), ["#", "Time", "Result"]);
  assert.equal(await replies.getAttribute("aria-label"), null, "the table has no name of its own");
  assert.equal(await replies.locator("tbody tr").count(), 4);
  await axeCheck("ping with replies");
  await shoot("ping");

  // A ping to a closed port reports each failure as a reply without a time.
  await tool.getByRole("textbox", { name: "TCP port" }).fill(String(closedPort));
  await tool.getByRole("button", { name: "Start" }).click();
  await until(async () => (await tool.getByTestId("tile-Sent").locator(".stat-tile-value").textContent()) === "4", "four attempts");
  await tool.getByTestId("tile-Loss").getByText("100%").waitFor();
});

test("the interface list shows this computer's addresses as ip reports them", async () => {
  await openTool("Network interfaces");
  const tool = page.locator(".interfaces");
  const reported = JSON.parse(execFileSync("ip", ["-j", "addr"]).toString());
  const v4 = reported.flatMap((i) => (i.addr_info ?? []).filter((a) => a.family === "inet").map((a) => a.local));
  assert.ok(v4.includes("127.0.0.1"));
  for (const ip of v4) await tool.getByTestId(`address-${ip}`).waitFor();
  await tool.getByRole("table", { name: "Network interfaces" }).getByText("loopback", { exact: true }).first().waitFor();
  const headings = (table) => table.locator("thead th").allTextContents();
  assert.deepEqual(await headings(tool.getByRole("table", { name: "Network interfaces" })), ["Interface", "Address", "Type", ""]);
  await axeCheck("the network interfaces");
  await shoot("interfaces");
});

test("the TLS inspector reads nginx's certificate, and the decoder agrees with openssl x509", async () => {
  const { cert, key } = nginx;
  const port = Number(new URL(nginx.https).port);
  const fingerprint = execFileSync("openssl", ["x509", "-in", cert, "-noout", "-fingerprint", "-sha256"]).toString().split("=")[1].trim();
  const hex = (s) => s.replace(/[^0-9a-f]/gi, "").toLowerCase();

  await openTool("TLS inspector");
  const tool = page.locator(".tls-inspector");
  await tool.getByText("Inspect a server's TLS").waitFor();
  await tool.getByRole("button", { name: "Inspect" }).click();
  await tool.getByRole("alert").getByText("Enter a host name, host:port or URL").waitFor();
  await tool.getByRole("textbox", { name: "Server", exact: true }).fill(`127.0.0.1:${port}`);
  await tool.getByRole("textbox", { name: "Server", exact: true }).press("Enter");
  await tool.getByRole("region", { name: "Summary" }).getByText("Not trusted", { exact: true }).waitFor({ timeout: 120000 });
  const leaf = tool.getByRole("article", { name: "Server certificate" });
  const sha = (scope) =>
    scope
      .locator(".kv-row")
      .filter({ has: page.locator(".kv-row-label", { hasText: /^SHA-256$/ }) })
      .locator(".kv-row-value");
  const shown = await sha(leaf).textContent();
  assert.equal(hex(shown), hex(fingerprint));
  await leaf.getByText(/^Expires in [01] days?$/).waitFor();
  await axeCheck("the TLS inspector's report");
  await shoot("tls");

  // The decoder: the same certificate pasted, then its key alone, then both.
  await openTool("Certificate decoder");
  const decoder = page.locator(".cert-decoder");
  await decoder.getByText("Decode a certificate").waitFor();
  const text = decoder.getByRole("textbox", { name: "PEM text" });
  await text.fill(readFileSync(cert, "utf8"));
  // openssl makes its self-signed certificates CAs: the decoder calls it a root.
  const card = decoder.getByRole("article", { name: /^1 · (Root certificate|Certificate)$/ });
  await card.waitFor();
  assert.equal(hex(await sha(card).textContent()), hex(fingerprint));
  await axeCheck("the certificate decoder");
  await shoot("cert-decoder");
  await text.fill(readFileSync(key, "utf8"));
  await decoder.getByTestId("belongs-to").getByText("Paste its certificate too to check").waitFor();
  await decoder.getByText("not shown").waitFor();
  await text.fill(readFileSync(cert, "utf8") + readFileSync(key, "utf8"));
  await decoder.getByTestId("belongs-to").getByText("certificate 1 (127.0.0.1)").waitFor();
  await text.fill("-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n");
  await until(async () => (await decoder.locator(".tool-error, .tone-danger-text").count()) > 0, "the decoder's error");
});

test("the DNS lookup shows unbound's answer as kdig sees it, and NXDOMAIN as an answer", async (t) => {
  const unbound = await startUnbound();
  t.after(() => unbound.close());
  const port = unbound.port;
  const oracle = unbound.dig("www.example.test", "A").answers.join("\n");

  await openTool("DNS lookup");
  const tool = page.locator(".dns-lookup");
  await tool.getByText("Look up a name").waitFor();
  await tool.getByRole("radio", { name: "Custom…" }).click();
  const server = tool.getByRole("textbox", { name: "DNS server" });
  await server.fill("tls://127.0.0.1:99999");
  await tool.getByText("Ports go from 1 to 65535").waitFor();
  await server.fill(`127.0.0.1:${port}`);
  const name = tool.getByRole("textbox", { name: "Name to look up" });
  await name.fill("www.example.test");
  await name.press("Enter");
  const answer = tool.getByRole("table", { name: "Answer" });
  await answer.waitFor();
  const shown = (await answer.locator("tbody tr td:nth-child(4)").allTextContents()).sort();
  assert.deepEqual(shown, oracle.split("\n").sort());
  assert.deepEqual(await answer.locator("thead th").allTextContents(), ["Name", "Type", "TTL", "Data", ""]);
  assert.match(await tool.getByTestId("dns-source").textContent(), new RegExp(`^UDP · 127\\.0\\.0\\.1\\D${port}$`));
  await tool.locator(".dns-result").getByText("NOERROR", { exact: true }).waitFor();
  await axeCheck("the DNS lookup's answer");
  await shoot("dns");

  await name.fill("missing.example.test");
  await name.press("Enter");
  await tool.locator(".dns-result").getByText("NXDOMAIN", { exact: true }).waitFor();
  await tool.getByText("The name does not exist. The SOA record below says how long resolvers may cache this.").waitFor();
  await tool.getByRole("table", { name: "Authority" }).getByText("SOA").waitFor();
  // Both lookups are in the recent row, newest first.
  assert.deepEqual(await tool.locator('[aria-label="Recent"]').locator("button").allTextContents(), ["A missing.example.test", "A www.example.test"]);

  // An IP address offers its reverse name.
  await name.fill("192.0.2.10");
  await tool.getByRole("button", { name: "Look up its name (PTR)" }).click();
  await tool.getByTestId("dns-reverse").getByText("10.2.0.192.in-addr.arpa").waitFor();

  // A server that does not answer: the error view names the kind.
  const silent = await freePort();
  await server.fill(`tcp://127.0.0.1:${silent}`);
  await name.fill("www.example.test");
  await name.press("Enter");
  await tool.locator(".dns-error").getByText("Could not reach the DNS server").waitFor();
  await axeCheck("the DNS lookup's error");
});

test("the HTTP/3 check of a plain-HTTP port checks https and says it could not reach the site", async () => {
  await openTool("HTTP/3 check");
  const tool = page.locator(".http3-check");
  await tool.getByRole("textbox", { name: "URL to check" }).fill(`http://127.0.0.1:${closedPort}/`);
  await tool.getByRole("button", { name: "Check" }).click();
  await tool.getByText("HTTP/3 only works over https, so https:// was checked.").waitFor();
  await tool.getByTestId("http3-verdict").getByText("Could not reach the site").waitFor({ timeout: 120000 });
  await tool.getByText("Unknown (the HTTP/1.1 / HTTP/2 request failed).").waitFor();
  await axeCheck("the HTTP/3 check's verdict");
  await shoot("http3");
});

test("the HTTP/3 check of caddy serving h3 on 127.0.0.1 says it speaks HTTP/3 and compares the two protocols", async () => {
  // caddy with a certificate made for the run, trusted through the CA setting
  // that both sends of the check use.
  const home = join(dir, "caddy");
  const cert = join(dir, "caddy-cert.pem");
  const key = join(dir, "caddy-key.pem");
  execFileSync(
    "openssl",
    [
      "req",
      "-x509",
      "-newkey",
      "ec",
      "-pkeyopt",
      "ec_paramgen_curve:P-256",
      "-nodes",
      "-days",
      "1",
      "-subj",
      "/CN=127.0.0.1",
      "-addext",
      "subjectAltName=IP:127.0.0.1",
      "-keyout",
      key,
      "-out",
      cert,
    ],
    { stdio: "ignore" },
  );
  const port = await freePort();
  writeFileSync(
    join(dir, "Caddyfile"),
    `{
	admin off
	skip_install_trust
	auto_https disable_redirects
	storage file_system ${home}/data
	http_port ${await freePort()}
	https_port ${port}
	servers {
		protocols h1 h2 h3
	}
}
https://127.0.0.1:${port} {
	bind 127.0.0.1
	tls ${cert} ${key}
	respond /hello "hello over h3" 200
}
`,
  );
  const env = { ...process.env, HOME: home, XDG_CONFIG_HOME: home, XDG_DATA_HOME: home };
  const caddy = startPeer("caddy", ["run", "--config", join(dir, "Caddyfile"), "--adapter", "caddyfile"], env);
  await listening(port).catch((error) => assert.fail(`${error.message}: ${caddy.errors()}`));
  const settings = await bridge.call("settings.get");
  await bridge.call("settings.save", { settings: { ...settings, tls: { ...settings.tls, caCertPath: cert } } });
  try {
    await openTool("HTTP/3 check");
    const tool = page.locator(".http3-check");
    await tool.getByRole("textbox", { name: "URL to check" }).fill(`https://127.0.0.1:${port}/hello`);
    await tool.getByRole("button", { name: "Check" }).click();
    const verdict = tool.getByTestId("http3-verdict");
    await verdict.getByText("Speaks HTTP/3", { exact: true }).waitFor({ timeout: 120000 });
    await verdict.getByText("Advertised in Alt-Svc and answered over QUIC with 200 OK.").waitFor();
    // caddy advertises its own port for h3.
    await tool.getByText(new RegExp(`^Alt-Svc: .*h3=":${port}"`)).waitFor();
    const row = async (label) =>
      await tool
        .getByRole("table", { name: "Comparison" })
        .getByRole("row")
        .filter({ has: page.getByRole("rowheader", { name: label, exact: true }) })
        .locator("td")
        .allTextContents();
    assert.deepEqual(await row("Result"), ["200 OK", "200 OK"]);
    assert.deepEqual(await tool.getByRole("table", { name: "Comparison" }).locator("thead th").allTextContents(), [
      "",
      "HTTP/1.1 / HTTP/2 (TCP)",
      "HTTP/3 (QUIC)",
    ]);
    const [overTcp, overQuic] = await row("Protocol");
    assert.match(overTcp, /^HTTP\/(1\.1|2)$/);
    assert.equal(overQuic, "HTTP/3");
    assert.deepEqual(await row("ALPN"), [overTcp === "HTTP/2" ? "h2" : "http/1.1", "h3"]);
    assert.deepEqual(await row("Final URL"), [`https://127.0.0.1:${port}/hello`, `https://127.0.0.1:${port}/hello`]);
    assert.equal(
      await tool
        .getByRole("row")
        .filter({ has: page.getByRole("rowheader", { name: "Error", exact: true }) })
        .count(),
      0,
    );
    await tool.getByTestId("http3-footer").waitFor();
    await axeCheck("the HTTP/3 check's success");
    await shoot("http3-ok");
  } finally {
    await bridge.call("settings.save", { settings });
  }
});

test("the page logged no errors", () => {
  assert.deepEqual(problems, []);
});
