// A WebSocket client for the mock's tests, driven by its arguments:
//   node ws_client.mjs URL STEP...
// Steps run in order: "text:T" sends a text message, "bin:HEX" a binary one, "recv" waits for the
// next message, "close:CODE:REASON" closes, "end" waits until the server closes. Every event is
// printed as one line: "open", "text T", "binary HEX", "close CODE REASON", "error MESSAGE".
import WebSocket from 'ws';

const [url, ...steps] = process.argv.slice(2);
const ws = new WebSocket(url);
const inbox = [];
let waiter = null;
let closed = false;
const print = (line) => process.stdout.write(line + '\n');
const wake = () => { if (waiter) { const w = waiter; waiter = null; w(); } };

ws.on('message', (data, isBinary) => {
  inbox.push(isBinary ? 'binary ' + Buffer.from(data).toString('hex') : 'text ' + data.toString());
  wake();
});
ws.on('close', (code, reason) => { closed = true; inbox.push(`close ${code} ${reason.toString()}`); wake(); });
ws.on('error', (e) => { print('error ' + e.message); process.exit(1); });
setTimeout(() => { print('timeout'); process.exit(2); }, 20000);

const next = async () => {
  while (inbox.length === 0) await new Promise((r) => { waiter = r; });
  const line = inbox.shift();
  print(line);
  return line;
};

ws.on('open', async () => {
  print('open');
  for (const step of steps) {
    const [kind, ...rest] = step.split(':');
    const arg = rest.join(':');
    if (kind === 'text') ws.send(arg);
    else if (kind === 'bin') ws.send(Buffer.from(arg, 'hex'), { binary: true });
    else if (kind === 'recv') await next();
    else if (kind === 'close') ws.close(Number(rest[0]), rest.slice(1).join(':'));
    else if (kind === 'end') { for (;;) { const l = await next(); if (l.startsWith('close')) break; } }
  }
  if (!closed) ws.terminate();
  process.exit(0);
});
