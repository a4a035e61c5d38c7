// nginx as the peer of the end-to-end sends: plain HTTP/1.1 on one port, TLS
// with HTTP/2 on another (a self-signed certificate made for the run), gzip
// on; a folder of JSON, HTML, XML, image and binary files.
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

// A port that is free now, for a program the test starts later to listen on. The port is let go
// before that program takes it, so it is drawn from below the kernel's range of ephemeral ports: a
// port the kernel hands out there (a listener on port 0, the local end of a connection, from any
// of the tests running beside this one) could take it in between. The C++ tests draw theirs from
// the 12,000 ports just below that range (testsupport/loopback.cpp); these come from below theirs.
const reserved = new Set();

function firstEphemeral() {
  try {
    const low = Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]);
    return Number.isInteger(low) && low > 4096 && low <= 65535 ? low : 32768;
  } catch {
    return 32768;
  }
}

const bindsOn = (port) =>
  new Promise((ok) => {
    const s = createServer();
    s.once("error", () => ok(null));
    s.listen(port, "127.0.0.1", () => {
      const got = s.address().port;
      s.close(() => ok(got));
    });
  });

export async function freePort() {
  const high = firstEphemeral() - 12000;
  if (high > 2048) {
    for (let i = 0; i < 200; i++) {
      const port = 1024 + Math.floor(Math.random() * (high - 1024));
      if (reserved.has(port)) continue;
      if ((await bindsOn(port)) !== null) {
        reserved.add(port);
        return port;
      }
    }
  }
  return await bindsOn(0);
}

async function waitForPort(port) {
  for (let i = 0; i < 100; i++) {
    const up = await new Promise((ok) => {
      const socket = createServer().listen(port, "127.0.0.1");
      socket.once("listening", () => socket.close(() => ok(false)));
      socket.once("error", () => ok(true));
    });
    if (up) return;
    await new Promise((ok) => setTimeout(ok, 50));
  }
  throw new Error(`nginx did not listen on ${port}`);
}

export const files = {
  "data.json": JSON.stringify({
    items: [
      { name: "cheap", price: 5 },
      { name: "dear", price: 20 },
    ],
    total: 2,
  }),
  "page.html": "<!doctype html><html><head><title>Hi</title></head><body><h1>Hello</h1><p><b>bold</p><script>document.title='ran'</script></body></html>",
  "feed.xml": '<?xml version="1.0"?><items><item><name>cheap</name><price>5</price></item><item><name>dear</name><price>20</price></item></items>',
  "broken.xml": "<items><item></items>",
  "blob.bin": Buffer.from([...Array(20).keys()].map((i) => (i * 13) % 256)),
};

export async function startNginx({ iconPath }) {
  const dir = mkdtempSync(join(tmpdir(), "tavrel-e2e-nginx-"));
  const root = join(dir, "www");
  mkdirSync(root);
  for (const [name, content] of Object.entries(files)) writeFileSync(join(root, name), content);
  // Served at 40 KB/s: about three seconds for the whole file.
  writeFileSync(join(root, "slow.bin"), Buffer.alloc(120 * 1024, 7));
  copyFileSync(iconPath, join(root, "image.png"));
  execFileSync(
    "openssl",
    ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-keyout", join(dir, "key.pem"), "-out", join(dir, "cert.pem")],
    { stdio: "ignore" },
  );
  const plain = await freePort();
  const tls = await freePort();
  writeFileSync(
    join(dir, "nginx.conf"),
    `worker_processes 1;
master_process off;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path ${dir}/t1; proxy_temp_path ${dir}/t2; fastcgi_temp_path ${dir}/t3; uwsgi_temp_path ${dir}/t4; scgi_temp_path ${dir}/t5;
  types { application/json json; text/html html; text/xml xml; image/png png; application/octet-stream bin; }
  gzip on; gzip_types application/json text/xml; gzip_min_length 10;
  server {
    listen 127.0.0.1:${plain};
    root ${root};
    location = /cookie { add_header Set-Cookie "session=abc; Path=/; HttpOnly; SameSite=Lax"; default_type application/json; return 200 '{"ok":true}'; }
    location = /echo-query { default_type text/plain; return 200 "$args"; }
    location = /slow.bin { limit_rate 40k; }
  }
  server {
    listen 127.0.0.1:${tls} ssl http2;
    ssl_certificate ${dir}/cert.pem; ssl_certificate_key ${dir}/key.pem;
    root ${root};
  }
}
`,
  );
  const child = spawn("/usr/sbin/nginx", ["-c", join(dir, "nginx.conf"), "-e", join(dir, "error.log"), "-g", "daemon off;"], { stdio: "ignore" });
  try {
    await waitForPort(plain);
    await waitForPort(tls);
  } catch (error) {
    child.kill("SIGTERM");
    throw new Error(`${error.message}: ${readFileSync(join(dir, "error.log"), "utf8")}`);
  }
  return {
    http: `http://127.0.0.1:${plain}`,
    https: `https://127.0.0.1:${tls}`,
    root,
    cert: join(dir, "cert.pem"),
    key: join(dir, "key.pem"),
    close: async () => {
      const ended = new Promise((ok) => child.once("exit", ok));
      child.kill("SIGTERM");
      await ended;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
