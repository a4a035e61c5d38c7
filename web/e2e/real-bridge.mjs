// Starts tavrel-test-bridge, the C++ test program that puts the real
// application core behind the browser-mode bridge, serving web/dist (or the folder named by
// TAVREL_WEB_DIST, for a build kept apart), with the shipped course or the one in the folder
// `course`. Its
// first stdout line is JSON: {url, origin, port, dataDir}. The program also
// stops when our end of its standard input closes, so a test run that dies
// leaves nothing behind.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";

const here = new URL(".", import.meta.url).pathname;

export function bridgeBinary() {
  const candidates = [process.env.TAVREL_TEST_BRIDGE, resolve(here, "../../build/api/testbridge/tavrel-test-bridge")].filter(Boolean);
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw new Error(`tavrel-test-bridge not found (build the C++ tree into build/, or set TAVREL_TEST_BRIDGE); looked at ${candidates.join(", ")}`);
  return found;
}

export async function startRealBridge({ root = process.env.TAVREL_WEB_DIST ?? join(here, "..", "dist"), course } = {}) {
  const dataDir = mkdtempSync(join(tmpdir(), "tavrel-e2e-data-"));
  // A data home of its own: what a test deletes goes to this run's trash, never the user's.
  const dataHome = mkdtempSync(join(tmpdir(), "tavrel-e2e-home-"));
  const args = ["--root", root, "--data-dir", dataDir, "--until-stdin-closes", ...(course ? ["--course", course] : [])];
  const child = spawn(bridgeBinary(), args, {
    stdio: ["pipe", "pipe", "pipe"],
    env: { ...process.env, XDG_DATA_HOME: dataHome },
  });
  const stderr = [];
  child.stderr.on("data", (chunk) => stderr.push(String(chunk)));
  const first = await new Promise((ok, fail) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => ok(line));
    child.once("exit", (code) => fail(new Error(`tavrel-test-bridge ended with ${code}: ${stderr.join("")}`)));
  });
  const { url, origin } = JSON.parse(first);
  const cookie = `tv-bridge=${new URL(url).searchParams.get("token")}`;

  // A call made the way the page makes it (same cookie, Origin and header).
  async function call(method, params = {}) {
    const response = await fetch(`${origin}/bridge/rpc`, {
      method: "POST",
      headers: { "content-type": "application/json", "x-tavrel-bridge": "1", origin, cookie },
      body: JSON.stringify({ method, params }),
    });
    if (!response.ok) throw new Error(`bridge answered ${response.status}`);
    const answer = await response.json();
    if (answer.error) throw Object.assign(new Error(answer.error.message), answer.error);
    return answer.result;
  }

  return {
    url,
    origin,
    dataDir,
    call,
    stderr: () => stderr.join(""),
    close: async () => {
      const ended = new Promise((ok) => child.once("exit", ok));
      child.stdin.end();
      child.kill("SIGTERM");
      await ended;
      rmSync(dataDir, { recursive: true, force: true });
      rmSync(dataHome, { recursive: true, force: true });
    },
  };
}
