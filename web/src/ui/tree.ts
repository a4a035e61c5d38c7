import type { TreeNode } from "../bridge/records";

// Keeps requests whose name contains the text or whose method equals it, and
// folders with a kept descendant (only those children) or a matching name
// (all children). Names are lower-cased once per node, so a keystroke over
// thousands of requests compares strings only.
const lowered = new WeakMap<TreeNode, { name: string; method: string }>();
function keysOf(node: TreeNode) {
  let keys = lowered.get(node);
  if (!keys) lowered.set(node, (keys = { name: node.name.toLowerCase(), method: (node.method ?? "GET").toLowerCase() }));
  return keys;
}

export function filterTree(nodes: TreeNode[], text: string): TreeNode[] {
  const needle = text.trim().toLowerCase();
  return needle === "" ? nodes : filterNodes(nodes, needle);
}

function filterNodes(nodes: TreeNode[], needle: string): TreeNode[] {
  const out: TreeNode[] = [];
  for (const node of nodes) {
    const keys = keysOf(node);
    if (node.kind === "folder") {
      if (keys.name.includes(needle)) {
        out.push(node);
        continue;
      }
      const children = filterNodes(node.children ?? [], needle);
      if (children.length) out.push({ ...node, children });
    } else if (keys.name.includes(needle) || keys.method === needle) {
      out.push(node);
    }
  }
  return out;
}

export const parentOf = (path: string) => (path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "");

// The children of a folder ("" is the root), or none when it is not there.
export function childrenOf(tree: TreeNode[], folder: string): TreeNode[] {
  if (folder === "") return tree;
  for (const node of tree) {
    if (node.kind !== "folder") continue;
    if (node.path === folder) return node.children ?? [];
    if (folder.startsWith(node.path + "/")) return childrenOf(node.children ?? [], folder);
  }
  return [];
}
