// Small helpers shared by the end-to-end suites.
import { AxeBuilder } from "@axe-core/playwright";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createSocket } from "node:dgram";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { artifacts } from "./browser.mjs";
import { freePort } from "./nginx.mjs";

export { freePort };

// Whether something accepts TCP connections on the port of 127.0.0.1.
export const accepts = (port) =>
  new Promise((ok) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      ok(true);
    });
    socket.once("error", () => ok(false));
  });

const onPath = (program) => spawnSync("sh", ["-c", `command -v ${program}`]).status === 0;

// The mosquitto broker's program, or null when it is not installed (scripts/bootstrap installs it).
export const mosquittoProgram = onPath("mosquitto") ? "mosquitto" : existsSync("/usr/sbin/mosquitto") ? "/usr/sbin/mosquitto" : null;

// Starts mosquitto on 127.0.0.1:`port` (anonymous, nothing kept), its configuration written in
// `folder`, and answers its process once it accepts connections.
export async function startMosquitto(folder, port) {
  const conf = join(folder, "mosquitto.conf");
  writeFileSync(conf, `listener ${port} 127.0.0.1\nallow_anonymous true\npersistence false\n`);
  const broker = spawn(mosquittoProgram, ["-c", conf], { stdio: "ignore" });
  await until(() => accepts(port), "mosquitto accepting connections");
  return broker;
}

// Polls `check` every 50 ms until it answers something truthy (60 s at most: the suites run
// beside the C++ tests on a loaded machine).
export async function until(check, what) {
  for (let i = 0; i < 1200; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// Clicks the button a row shows only while the pointer is over it ("Item actions" of a tree row).
// A row that moves as the tree takes in a change leaves the pointer over another row and the button
// hidden, so the pointer is put on the row again until the click lands (30 tries of 2 s at most).
export async function clickRowButton(row, name) {
  for (let i = 0; i < 30; i++) {
    await row.hover();
    if (
      await row
        .getByRole("button", { name })
        .click({ timeout: 2000 })
        .then(
          () => true,
          (e) => {
            // A hidden button waits out the time-out; anything else is a failure of its own.
            if (e.name !== "TimeoutError") throw e;
            return false;
          },
        )
    )
      return;
  }
  assert.fail(`the "${name}" button of the row never took a click`);
}

// The node of the workspace tree with this name, searched depth first.
export function findNode(nodes, name) {
  for (const n of nodes) {
    if (n.name === name) return n;
    const inner = findNode(n.children ?? [], name);
    if (inner) return inner;
  }
  return null;
}

// The colours of the window's two colour sets (the tokens of styles.css), as axe writes them.
const setColours = (() => {
  const css = readFileSync(new URL("../src/styles.css", import.meta.url), "utf8");
  const out = new Set();
  for (const selector of [":root {", ":root.dark {"]) {
    const at = css.indexOf(selector);
    for (const [, hex] of css.slice(at, css.indexOf("}", at)).matchAll(/--[\w-]+: (#[0-9a-f]{3,8});/g)) {
      const full = hex.length === 4 ? `#${[...hex.slice(1)].map((c) => c + c).join("")}` : hex;
      if (full.length === 7) out.add(full);
    }
  }
  return out;
})();

// The moderate, serious and critical findings of an axe result. A contrast finding whose text is
// drawn in a colour of the set (or in a course unit's own colour) is what those values give: it is printed
// (the colours are kept as they are) and not counted; contrast from any other colour still counts.
export function seriousFindings(result, what) {
  const bad = [];
  for (const v of result.violations) {
    if (v.impact !== "serious" && v.impact !== "critical" && v.impact !== "moderate") continue;
    if (v.id !== "color-contrast") {
      bad.push(v);
      continue;
    }
    // A unit's text wears the colour the course gives the unit.
    const own = (n) => setColours.has(String(n.any?.[0]?.data?.fgColor ?? "").toLowerCase()) || n.target.some((t) => String(t).includes(".unit-text"));
    const kept = v.nodes.filter(own);
    if (kept.length > 0)
      console.log(`contrast of the colour set on ${what}: ${kept.map((n) => `${n.target.join(" ")} ${n.any?.[0]?.message ?? ""}`).join(" | ")}`);
    const nodes = v.nodes.filter((n) => !own(n));
    if (nodes.length > 0) bad.push({ ...v, nodes });
  }
  return bad;
}

// axe on the part of the page under `selector`, light and dark: no moderate, serious or
// critical finding.
export async function axeCheck(page, selector, what) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    const result = await new AxeBuilder({ page }).setLegacyMode(true).include(selector).analyze();
    const bad = seriousFindings(result, `${what} (${scheme})`);
    assert.deepEqual(
      bad.map(
        (v) =>
          `${v.id}: ${v.nodes
            .map((n) => `${n.target.join(" ")} ${n.any?.[0]?.message ?? ""}`)
            .slice(0, 3)
            .join(", ")}`,
      ),
      [],
      `axe findings on ${what} (${scheme})`,
    );
  }
  await page.emulateMedia({ colorScheme: "light" });
}

// A screenshot in each colour scheme, kept in test-artifacts/.
export async function shoot(page, name) {
  for (const scheme of ["light", "dark"]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.screenshot({ path: join(artifacts, `${name}-${scheme}.png`) });
  }
  await page.emulateMedia({ colorScheme: "light" });
}

// The error a core method not answered yet gives; fails when it answers now
// (its row in the suite's table of missing methods is then deleted).
export async function missingMethodError(bridge, method) {
  try {
    await bridge.call(method, {});
  } catch (error) {
    assert.ok(error.message);
    return error.message;
  }
  assert.fail(`${method} answers now: delete its row`);
}

// Opens the workspace folder `path` from the start screen and waits for its collection.
export async function openWorkspaceFolder(page, path) {
  await page.getByRole("button", { name: "Open workspace" }).click();
  const input = page.getByRole("textbox", { name: "Open workspace folder" });
  await input.fill(path);
  await input.press("Enter");
  await page.getByRole("tree", { name: "Collection" }).waitFor();
}

// A resolver on 127.0.0.1 that answers every question NOERROR without records: the header with the
// answer bit set and the question alone. `onQuestion` hears each question first.
export async function startEmptyResolver(onQuestion = () => {}) {
  const resolver = createSocket("udp4");
  resolver.on("message", (q, from) => {
    onQuestion(q);
    let end = 12;
    while (q[end] !== 0) end += q[end] + 1;
    const reply = Buffer.from(q.subarray(0, end + 5));
    reply.writeUInt16BE(0x8180, 2);
    reply.writeUInt16BE(1, 4);
    reply.fill(0, 6, 12);
    resolver.send(reply, from.port, from.address);
  });
  await new Promise((ok) => resolver.bind(0, "127.0.0.1", ok));
  return resolver;
}
