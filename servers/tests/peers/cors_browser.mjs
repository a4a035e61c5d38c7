// Opens PAGE_URL in headless Chromium and, from that page, fetches API_URL in several ways
// (credentials or not, a simple GET or a PUT that needs a preflight). Prints one JSON array:
// "STATUS BODY EXPOSED-HEADER" per fetch, or "blocked" when the browser refused to hand the
// answer to the page. "app.example" resolves to 127.0.0.1, to give the page a non-loopback origin.
// Usage: node cors_browser.mjs PAGE_URL API_URL
import { chromium } from 'playwright-core';

const [pageUrl, apiUrl] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--host-resolver-rules=MAP app.example 127.0.0.1', '--no-sandbox'],
});
try {
  const page = await browser.newPage();
  await page.goto(pageUrl);
  const results = await page.evaluate(async (api) => {
    const tries = [
      { method: 'GET', credentials: 'include' },
      { method: 'GET', credentials: 'omit' },
      { method: 'PUT', credentials: 'include', headers: { 'X-Custom': '1' } },
      { method: 'PUT', credentials: 'omit', headers: { 'X-Custom': '1' } },
    ];
    const out = [];
    for (const t of tries) {
      try {
        const r = await fetch(api, t);
        out.push(`${r.status} ${await r.text()} ${r.headers.get('x-request-id')}`);
      } catch (e) {
        out.push('blocked');
      }
    }
    return out;
  }, apiUrl);
  process.stdout.write(JSON.stringify(results) + '\n');
} finally {
  await browser.close();
}
