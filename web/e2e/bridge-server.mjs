// A test-only stand-in for the desktop program's bridge: serves web/dist and
// answers POST /bridge/rpc and the WebSocket /bridge/events with canned
// records from a fixture. Every request must carry the per-run token (set as
// a cookie by the first visit with ?token=…), the expected Host, and, for the
// bridge endpoints, the page's own Origin. Never shipped.
import { createHash, randomBytes } from "node:crypto";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

// The desktop program's web view policy: no inline script anywhere.
const POLICY =
  "default-src 'self' ipc: http://ipc.localhost; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self' ipc: http://ipc.localhost; frame-src 'self' data: blob:; font-src 'self' data:";

function cookieToken(req) {
  const m = /(?:^|;\s*)tv-bridge=([A-Za-z0-9_-]+)/.exec(req.headers.cookie ?? "");
  return m ? m[1] : null;
}

export async function startBridge({ root, fixture, port = 0, extraHandlers = {} }) {
  const token = randomBytes(24).toString("base64url");
  const data = JSON.parse(await readFile(fixture, "utf8"));
  const state = { open: null, calls: [], sockets: new Set(), slowSends: new Map(), loadTests: {} };
  let origin = "";
  let host = "";

  const handlers = {
    "app.info": () => data.appInfo,
    "settings.get": () => data.settings,
    "settings.save": (p) => ((data.settings = p.settings), null),
    "workspace.current": () => state.open,
    "workspace.recent": () => data.recent,
    "workspace.open": (p) => {
      if (p.path !== data.workspace.path) throw { code: "notAWorkspace", message: `${p.path} holds no workspace`, networkKind: null };
      state.open = data.workspace;
      return state.open;
    },
    "workspace.close": () => ((state.open = null), null),
    "workspace.tree": () => data.workspace.tree,
    "vars.list": () => data.variables,
    "env.list": () => data.workspace.environments,
    "request.read": (p) => {
      const r = data.requests[p.path];
      if (!r) throw { code: "notFound", message: `No request at ${p.path}`, networkKind: null };
      return r;
    },
    "request.save": (p) => {
      const e = data.saveErrors?.[p.path];
      if (e) throw e;
      data.requests[p.path] = { ...p.request, seq: (p.request.seq ?? 0) + 1 };
      return null;
    },
    "http.send": async (p) => {
      const canned = data.sends[p.request.url];
      if (!canned) throw { code: "network", message: `No canned answer for ${p.request.url}`, networkKind: "dns" };
      if (canned.error) throw canned.error;
      return canned.result;
    },
    "http.cancel": () => null,
    // Load tests, kept in memory: the editor's screens before the core runs load tests.
    "load.create": (p) => {
      const id = `test-${Object.keys(state.loadTests).length + 1}`;
      state.loadTests[id] = { ...p.test, seq: 0 };
      return id;
    },
    "load.read": (p) => {
      const t = state.loadTests[p.id];
      if (!t) throw { code: "notFound", message: `No load test ${p.id}`, networkKind: null };
      return t;
    },
    "load.save": (p) => ((state.loadTests[p.id] = p.test), p.id),
    "load.runs": () => [],
  };
  Object.assign(handlers, extraHandlers);

  const server = createServer(async (req, res) => {
    try {
      if (req.headers.host !== host) {
        res.writeHead(421).end("wrong host");
        return;
      }
      const url = new URL(req.url, origin);
      if (url.searchParams.get("token") === token) {
        res.writeHead(302, { "set-cookie": `tv-bridge=${token}; HttpOnly; SameSite=Strict; Path=/`, location: "/" }).end();
        return;
      }
      if (cookieToken(req) !== token) {
        res.writeHead(403).end("no token");
        return;
      }
      if (url.pathname === "/bridge/rpc") {
        if (req.method !== "POST" || req.headers.origin !== origin || req.headers["x-tavrel-bridge"] !== "1") {
          res.writeHead(403).end("refused");
          return;
        }
        let body = "";
        for await (const chunk of req) body += chunk;
        const { method, params } = JSON.parse(body);
        state.calls.push({ method, params });
        const handler = handlers[method];
        let answer;
        try {
          if (!handler) throw { code: "unknownMethod", message: `Unknown method ${method}`, networkKind: null };
          answer = { result: (await handler(params ?? {})) ?? null };
        } catch (error) {
          answer = { error };
        }
        res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(answer));
        return;
      }
      const rel = url.pathname === "/" ? "/index.html" : url.pathname;
      const file = normalize(join(root, rel));
      if (!file.startsWith(resolve(root))) {
        res.writeHead(404).end();
        return;
      }
      const content = await readFile(file).catch(() => null);
      if (!content) {
        res.writeHead(404).end("not found");
        return;
      }
      res
        .writeHead(200, {
          "content-type": types[extname(file)] ?? "application/octet-stream",
          "content-security-policy": POLICY,
        })
        .end(content);
    } catch (error) {
      res.writeHead(500).end(String(error));
    }
  });

  // WebSocket: the handshake and unmasked text frames from the server; the
  // page never sends anything on this socket.
  server.on("upgrade", (req, socket) => {
    if (req.url !== "/bridge/events" || req.headers.host !== host || req.headers.origin !== origin || cookieToken(req) !== token) {
      socket.end("HTTP/1.1 403 Forbidden\r\n\r\n");
      return;
    }
    const accept = createHash("sha1")
      .update(req.headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")
      .digest("base64");
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    state.sockets.add(socket);
    socket.on("data", (buf) => {
      if ((buf[0] & 0x0f) === 0x8) socket.end();
    });
    socket.on("close", () => state.sockets.delete(socket));
    socket.on("error", () => state.sockets.delete(socket));
  });

  function emit(event) {
    const payload = Buffer.from(JSON.stringify(event));
    let header;
    if (payload.length < 126) header = Buffer.from([0x81, payload.length]);
    else if (payload.length < 65536) header = Buffer.from([0x81, 126, payload.length >> 8, payload.length & 255]);
    else {
      header = Buffer.alloc(10);
      header[0] = 0x81;
      header[1] = 127;
      header.writeBigUInt64BE(BigInt(payload.length), 2);
    }
    for (const s of state.sockets) s.write(Buffer.concat([header, payload]));
  }

  await new Promise((ok) => server.listen(port, "127.0.0.1", ok));
  const actual = server.address().port;
  host = `127.0.0.1:${actual}`;
  origin = `http://${host}`;
  return {
    url: `${origin}/?token=${token}`,
    origin,
    state,
    emit,
    close: () =>
      new Promise((ok) => {
        for (const s of state.sockets) s.destroy();
        server.close(ok);
      }),
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const here = new URL(".", import.meta.url).pathname;
  const bridge = await startBridge({
    root: process.env.TAVREL_WEB_DIST ?? join(here, "..", "dist"),
    fixture: join(here, "fixtures", "demo.json"),
    port: Number(process.env.PORT ?? 0),
  });
  console.log(`bridge: ${bridge.url}`);
}
