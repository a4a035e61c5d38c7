// A local unbound on 127.0.0.1 serving a small static zone, and kdig as the
// oracle of what it answers. `close()` stops it and removes its folder.
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { freePort } from "./nginx.mjs";
import { until } from "./support.mjs";

export const zone = [
  "example.test. 300 IN SOA ns.example.test. admin.example.test. 1 3600 600 86400 60",
  "www.example.test. 300 IN A 192.0.2.10",
  "www.example.test. 300 IN A 192.0.2.11",
  'www.example.test. 300 IN TXT "v=spf1 -all"',
];

export async function startUnbound() {
  const dir = mkdtempSync(join(tmpdir(), "tavrel-e2e-unbound-"));
  const port = await freePort();
  writeFileSync(
    join(dir, "unbound.conf"),
    `server:
  username: ""
  chroot: ""
  directory: "${dir}"
  pidfile: ""
  do-daemonize: no
  use-syslog: no
  verbosity: 0
  do-ip6: no
  module-config: "iterator"
  auto-trust-anchor-file: ""
  interface: 127.0.0.1@${port}
  access-control: 127.0.0.0/8 allow
  local-zone: "example.test." static
${zone.map((r) => `  local-data: '${r}'`).join("\n")}
`,
  );
  const child = spawn("unbound", ["-d", "-c", join(dir, "unbound.conf")], { stdio: ["ignore", "ignore", "pipe"] });
  let errors = "";
  child.stderr.on("data", (d) => (errors += d));
  // kdig's view of a question: the response code and the answer's data.
  const dig = (name, type) => {
    const out = execFileSync("kdig", ["@127.0.0.1", "-p", String(port), "+timeout=1", "+retry=0", "+noall", "+header", "+answer", name, type]).toString();
    const status = /status: (\w+)/.exec(out)?.[1] ?? null;
    const answers = out
      .split("\n")
      .filter((l) => l.trim() !== "" && !l.startsWith(";"))
      .map((l) => l.split(/\s+/).slice(4).join(" "));
    return { status, answers };
  };
  await until(() => {
    try {
      return dig("www.example.test", "A").answers.length > 0;
    } catch {
      return false;
    }
  }, `unbound to answer (${errors})`);
  const close = async () => {
    child.kill("SIGTERM");
    rmSync(dir, { recursive: true, force: true });
  };
  return { port, server: `127.0.0.1:${port}`, dig, close };
}
