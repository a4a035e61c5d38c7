// Opens an event stream with the eventsource package and prints, one JSON line each, every
// message and the moment the client gives up for good (it stops reconnecting after a 204).
// Usage: node sse_client.mjs URL MAX_MESSAGES
import { EventSource } from 'eventsource';

const [url, max] = process.argv.slice(2);
const limit = Number(max);
let seen = 0;
const es = new EventSource(url);
const print = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const onMessage = (e) => {
  print({ type: e.type, data: e.data, id: e.lastEventId });
  if (++seen >= limit) {
    es.close();
    print({ closed: 'by the client' });
  }
};
es.addEventListener('message', onMessage);
es.addEventListener('tick', onMessage);
es.addEventListener('error', () => {
  if (es.readyState === EventSource.CLOSED) print({ closed: 'by the server' });
  else print({ reconnecting: true });
});
