import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

// The two colour sets of the window, light and dark, token by token.
const tokens: [string, string, string][] = [
  ["--bg", "#faf9f5", "#262624"],
  ["--panel", "#f5f4ed", "#1f1e1d"],
  ["--panel-2", "#efede5", "#2b2a27"],
  ["--input", "#fff", "#30302e"],
  ["--elev", "#fff", "#30302e"],
  ["--hover", "#e9e6dc", "#353431"],
  ["--border", "#e6e3d9", "#363532"],
  ["--border-strong", "#d1cdbf", "#4a4944"],
  ["--text", "#141413", "#faf9f5"],
  ["--muted", "#5e5d59", "#c2c0b6"],
  ["--faint", "#73726c", "#9c9a92"],
  ["--accent", "#b3532f", "#d97757"],
  ["--accent-strong", "#b3532f", "#b95a3a"],
  ["--accent-soft", "#b3532f1c", "#d977572b"],
  ["--accent-fg", "#fff", "#fff"],
  ["--success", "#3f7d3a", "#86bd7c"],
  ["--warning", "#9a6a12", "#e3b55e"],
  ["--danger", "#b8372b", "#e5786c"],
  ["--info", "#2f6aa3", "#7fa9d6"],
  ["--m-get", "#3f7d3a", "#86bd7c"],
  ["--m-post", "#9a6a12", "#e3b55e"],
  ["--m-put", "#2f6aa3", "#7fa9d6"],
  ["--m-patch", "#7b53b0", "#b89cda"],
  ["--m-delete", "#b8372b", "#e5786c"],
  ["--m-head", "#6b6962", "#a8a59d"],
  ["--m-options", "#a8467a", "#d98cb1"],
  ["--m-ws", "#2d7f8c", "#6fbac5"],
  ["--m-sse", "#b25a22", "#e3935f"],
  ["--m-tcp", "#4b6fa8", "#8fb0e3"],
  ["--m-udp", "#7a6a2a", "#d6c07a"],
  ["--m-dns", "#5c7f3f", "#a3cf85"],
  ["--m-mqtt", "#8a4f9e", "#c79be0"],
  ["--m-grpc", "#5058c8", "#a4aaf2"],
  ["--m-socketio", "#1f8a70", "#6fd3b4"],
  ["--m-mcp", "#c4553a", "#f0937a"],
  ["--m-gql", "#b8327a", "#ec7fbd"],
  ["--syn-string", "#4f7a28", "#b6cd8f"],
  ["--syn-number", "#9a6a12", "#e3b55e"],
  ["--syn-bool", "#8a4b9c", "#d6a0c4"],
  ["--syn-null", "#8a4b9c", "#d6a0c4"],
  ["--syn-property", "#2f5d8c", "#93b8dc"],
  ["--syn-keyword", "#8a4b9c", "#c9a0dc"],
  ["--syn-tag", "#b25a22", "#e3935f"],
  ["--syn-comment", "#8a877f", "#85837c"],
  ["--var-ok-bg", "#b3532f1f", "#d977572e"],
  ["--var-ok-fg", "#9c4526", "#eb9a7c"],
  ["--var-bad-bg", "#b8372b1f", "#e5786c2e"],
  ["--var-bad-fg", "#b8372b", "#f09a90"],
];

const css = readFileSync(join(__dirname, "..", "src", "styles.css"), "utf8");
const block = (selector: string) => {
  const at = css.indexOf(`${selector} {`);
  return css.slice(at, css.indexOf("}", at));
};
const valueIn = (text: string, token: string) => new RegExp(`\\n\\s*${token}: ([^;]+);`).exec(text)?.[1];

describe("the theme's colour tokens", () => {
  it.each(tokens)("%s is %s in the light theme and %s in the dark one", (token, light, dark) => {
    expect(valueIn(block(":root"), token)).toBe(light);
    expect(valueIn(block(":root.dark"), token)).toBe(dark);
  });

  it("no other style sheet of the window sets a colour token again", () => {
    for (const file of readdirSync(join(__dirname, "..", "src", "ui")).filter((f) => f.endsWith(".css"))) {
      const text = readFileSync(join(__dirname, "..", "src", "ui", file), "utf8");
      for (const [token] of tokens) expect(valueIn(text, token), `${file} ${token}`).toBeUndefined();
    }
  });
});
