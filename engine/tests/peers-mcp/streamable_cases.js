// A Streamable HTTP endpoint whose answer is chosen by the posted message's method, for the
// transport's edge cases: 202, empty and blank bodies, arrays, an event stream (typed in capitals,
// with an endpoint event, a blank event, one that is not JSON and one padded with no-break
// spaces, which JSON does not take as white space), 401, a body that is not JSON,
// one over 32 MiB, and a session that the server ends (404 once the session id is known).
// Usage: node streamable_cases.js PORT
const http = require("http");

function json(res, status, value, headers = {}) {
  res.writeHead(status, { "Content-Type": "application/json", ...headers });
  res.end(typeof value === "string" ? value : JSON.stringify(value));
}

http
  .createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const m = JSON.parse(body);
      const answer = (result) => ({ jsonrpc: "2.0", id: m.id, result });
      switch (m.method) {
        case "initialize":
          return json(res, 200, answer({ protocolVersion: "2025-06-18" }), { "Mcp-Session-Id": "s-1" });
        case "accepted":
          res.writeHead(202);
          return res.end();
        case "empty":
          return json(res, 200, "");
        case "spaces":
          return json(res, 200, "  \n ");
        case "array":
          return json(res, 200, [answer(1), answer(2), answer(3)]);
        case "emptyArray":
          return json(res, 200, []);
        case "sse":
          res.writeHead(200, { "Content-Type": "Text/Event-Stream; charset=utf-8" });
          res.write("event: endpoint\ndata: /elsewhere\n\n");
          res.write("data:   \n\n");
          res.write(`data: ${"y".repeat(500)}\n\n`);
          res.write(`data: \u00a0${JSON.stringify(answer("padded"))}\u00a0\n\n`);
          return res.end(`data: ${JSON.stringify(answer("streamed"))}\n\n`);
        case "unauthorized":
          return json(res, 401, "nope");
        case "status299":
          return json(res, 299, answer("the last success status"));
        case "status300":
          return json(res, 300, "moved");
        case "broken":
          return json(res, 200, "{not json");
        case "big":
          return json(res, 200, `"${"z".repeat(32 * 1024 * 1024 - 1)}"`);
        case "gone":
          return json(res, req.headers["mcp-session-id"] ? 404 : 200, req.headers["mcp-session-id"] ? "" : answer("no session yet"));
      }
      json(res, 500, "unknown");
    });
  })
  .listen(Number(process.argv[2]), "127.0.0.1");
