// Small helpers shared by the end-to-end suites.
import assert from "node:assert/strict";

// Polls `check` every 50 ms until it answers something truthy (20 s at most).
export async function until(check, what) {
  for (let i = 0; i < 400; i++) {
    const value = await check();
    if (value) return value;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  assert.fail(`timed out waiting for ${what}`);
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
