// Launches Debian's Chromium through playwright-core (no browser download).
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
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

// A page of a new browser at `url`; script errors and console errors are
// gathered into `problems` for the final check of each test file.
export async function openPage(url) {
  const browser = await launch();
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  // The suites run beside the C++ tests, many browsers at once: on a loaded machine a click or a
  // wait can take longer than Playwright's 30 s default without anything being wrong.
  page.setDefaultTimeout(90_000);
  const problems = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(m.text());
  });
  page.on("pageerror", (e) => problems.push(String(e)));
  await page.goto(url);
  return { browser, page, problems };
}

// Screenshots of the end-to-end tests (not committed).
export const artifacts = join(new URL(".", import.meta.url).pathname, "..", "test-artifacts");
mkdirSync(artifacts, { recursive: true });
