// A suite's usual start: the real core (tavrel-test-bridge), a workspace made
// in a temporary folder and filled by `fill(bridge, ws)`, and Chromium on the
// page with that workspace open (`bridgeOptions` go to startRealBridge). `close()` ends all of it.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openPage } from "./browser.mjs";
import { startRealBridge } from "./real-bridge.mjs";
import { openWorkspaceFolder } from "./support.mjs";

export async function openWorkspacePage(name, fill = async () => {}, bridgeOptions = {}) {
  const bridge = await startRealBridge(bridgeOptions);
  const base = mkdtempSync(join(tmpdir(), `tavrel-e2e-${name.toLowerCase()}-`));
  const ws = join(base, "ws");
  mkdirSync(ws);
  await bridge.call("workspace.create", { path: ws, name });
  await fill(bridge, ws, base);
  await bridge.call("workspace.close");
  const { browser, page, problems } = await openPage(bridge.url);
  await openWorkspaceFolder(page, ws);
  const close = async () => {
    await browser?.close();
    await bridge?.close();
    rmSync(base, { recursive: true, force: true });
  };
  return { bridge, browser, page, problems, base, ws, close };
}
