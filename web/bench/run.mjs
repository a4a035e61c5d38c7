// Prints front-end timings measured in Chromium; asserts nothing.
//   npm run bench
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { build } from "vite";
import { launch } from "../e2e/browser.mjs";

const web = new URL("..", import.meta.url).pathname;
const out = join(web, "test-artifacts", "bench-dist");

await build({
  root: web,
  configFile: join(web, "vite.config.ts"),
  logLevel: "warn",
  build: { outDir: out, emptyOutDir: true, rollupOptions: { input: join(web, "bench", "bench.html") } },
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
  await page.goto(`http://127.0.0.1:${server.address().port}/bench/bench.html`);
  await page.waitForFunction(() => "tvBench" in window);
  const round = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, typeof v === "number" ? Math.round(v * 100) / 100 : v]));
  for (const name of ["open2MB", "typing", "events", "markdown", "loadCharts"]) {
    const result = await page.evaluate((n) => window.tvBench[n](), name);
    console.log(`${name.padEnd(8)} ${JSON.stringify(round(result))}`);
  }
} finally {
  await browser.close();
  server.close();
}
