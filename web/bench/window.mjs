// Prints the window's timings measured in Chromium (the Go-to palette over
// 10,000 entries: one keystroke's filter and paint, p95 against 16 ms; 5,000
// sends into the console drawer: p95 frame time against the page idle);
// asserts nothing.
//   node bench/window.mjs
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { build } from "vite";
import { launch } from "../e2e/browser.mjs";

const web = new URL("..", import.meta.url).pathname;
const out = join(web, "test-artifacts", "bench-window");
await build({
  root: web,
  configFile: join(web, "vite.config.ts"),
  logLevel: "warn",
  build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(web, "bench", "window.html") } },
});
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = createServer(async (req, res) => {
  const file = normalize(join(out, new URL(req.url, "http://x").pathname));
  if (!file.startsWith(out)) return res.writeHead(404).end();
  const body = await readFile(file).catch(() => null);
  if (!body) return res.writeHead(404).end();
  res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" }).end(body);
});
await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
const browser = await launch();
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(`http://127.0.0.1:${server.address().port}/bench/window.html`);
  await page.waitForFunction(() => "tvWindowBench" in window);
  const round = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, typeof v === "number" ? Math.round(v * 100) / 100 : v]));
  for (const name of ["palette", "consoleBurst"]) {
    const result = await page.evaluate((n) => window.tvWindowBench[n](), name);
    console.log(`${name.padEnd(12)} ${JSON.stringify(round(result))}`);
  }
} finally {
  await browser.close();
  server.close();
}
