// The npm graphql-ws and subscriptions-transport-ws clients against the practice "/graphql-ws".
// Usage: node graphql_ws_node.cjs MODULES_DIR WS_URL TOKEN
// Prints one line per event the clients report, in a fixed order of steps.
const [modules, url, token] = process.argv.slice(2);
const WebSocket = require(`${modules}/ws`);
const { createClient } = require(`${modules}/graphql-ws`);
const { SubscriptionClient } = require(`${modules}/subscriptions-transport-ws`);

const tickQuery = "subscription { tick }";

function transportClient(query, extra = {}) {
  return createClient({ url: url + query, webSocketImpl: WebSocket, lazy: false, retryAttempts: 0, ...extra });
}

// Two multiplexed subscriptions, the finite one first: the endless one, the newest, is ended by
// its unsubscribe (a "complete", which stops the newest) after two ticks, the finite one runs to
// its completion.
async function multiplexed() {
  let serverPing = false;
  let pongs = 0;
  const client = transportClient("", {
    keepAlive: 20,
    on: { ping: (received) => { if (received) serverPing = true; }, pong: (received) => { if (received) pongs++; } },
  });
  const endless = [];
  const finite = [];
  await new Promise((resolve, reject) => {
    client.subscribe({ query: tickQuery, variables: { count: 3, intervalMs: 30 } }, {
      next: (v) => finite.push(v.data.tick),
      error: reject,
      complete: resolve,
    });
    const stop = client.subscribe({ query: tickQuery, variables: { count: 0, intervalMs: 10 } }, {
      next: (v) => { endless.push(v.data.tick); if (endless.length === 2) stop(); },
      error: reject,
      complete: () => {},
    });
  });
  await new Promise((r) => setTimeout(r, 100));
  console.log("endless", endless.join(","), "finite", finite.join(","), "server ping", serverPing, "pongs", pongs > 0);
  await client.dispose();
}

async function boom() {
  const client = transportClient("");
  const error = await new Promise((resolve) => {
    client.subscribe({ query: "subscription { boom }" }, { next: () => {}, error: resolve, complete: () => resolve("complete") });
  });
  console.log("error", JSON.stringify(error));
  await client.dispose();
}

async function auth(given) {
  const outcome = await new Promise((resolve) => {
    const client = transportClient("?auth=1", {
      connectionParams: { token: given },
      onNonLazyError: () => {},
      on: { connected: () => { resolve("connected"); client.dispose(); }, closed: (e) => resolve(`closed ${e.code} ${e.reason}`) },
    });
  });
  console.log("auth", given === token ? "right" : "wrong", outcome);
}

async function legacy() {
  const client = new SubscriptionClient(url, { reconnect: false, connectionParams: { token } }, WebSocket);
  const ticks = [];
  let firstExtensions = null;
  await new Promise((resolve, reject) => {
    client.request({ query: tickQuery, variables: { count: 2, intervalMs: 5 } }).subscribe({
      next: (v) => { ticks.push(v.data.tick); if (v.extensions) firstExtensions = v.extensions; },
      error: reject,
      complete: resolve,
    });
  });
  console.log("legacy", ticks.join(","), "received", JSON.stringify(firstExtensions.received));
  const endless = [];
  await new Promise((resolve, reject) => {
    const sub = client.request({ query: tickQuery, variables: { count: 0, intervalMs: 5 } }).subscribe({
      next: (v) => { endless.push(v.data.tick); if (endless.length === 3) { sub.unsubscribe(); resolve(); } },
      error: reject,
    });
  });
  const errors = await new Promise((resolve) => {
    client.request({ query: "subscription { boom }" }).subscribe({ next: () => {}, error: resolve, complete: () => resolve("complete") });
  });
  console.log("legacy stopped after", endless.join(","), "error", JSON.stringify(errors));
  client.close();
}

(async () => {
  await multiplexed();
  await boom();
  await auth(token);
  await auth("not-the-token");
  await legacy();
  process.exit(0);
})().catch((e) => { console.log("failed", e && (e.message || JSON.stringify(e))); process.exit(1); });
