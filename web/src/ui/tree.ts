import type { TreeNode } from "../bridge/records";

// Keeps requests whose name contains the text or whose method equals it, and
// folders with a kept descendant (only those children) or a matching name
// (all children).
export function filterTree(nodes: TreeNode[], text: string): TreeNode[] {
  const needle = text.trim().toLowerCase();
  if (needle === "") return nodes;
  const out: TreeNode[] = [];
  for (const node of nodes) {
    if (node.kind === "folder") {
      if (node.name.toLowerCase().includes(needle)) {
        out.push(node);
        continue;
      }
      const children = filterTree(node.children ?? [], needle);
      if (children.length) out.push({ ...node, children });
    } else if (node.name.toLowerCase().includes(needle) || (node.method ?? "GET").toLowerCase() === needle) {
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
