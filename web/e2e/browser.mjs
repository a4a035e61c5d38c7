// Launches Debian's Chromium through playwright-core (no browser download).
import { existsSync } from "node:fs";
import { chromium } from "playwright-core";

export function chromiumPath() {
  const candidates = [process.env.CHROMIUM_PATH, "/usr/bin/chromium", "/usr/bin/chromium-browser"].filter(Boolean);
  const found = candidates.find((p) => existsSync(p));
  if (!found) throw new Error("Chromium not found: install the Debian package chromium or set CHROMIUM_PATH");
  return found;
}

export function launch() {
  return chromium.launch({ executablePath: chromiumPath(), args: ["--no-sandbox", "--disable-gpu"] });
}
