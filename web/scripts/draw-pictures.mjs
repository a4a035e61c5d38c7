// Draws the front end's pictures: the course badges and unit pictures, the documentation
// illustrations, the start screen's picture (all WebP, in assets/), the page icon (a 256 × 256
// PNG, public/icon.png) and the desktop window's 32 × 32 default icon (raw RGBA bytes written into
// app/assets/window_icon.cpp). Every picture is one of a few layouts (a medal, a tile, a scene)
// around a line glyph, so they read as one set. The drawings are SVG made here; Debian's
// Chromium renders each onto a canvas and encodes it.
//
//   node scripts/draw-pictures.mjs
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { chromiumPath } from "../e2e/browser.mjs";

const web = new URL("..", import.meta.url).pathname;
const repo = join(web, "..");

const palette = ["#D97757", "#E0B03A", "#3A9A5B", "#2E6FB5", "#B8478F", "#2F8F8B"];
const ink = "#FFFFFF";

// Line glyphs in a 100 × 100 box, drawn with the stroke of their layout.
const glyphs = {
  plug: `<path d="M38 18v18M62 18v18M28 36h44v14a22 22 0 0 1-44 0zM50 72v14"/>`,
  globe: `<circle cx="50" cy="50" r="32"/><path d="M18 50h64M50 18c-14 16-14 48 0 64M50 18c14 16 14 48 0 64"/>`,
  search: `<circle cx="44" cy="44" r="22"/><path d="M60 60l22 22"/>`,
  sun: `<circle cx="50" cy="54" r="16"/><path d="M50 22v10M22 54h10M68 54h10M30 34l7 7M70 34l-7 7M20 78h60"/>`,
  chat: `<path d="M22 28h56v34H46l-14 12V62H22z"/><path d="M34 42h32M34 52h20"/>`,
  cap: `<path d="M14 40l36-16 36 16-36 16zM30 48v16c10 8 30 8 40 0V48M86 40v20"/>`,
  half: `<circle cx="50" cy="50" r="30"/><path d="M50 20a30 30 0 0 1 0 60z" fill="${ink}"/>`,
  gauge: `<path d="M18 66a32 32 0 1 1 64 0"/><path d="M50 66l16-22"/><circle cx="50" cy="66" r="4" fill="${ink}"/>`,
  mask: `<path d="M20 30c20-6 40-6 60 0v18c0 18-14 30-30 30S20 66 20 48z"/><path d="M34 44h8M58 44h8M40 62c6 4 14 4 20 0"/>`,
  moon: `<path d="M60 20a30 30 0 1 0 20 44A24 24 0 0 1 60 20z"/><path d="M74 22v8M70 26h8"/>`,
  nolight: `<path d="M38 70h24M40 80h20M36 56c-10-8-10-30 14-32 24 2 24 24 14 32v6H36z"/><path d="M20 20l60 60"/>`,
  flame: `<path d="M50 16c4 18 24 24 24 44a24 24 0 0 1-48 0c0-12 8-18 10-28 6 6 6 12 6 16 6-10 8-20 8-32z"/>`,
  packet: `<path d="M20 34l30-14 30 14v32L50 80 20 66z"/><path d="M20 34l30 14 30-14M50 48v32"/>`,
  braces: `<path d="M40 20c-10 0-12 6-12 14v8c0 6-4 8-8 8 4 0 8 2 8 8v8c0 8 2 14 12 14M60 20c10 0 12 6 12 14v8c0 6 4 8 8 8-4 0-8 2-8 8v8c0 8-2 14-12 14"/>`,
  star: `<path d="M50 16l10 22 24 2-18 16 6 24-22-13-22 13 6-24-18-16 24-2z"/>`,
  graph: `<circle cx="26" cy="30" r="8"/><circle cx="74" cy="30" r="8"/><circle cx="50" cy="74" r="8"/><path d="M34 30h32M30 37l15 30M70 37L55 67"/>`,
  bolt: `<path d="M56 14L26 56h22l-6 30 32-44H52z"/>`,
  watch: `<circle cx="50" cy="56" r="26"/><path d="M50 56V40M42 18h16M50 18v12M72 32l6-6"/>`,
  check: `<circle cx="50" cy="50" r="30"/><path d="M36 50l10 10 20-22"/>`,
  waves: `<path d="M14 40c12-10 24 10 36 0s24 10 36 0M14 58c12-10 24 10 36 0s24 10 36 0M14 76c12-10 24 10 36 0s24 10 36 0"/>`,
  plane: `<path d="M16 48l68-28-20 62-14-22zM50 60L84 20"/>`,
  shield: `<path d="M50 14l30 12v22c0 20-14 32-30 38-16-6-30-18-30-38V26z"/><rect x="38" y="46" width="24" height="18" rx="3"/><path d="M43 46v-6a7 7 0 0 1 14 0v6"/>`,
  key: `<circle cx="34" cy="50" r="14"/><path d="M48 50h36M72 50v12M82 50v8"/>`,
  infinity: `<path d="M50 50c-10-14-30-14-30 0s20 14 30 0 30-14 30 0-20 14-30 0z"/>`,
  stack: `<path d="M50 18l32 14-32 14-32-14zM18 50l32 14 32-14M18 66l32 14 32-14"/>`,
  gear: `<circle cx="50" cy="50" r="12"/><path d="M50 18v12M50 70v12M18 50h12M70 50h12M27 27l9 9M64 64l9 9M73 27l-9 9M36 64l-9 9"/>`,
  chain: `<path d="M44 56l-8 8a12 12 0 0 1-17-17l10-10a12 12 0 0 1 17 0M56 44l8-8a12 12 0 0 1 17 17L71 63a12 12 0 0 1-17 0M40 60l20-20"/>`,
  exchange: `<path d="M18 38h60l-12-12M82 62H22l12 12"/>`,
  robot: `<rect x="24" y="34" width="52" height="40" rx="8"/><path d="M50 20v14M40 52v4M60 52v4M40 66h20"/><circle cx="50" cy="18" r="3" fill="${ink}"/>`,
  network: `<circle cx="50" cy="22" r="8"/><circle cx="22" cy="74" r="8"/><circle cx="78" cy="74" r="8"/><circle cx="50" cy="54" r="6"/><path d="M50 30v18M45 58L28 69M55 58l17 11"/>`,
  folder: `<path d="M16 30h24l8 8h36v40H16z"/><path d="M16 46h68"/>`,
  list: `<path d="M40 30h40M40 50h40M40 70h40"/><path d="M18 30l5 5 8-10M18 50l5 5 8-10M18 70l5 5 8-10"/>`,
  lock: `<rect x="28" y="44" width="44" height="36" rx="6"/><path d="M36 44V34a14 14 0 0 1 28 0v10M50 58v8"/>`,
  flag: `<path d="M28 84V16M28 20c16-8 28 8 44 0v32c-16 8-28-8-44 0"/>`,
  terminal: `<rect x="14" y="22" width="72" height="56" rx="6"/><path d="M28 42l12 10-12 10M46 64h20"/>`,
  hexgraph: `<path d="M50 16l30 17v34L50 84 20 67V33z"/><path d="M50 16v68M20 33l60 34M80 33L20 67"/>`,
  download: `<path d="M50 18v40M34 44l16 16 16-16M20 66v14h60V66"/>`,
  play: `<path d="M30 22l44 28-44 28z"/>`,
  server: `<rect x="20" y="20" width="60" height="24" rx="4"/><rect x="20" y="56" width="60" height="24" rx="4"/><path d="M32 32h4M32 68h4M50 32h18M50 68h18"/>`,
  wrench: `<path d="M64 18a18 18 0 0 0-16 26L18 74l8 8 30-30a18 18 0 0 0 26-16l-10 10-10-4-4-10z"/>`,
  variable: `<path d="M34 22c-8 0-10 6-10 12v6c0 6-4 10-8 10 4 0 8 4 8 10v6c0 6 2 12 10 12M66 22c8 0 10 6 10 12v6c0 6 4 10 8 10-4 0-8 4-8 10v6c0 6-2 12-10 12M42 40l16 20M58 40L42 60"/>`,
};

const badgeGlyphs = {
  "automation-ace": "gear",
  "context-connector": "chain",
  "dns-detective": "search",
  "early-bird": "sun",
  "first-contact": "chat",
  graduate: "cap",
  halfway: "half",
  "load-legend": "gauge",
  "mock-master": "mask",
  "night-owl": "moon",
  "no-hints": "nolight",
  "on-fire": "flame",
  "packet-pioneer": "packet",
  "payload-pro": "braces",
  "perfect-score": "star",
  "query-crafter": "graph",
  "socket-smith": "bolt",
  "speed-runner": "watch",
  "status-sage": "check",
  "stream-surfer": "waves",
  "test-pilot": "plane",
  "tls-guardian": "shield",
  "token-tamer": "key",
  unstoppable: "infinity",
  "workspace-architect": "stack",
};

const unitGlyphs = {
  auth: "key",
  automate: "gear",
  "beyond-rest": "graph",
  data: "braces",
  dns: "globe",
  http: "exchange",
  mcp: "robot",
  mocking: "mask",
  networks: "network",
  organize: "folder",
  performance: "gauge",
  realtime: "waves",
  sockets: "plug",
  testing: "list",
  tls: "lock",
  welcome: "flag",
};

const docsGlyphs = {
  academy: "cap",
  agents: "robot",
  auth: "key",
  cli: "terminal",
  graphql: "hexgraph",
  grpc: "exchange",
  hero: "stack",
  import: "download",
  load: "gauge",
  mcp: "plug",
  realtime: "waves",
  requests: "exchange",
  runner: "play",
  scripts: "braces",
  servers: "server",
  tools: "wrench",
  variables: "variable",
  workspace: "folder",
};

// A stable colour of the palette for a name.
function colourOf(name, shift = 0) {
  let h = 0;
  for (const c of name) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  return palette[(h + shift) % palette.length];
}

const glyph = (name, x, y, size, width = 7) =>
  `<g transform="translate(${x} ${y}) scale(${size / 100})" fill="none" stroke="${ink}" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round">${glyphs[name]}</g>`;

// A medal: ribbon tails, a ring and a disc with the glyph.
function medal(id) {
  const c = colourOf(id);
  const d = colourOf(id, 2);
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256">
  <path d="M92 150l-26 90 34-16 22 30 18-80z" fill="${d}"/><path d="M164 150l26 90-34-16-22 30-18-80z" fill="${d}" opacity="0.85"/>
  <circle cx="128" cy="112" r="96" fill="${c}"/><circle cx="128" cy="112" r="96" fill="none" stroke="#000" stroke-opacity="0.12" stroke-width="10"/>
  <circle cx="128" cy="112" r="76" fill="none" stroke="${ink}" stroke-opacity="0.55" stroke-width="4" stroke-dasharray="2 10" stroke-linecap="round"/>
  <path d="M60 70a80 80 0 0 1 60-38" fill="none" stroke="${ink}" stroke-opacity="0.35" stroke-width="10" stroke-linecap="round"/>
  ${glyph(badgeGlyphs[id], 78, 62, 100)}
</svg>`;
}

// A tile: a rounded square with a soft light and the glyph.
function tile(id, name) {
  const c = colourOf(id);
  const d = colourOf(id, 3);
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256">
  <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${c}"/><stop offset="1" stop-color="${d}"/></linearGradient></defs>
  <rect x="8" y="8" width="240" height="240" rx="48" fill="url(#g)"/>
  <circle cx="196" cy="60" r="56" fill="${ink}" opacity="0.14"/><circle cx="52" cy="210" r="40" fill="${ink}" opacity="0.1"/>
  ${glyph(name, 58, 58, 140, 6)}
</svg>`;
}

// A scene: a wide backdrop, a card holding the glyph and lines standing for text.
function scene(id, name, width, height) {
  const c = colourOf(id);
  const d = colourOf(id, 2);
  const e = colourOf(id, 4);
  const cw = height * 0.62;
  const cx = width * 0.5 - cw * 0.9;
  const cy = height * 0.19;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${width} ${height}">
  <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${c}"/><stop offset="1" stop-color="${d}"/></linearGradient></defs>
  <rect width="${width}" height="${height}" fill="url(#g)"/>
  <circle cx="${width * 0.85}" cy="${height * 0.1}" r="${height * 0.35}" fill="${ink}" opacity="0.12"/>
  <circle cx="${width * 0.08}" cy="${height * 0.95}" r="${height * 0.3}" fill="${e}" opacity="0.35"/>
  <path d="M0 ${height * 0.8} C ${width * 0.3} ${height * 0.65}, ${width * 0.6} ${height * 0.95}, ${width} ${height * 0.72}" fill="none" stroke="${ink}" stroke-opacity="0.3" stroke-width="${height * 0.015}"/>
  <rect x="${cx}" y="${cy}" width="${cw}" height="${cw}" rx="${cw * 0.16}" fill="#000" fill-opacity="0.16"/>
  ${glyph(name, cx + cw * 0.18, cy + cw * 0.18, cw * 0.64, 6)}
  <rect x="${cx + cw * 1.2}" y="${cy + cw * 0.18}" width="${cw * 0.9}" height="${height * 0.05}" rx="${height * 0.025}" fill="${ink}" opacity="0.85"/>
  <rect x="${cx + cw * 1.2}" y="${cy + cw * 0.42}" width="${cw * 0.7}" height="${height * 0.035}" rx="${height * 0.018}" fill="${ink}" opacity="0.55"/>
  <rect x="${cx + cw * 1.2}" y="${cy + cw * 0.58}" width="${cw * 0.8}" height="${height * 0.035}" rx="${height * 0.018}" fill="${ink}" opacity="0.55"/>
  <rect x="${cx + cw * 1.2}" y="${cy + cw * 0.74}" width="${cw * 0.5}" height="${height * 0.035}" rx="${height * 0.018}" fill="${ink}" opacity="0.55"/>
</svg>`;
}

// The start screen: requests going out along a wire to a server and coming back.
function welcome() {
  const w = 960;
  const h = 540;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${w} ${h}">
  <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#D97757"/><stop offset="1" stop-color="#B8478F"/></linearGradient></defs>
  <rect width="${w}" height="${h}" fill="url(#g)"/>
  <circle cx="820" cy="80" r="180" fill="${ink}" opacity="0.1"/><circle cx="120" cy="500" r="150" fill="#E0B03A" opacity="0.3"/>
  <path d="M250 270 C 380 150, 580 390, 710 270" fill="none" stroke="${ink}" stroke-width="8" stroke-dasharray="4 18" stroke-linecap="round" opacity="0.8"/>
  <rect x="110" y="170" width="200" height="200" rx="36" fill="#000" fill-opacity="0.18"/>
  ${glyph("terminal", 135, 195, 150, 6)}
  <rect x="650" y="170" width="200" height="200" rx="36" fill="#000" fill-opacity="0.18"/>
  ${glyph("server", 675, 195, 150, 6)}
  <circle cx="400" cy="215" r="16" fill="#E0B03A"/><circle cx="560" cy="325" r="16" fill="#3A9A5B"/>
</svg>`;
}

// The program's icon: a rounded square with a "T" whose bar is a wire between two ends.
function appIcon() {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 256 256">
  <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#D97757"/><stop offset="1" stop-color="#B3532F"/></linearGradient></defs>
  <rect x="12" y="12" width="232" height="232" rx="56" fill="url(#g)"/>
  <path d="M64 84h128M128 84v112" fill="none" stroke="${ink}" stroke-width="26" stroke-linecap="round"/>
  <circle cx="64" cy="84" r="20" fill="#E0B03A" stroke="${ink}" stroke-width="8"/><circle cx="192" cy="84" r="20" fill="#3A9A5B" stroke="${ink}" stroke-width="8"/>
</svg>`;
}

const jobs = [];
for (const id of Object.keys(badgeGlyphs)) jobs.push({ out: join(web, "assets/academy", `badge-${id}.webp`), svg: medal(id), w: 256, h: 256 });
for (const [id, g] of Object.entries(unitGlyphs)) jobs.push({ out: join(web, "assets/academy", `unit-${id}.webp`), svg: tile(id, g), w: 256, h: 256 });
for (const [id, g] of Object.entries(docsGlyphs)) jobs.push({ out: join(web, "assets/docs", `docs-${id}.webp`), svg: scene(id, g, 640, 360), w: 640, h: 360 });
jobs.push({ out: join(web, "assets/docs", "welcome-art.webp"), svg: welcome(), w: 960, h: 540 });
jobs.push({ out: join(web, "public/icon.png"), svg: appIcon(), w: 256, h: 256, type: "image/png" });

const browser = await chromium.launch({ executablePath: chromiumPath(), args: ["--no-sandbox", "--disable-gpu"] });
const page = await browser.newPage();
const render = (svg, w, h, type) =>
  page.evaluate(
    async ({ svg, w, h, type }) => {
      const img = new Image();
      img.src = `data:image/svg+xml;base64,${btoa(svg)}`;
      await img.decode();
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext("2d");
      g.drawImage(img, 0, 0, w, h);
      const url = canvas.toDataURL(type, 0.86);
      const pixels = type === "raw" ? [...g.getImageData(0, 0, w, h).data] : null;
      return { url, pixels };
    },
    { svg, w, h, type },
  );
for (const job of jobs) {
  mkdirSync(join(job.out, ".."), { recursive: true });
  const { url } = await render(job.svg, job.w, job.h, job.type ?? "image/webp");
  writeFileSync(job.out, Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
}
// The window's default icon: 32 × 32 RGBA, row after row.
const { pixels } = await render(appIcon(), 32, 32, "raw");
await browser.close();
const rows = [];
for (let i = 0; i < pixels.length; i += 16)
  rows.push(
    "    " +
      pixels
        .slice(i, i + 16)
        .map((b) => `0x${b.toString(16).padStart(2, "0")}`)
        .join(", ") +
      ",",
  );
writeFileSync(
  join(repo, "app/assets/window_icon.cpp"),
  `// Written by web/scripts/draw-pictures.mjs from the program's icon: do not edit by hand.
#include "app/assets/window_icon.hpp"

namespace tavrel::app::assets {

namespace {
// clang-format off
constexpr std::uint8_t kPixels[kWindowIconSide * kWindowIconSide * 4] = {
${rows.join("\n")}
};
// clang-format on
}  // namespace

std::span<const std::uint8_t> window_icon_rgba() { return kPixels; }

}  // namespace tavrel::app::assets
`,
);
console.log(`drew ${jobs.length} pictures and the window icon`);
