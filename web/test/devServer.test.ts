// The desktop program in development loads the page from a local server: the port it asks for is
// the one the development server listens on.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { expect, it } from "vitest";
import config from "../vite.config";

it("serves the page in development where the desktop program looks for it", () => {
  const header = readFileSync(join(__dirname, "..", "..", "app", "config.hpp"), "utf8");
  const url = /development_url = "([^"]+)"/.exec(header)?.[1];
  expect(url).toBeDefined();
  const server = (config as { server?: { port?: number; strictPort?: boolean } }).server;
  expect(server?.port).toBe(Number(new URL(url!).port));
  expect(server?.strictPort).toBe(true);
});
